// What the accessibility bridge needs of the event loop: a poll source waited on in the same
// poll as the X connection, so that what arrives on it is handled at once, filters that see X
// events first and may take them, and GLib's main context as such a source.
#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/glib_source.h"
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
  TWindow() {
    TXDisplay& x = TXDisplay::Instance();
    FId = XCreateSimpleWindow(x.Dpy(), x.Root(), 0, 0, 10, 10, 0, 0, 0);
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

}  // namespace
