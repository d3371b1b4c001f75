// What the accessibility bridge needs of the event loop: a poll source waited on in the same
// poll as the X connection, so that what arrives on it is handled at once, filters that see X
// events first and may take them (keys and focus changes in X-free terms too), and GLib's main
// context as such a source. Then the rest it needs of platform/x11: key releases selected on a
// window of ours, and a look at the root window's properties.
#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/focus_watch.h"
#include "platform/x11/glib_source.h"
#include "platform/x11/key_releases.h"
#include "platform/x11/root_property.h"
#include "tests/support/xvfb.h"

namespace {

const auto* const GXvfb = ::testing::AddGlobalTestEnvironment(new TXvfbEnvironment());

// A pipe as the source: what is written to it is read in Dispatch.
class TPipeSource final : public IPollSource {
 public:
  TPipeSource() {
    EXPECT_EQ(pipe(FPipe), 0);
    TEventLoop::Instance().AddPollSource(this);
  }
  ~TPipeSource() {
    TEventLoop::Instance().RemovePollSource(this);
    close(FPipe[0]);
    close(FPipe[1]);
  }
  TPipeSource(const TPipeSource&) = delete;
  TPipeSource& operator=(const TPipeSource&) = delete;

  void Write(char c) { ASSERT_EQ(write(FPipe[1], &c, 1), 1); }

  void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override {
    fds.push_back(pollfd{FPipe[0], POLLIN, 0});
    if (TimeoutMs >= 0) timeoutMs = timeoutMs < 0 ? TimeoutMs : std::min(timeoutMs, TimeoutMs);
  }
  void Dispatch(std::span<const pollfd> fds) override {
    ++Dispatched;
    ASSERT_EQ(fds.size(), 1u);
    ASSERT_EQ(fds[0].fd, FPipe[0]);
    char c = 0;
    if ((fds[0].revents & POLLIN) != 0 && read(FPipe[0], &c, 1) == 1) Received += c;
  }

  int TimeoutMs = -1;
  int Dispatched = 0;
  std::string Received;

 private:
  int FPipe[2] = {-1, -1};
};

// A timer far off, so that a round that fails to wake on the source still ends; the tests
// check that it did not have to.
class TGuard {
 public:
  TGuard() : FId(TEventLoop::Instance().AddTimer(3000, [this] { Fired = true; })) {}
  ~TGuard() { TEventLoop::Instance().RemoveTimer(FId); }
  bool Fired = false;

 private:
  TEventLoop::TTimerId FId;
};

// A plain window of our own to send events to.
class TWindow {
 public:
  explicit TWindow(Window parent = TXDisplay::Instance().Root()) {
    FId = XCreateSimpleWindow(TXDisplay::Instance().Dpy(), parent, 0, 0, 10, 10, 0, 0, 0);
  }
  ~TWindow() { XDestroyWindow(TXDisplay::Instance().Dpy(), FId); }
  Window Id() const { return FId; }
  void Send(long tag) const {
    Display* display = TXDisplay::Instance().Dpy();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = FId;
    event.xclient.message_type = TXDisplay::Instance().InternAtom("VIZOR_TEST");
    event.xclient.format = 32;
    event.xclient.data.l[0] = tag;
    XSendEvent(display, FId, False, NoEventMask, &event);
    XSync(display, False);
  }
  // A key event as the server would send it; to the clients that select mask, or to ourselves.
  void SendKey(bool press, unsigned keycode, unsigned state, Time time, long mask = NoEventMask) const {
    Display* display = TXDisplay::Instance().Dpy();
    XEvent event{};
    event.xkey.type = press ? KeyPress : KeyRelease;
    event.xkey.window = FId;
    event.xkey.root = TXDisplay::Instance().Root();
    event.xkey.keycode = keycode;
    event.xkey.state = state;
    event.xkey.time = time;
    event.xkey.same_screen = True;
    XSendEvent(display, FId, False, mask, &event);
    XSync(display, False);
  }

 private:
  Window FId = 0;
};

TEST(PollSource, WhatArrivesOnItEndsTheWait) {
  TPipeSource source;
  TGuard guard;
  source.Write('a');
  TEventLoop::Instance().ProcessOnce();
  EXPECT_EQ(source.Received, "a");
  EXPECT_FALSE(guard.Fired);
  // Each round dispatches it, readable or not.
  source.TimeoutMs = 0;
  TEventLoop::Instance().ProcessOnce();
  EXPECT_EQ(source.Dispatched, 2);
  EXPECT_EQ(source.Received, "a");
}

TEST(PollSource, ItsTimeoutShortensTheWait) {
  TPipeSource source;
  source.TimeoutMs = 20;
  TGuard guard;
  TEventLoop::Instance().ProcessOnce();
  EXPECT_EQ(source.Dispatched, 1);
  EXPECT_FALSE(guard.Fired);
}

// Queued X events skip the wait; the source still learns what is ready.
TEST(PollSource, IsServedWhenXEventsAreQueued) {
  TPipeSource source;
  TWindow window;
  window.Send(1);
  ASSERT_GT(XPending(TXDisplay::Instance().Dpy()), 0);
  source.Write('b');
  TGuard guard;
  TEventLoop::Instance().ProcessOnce();
  EXPECT_EQ(source.Received, "b");
}

TEST(EventFilter, TakesTheEventsItSaysItTakes) {
  TEventLoop& loop = TEventLoop::Instance();
  TWindow window;
  std::vector<long> filtered, observed;
  const uint64_t observer = loop.AddObserver(window.Id(), [&](const XEvent& e) { observed.push_back(e.xclient.data.l[0]); });
  const uint64_t filter = loop.AddFilter([&](XEvent& e) {
    if (e.type != ClientMessage || e.xclient.window != window.Id()) return false;
    filtered.push_back(e.xclient.data.l[0]);
    return e.xclient.data.l[0] == 1;
  });
  window.Send(1);
  window.Send(2);
  loop.ProcessPending();
  loop.RemoveFilter(filter);
  window.Send(1);
  loop.ProcessPending();
  loop.RemoveObserver(observer);
  EXPECT_EQ(filtered, (std::vector<long>{1, 2}));
  EXPECT_EQ(observed, (std::vector<long>{2, 1}));
}

// GLib's main context: what arrives for it and its own timeouts end the wait, a call into it
// from a handler has it iterated in the same round, and it is in the loop while it has a user.

gboolean SetFlag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

gboolean Count(gpointer count) {
  ++*static_cast<int*>(count);
  return G_SOURCE_REMOVE;
}

// Rounds until the flag is set or the guard fires; true when the flag was set first.
bool RunUntilSet(const bool& flag) {
  TGuard guard;
  while (!flag && !guard.Fired) TEventLoop::Instance().ProcessOnce();
  return flag && !guard.Fired;
}

TEST(GlibPollSource, WhatArrivesForGlibEndsTheWait) {
  const TGlibSource::THandle glib = TGlibSource::Acquire();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int reads = 0;
  const guint watch = g_unix_fd_add(
      pipeFds[0], G_IO_IN,
      [](gint fd, GIOCondition, gpointer reads) {
        char c = 0;
        if (read(fd, &c, 1) == 1) ++*static_cast<int*>(reads);
        return gboolean(G_SOURCE_CONTINUE);
      },
      &reads);
  const char c = 'a';
  ASSERT_EQ(write(pipeFds[1], &c, 1), 1);
  TGuard guard;
  TEventLoop::Instance().ProcessOnce();
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(guard.Fired);
  g_source_remove(watch);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(GlibPollSource, ItsTimeoutShortensTheWait) {
  const TGlibSource::THandle glib = TGlibSource::Acquire();
  bool fired = false;
  g_timeout_add(20, SetFlag, &fired);
  EXPECT_TRUE(RunUntilSet(fired));
}

// GLib is prepared once and waited on until something of its own comes due: an idle added by a
// tick, with no descriptor of its own, waits until the tick says it called into GLib.
TEST(GlibPollSource, IsIteratedInTheRoundItWasTouched) {
  TGlibSource::THandle glib = TGlibSource::Acquire();
  TEventLoop& loop = TEventLoop::Instance();
  int idles = 0;
  bool touch = false;
  const TEventLoop::TTimerId timer = loop.AddTimer(10, [&] {
    g_idle_add(Count, &idles);
    if (touch) glib.Touch();
  });
  loop.ProcessOnce();
  EXPECT_EQ(idles, 0);
  touch = true;
  loop.ProcessOnce();
  EXPECT_EQ(idles, 2);
  loop.RemoveTimer(timer);
}

TEST(GlibPollSource, IsSharedAndLeavesTheLoopWithItsLastUser) {
  GMainContext* context = g_main_context_default();
  EXPECT_EQ(TGlibSource::Users(), 0);
  EXPECT_FALSE(g_main_context_is_owner(context));
  {
    TGlibSource::THandle first = TGlibSource::Acquire();
    const TGlibSource::THandle second = TGlibSource::Acquire();
    EXPECT_EQ(TGlibSource::Users(), 2);
    EXPECT_TRUE(g_main_context_is_owner(context));
    TGlibSource::THandle moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_TRUE(moved);
    EXPECT_EQ(TGlibSource::Users(), 2);
    moved = TGlibSource::THandle();
    EXPECT_EQ(TGlibSource::Users(), 1);
    bool fired = false;
    g_timeout_add(10, SetFlag, &fired);
    EXPECT_TRUE(RunUntilSet(fired)) << "served for the user left";
  }
  EXPECT_EQ(TGlibSource::Users(), 0);
  EXPECT_FALSE(g_main_context_is_owner(context));
  // Out of the loop: a timeout due in GLib is not served; back in with the next user.
  bool fired = false;
  g_timeout_add(10, SetFlag, &fired);
  const TEventLoop::TTimerId timer = TEventLoop::Instance().AddTimer(100, [] {});
  TEventLoop::Instance().ProcessOnce();
  TEventLoop::Instance().RemoveTimer(timer);
  EXPECT_FALSE(fired);
  const TGlibSource::THandle again = TGlibSource::Acquire();
  EXPECT_TRUE(RunUntilSet(fired));
}

unsigned KeycodeOf(KeySym keySym) { return XKeysymToKeycode(TXDisplay::Instance().Dpy(), keySym); }

TEST(KeyFilter, SeesKeysFirstInItsOwnTerms) {
  TEventLoop& loop = TEventLoop::Instance();
  TWindow window;
  std::vector<TKeyEvent> keys;
  std::vector<unsigned> observed;
  const uint64_t observer = loop.AddObserver(window.Id(), [&](const XEvent& e) { observed.push_back(e.xkey.keycode); });
  const uint64_t filter = loop.AddKeyFilter([&](const TKeyEvent& key) {
    keys.push_back(key);
    return key.KeySym == XK_Return;  // takes Return only
  });
  struct TCase {
    KeySym Key;  // the key sent
    unsigned State;
    bool Press;
    unsigned long Read;  // the keysym the filter is told
    std::string Text;
  };
  const TCase cases[] = {
      {XK_a, 0, true, XK_a, "a"},
      {XK_a, ShiftMask, true, XK_A, "A"},
      {XK_a, ControlMask, false, XK_a, "\x01"},
      {XK_Return, 0, true, XK_Return, "\r"},
      {XK_Shift_L, ShiftMask, false, XK_Shift_L, ""},  // types nothing
  };
  Time time = 1000;
  for (const TCase& c : cases) window.SendKey(c.Press, KeycodeOf(c.Key), c.State, ++time);
  loop.ProcessPending();
  // A modal window elsewhere blocks the key from the program, not from the filter.
  loop.PushModal(window.Id() + 1);
  window.SendKey(true, KeycodeOf(XK_b), 0, ++time);
  loop.ProcessPending();
  loop.PopModal();
  loop.RemoveFilter(filter);
  window.SendKey(true, KeycodeOf(XK_Return), 0, ++time);
  loop.ProcessPending();
  loop.RemoveObserver(observer);

  ASSERT_EQ(keys.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    const TKeyEvent& key = keys[i];
    SCOPED_TRACE(XKeysymToString(c.Read));
    EXPECT_EQ(key.Press, c.Press);
    EXPECT_EQ(key.Window, window.Id());
    EXPECT_EQ(key.Keycode, KeycodeOf(c.Key));
    EXPECT_EQ(key.Modifiers, c.State);
    EXPECT_EQ(key.KeySym, c.Read);
    EXPECT_EQ(key.Text, c.Text);
    EXPECT_EQ(key.Time, 1001 + i);
  }
  EXPECT_EQ(keys.back().KeySym, XK_b);
  // Return was taken while the filter was there; b was blocked by the modal window.
  const unsigned a = KeycodeOf(XK_a), shift = KeycodeOf(XK_Shift_L), enter = KeycodeOf(XK_Return);
  EXPECT_EQ(observed, (std::vector<unsigned>{a, a, a, shift, enter}));
}

// Latin-1 beyond ASCII comes out in UTF-8: a spare keycode is made to type an e acute.
TEST(KeyFilter, TextIsUtf8) {
  Display* display = TXDisplay::Instance().Dpy();
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(display, &minCode, &maxCode);
  int perCode = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  int spare = 0;
  for (int code = maxCode; code >= minCode && spare == 0; --code) {
    bool empty = true;
    for (int i = 0; i < perCode; ++i) empty = empty && map[(code - minCode) * perCode + i] == NoSymbol;
    if (empty) spare = code;
  }
  XFree(map);
  ASSERT_NE(spare, 0);
  KeySym eacute = XK_eacute;
  XChangeKeyboardMapping(display, spare, 1, &eacute, 1);
  XSync(display, False);
  TEventLoop& loop = TEventLoop::Instance();
  loop.ProcessPending();  // Xlib learns of the new map
  std::string text;
  const uint64_t filter = loop.AddKeyFilter([&](const TKeyEvent& key) {
    text = key.Text;
    return true;
  });
  TWindow window;
  window.SendKey(true, static_cast<unsigned>(spare), 0, CurrentTime);
  loop.ProcessPending();
  loop.RemoveFilter(filter);
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(display, spare, 1, &none, 1);
  XSync(display, False);
  loop.ProcessPending();
  EXPECT_EQ(text, "\xC3\xA9");
}

// What the focus tells the watcher as it moves: into a window inside ours and back, away under a
// grab and back, and onto the root; each before the window's observer hears of it.
TEST(FocusWatcher, SeesFocusChangesFirstAndTakesNone) {
  Display* display = TXDisplay::Instance().Dpy();
  TEventLoop& loop = TEventLoop::Instance();
  TWindow window, grabber;
  TWindow inner(window.Id());
  for (const TWindow* w : {&window, &inner, &grabber}) {
    XSelectInput(display, w->Id(), FocusChangeMask);
    XMapWindow(display, w->Id());
  }
  XSetInputFocus(display, window.Id(), RevertToParent, CurrentTime);
  XSync(display, False);
  loop.ProcessPending();

  std::vector<std::string> seen;
  const uint64_t observer = loop.AddObserver(window.Id(), [&](const XEvent& e) {
    if (e.type == FocusIn || e.type == FocusOut) seen.push_back("observed");
  });
  const uint64_t watcher = WatchFocus([&](const TFocusEvent& focus) {
    static const char* const modes[] = {"normal", "grab", "ungrab", "while-grabbed"};
    static const char* const details[] = {"ancestor", "virtual", "inferior",     "nonlinear",
                                          "nonlinear-virtual", "pointer", "pointer-root", "none"};
    const std::string name = focus.Window == window.Id()    ? "window"
                             : focus.Window == inner.Id()   ? "inner"
                             : focus.Window == grabber.Id() ? "grabber"
                                                            : "other";
    seen.push_back(std::string(focus.In ? "in " : "out ") + name + " " + modes[static_cast<int>(focus.Mode)] + " " +
                   details[static_cast<int>(focus.Detail)]);
  });
  XSetInputFocus(display, inner.Id(), RevertToParent, CurrentTime);
  XSetInputFocus(display, window.Id(), RevertToParent, CurrentTime);
  XGrabKeyboard(display, grabber.Id(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XUngrabKeyboard(display, CurrentTime);
  XSetInputFocus(display, TXDisplay::Instance().Root(), RevertToParent, CurrentTime);
  XSync(display, False);
  loop.ProcessPending();
  loop.RemoveFilter(watcher);
  XSetInputFocus(display, window.Id(), RevertToParent, CurrentTime);
  XSync(display, False);
  loop.ProcessPending();
  loop.RemoveObserver(observer);

  EXPECT_EQ(seen, (std::vector<std::string>{
                      "out window normal inferior",
                      "observed",
                      "in inner normal ancestor",
                      "out inner normal ancestor",
                      "in window normal inferior",
                      "observed",
                      "out window grab nonlinear",
                      "observed",
                      "in grabber grab nonlinear",
                      "out grabber ungrab nonlinear",
                      "in window ungrab nonlinear",
                      "observed",
                      "out window normal ancestor",
                      "observed",
                      "observed",  // the watcher gone
                  }));
}

// Key releases reach us while the selection lives, and the window's own selection is back after.
TEST(KeyReleaseSelection, AddsReleasesForItsLife) {
  Display* display = TXDisplay::Instance().Dpy();
  TEventLoop& loop = TEventLoop::Instance();
  TWindow window;
  XSelectInput(display, window.Id(), KeyPressMask | FocusChangeMask);
  int releases = 0;
  const uint64_t observer = loop.AddObserver(window.Id(), [&](const XEvent& e) { releases += e.type == KeyRelease; });
  auto selection = [&] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window.Id(), &attributes);
    return attributes.your_event_mask;
  };
  auto sendRelease = [&] {
    window.SendKey(false, KeycodeOf(XK_a), 0, CurrentTime, KeyReleaseMask);  // to whoever selects releases
    loop.ProcessPending();
  };
  sendRelease();
  EXPECT_EQ(releases, 0);
  {
    const TKeyReleaseSelection keyReleases(window.Id());
    EXPECT_EQ(selection(), KeyPressMask | FocusChangeMask | KeyReleaseMask);
    sendRelease();
    EXPECT_EQ(releases, 1);
  }
  EXPECT_EQ(selection(), KeyPressMask | FocusChangeMask);
  sendRelease();
  EXPECT_EQ(releases, 1);
  loop.RemoveObserver(observer);
}

TEST(RootProperty, IsSetWhenItHasAValue) {
  Display* display = TXDisplay::Instance().Dpy();
  const Window root = TXDisplay::Instance().Root();
  const std::string unknown = "VIZOR_TEST_NEVER_SET_" + std::to_string(getpid());
  EXPECT_FALSE(RootPropertySet(unknown.c_str()));
  EXPECT_EQ(XInternAtom(display, unknown.c_str(), True), None) << "no atom made for the look";

  const Atom property = XInternAtom(display, "VIZOR_TEST_BUS", False);
  const std::string address = "unix:path=/tmp/vizor-test";
  XChangeProperty(display, root, property, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(address.data()), static_cast<int>(address.size()));
  XSync(display, False);
  EXPECT_TRUE(RootPropertySet("VIZOR_TEST_BUS"));
  XChangeProperty(display, root, property, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XSync(display, False);
  EXPECT_FALSE(RootPropertySet("VIZOR_TEST_BUS")) << "empty";
  XDeleteProperty(display, root, property);
  XSync(display, False);
  EXPECT_FALSE(RootPropertySet("VIZOR_TEST_BUS")) << "deleted";
}

}  // namespace
