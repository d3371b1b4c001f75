// The form as the window manager (openbox) sees and treats it: its always-on-top state, names,
// icon and size, the alignment of its children and OnResize across resizes, and close requests;
// then the way a key takes to the form.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "tests/forms/forms_support.h"
#include "tests/support/xvfb.h"

namespace {

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool ReportsAbove(TForm& form) { return Has(AtomNames(form.Handle(), "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }

// Position in the root's stacking order, bottom first.
int StackIndex(Window frame) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  int index = -1;
  if (XQueryTree(TXDisplay::Instance().Dpy(), TXDisplay::Instance().Root(), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i)
      if (children[i] == frame) index = static_cast<int>(i);
    if (children != nullptr) XFree(children);
  }
  return index;
}

// A normal window of another program, over the same place, raised and focused.
class TOtherProgram {
 public:
  TOtherProgram() {
    FDisplay = XOpenDisplay(TXvfbEnvironment::Server().DisplayName().c_str());
    if (FDisplay == nullptr) throw std::runtime_error("no second connection");
    FWindow = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 600, 500, 0, 0, 0xFFFFFF);
    XMapRaised(FDisplay, FWindow);
    XSync(FDisplay, False);
  }
  ~TOtherProgram() { XCloseDisplay(FDisplay); }
  Window Id() const { return FWindow; }
  void Raise() {
    XRaiseWindow(FDisplay, FWindow);
    XSetInputFocus(FDisplay, FWindow, RevertToParent, CurrentTime);
    XSync(FDisplay, False);
  }

 private:
  Display* FDisplay;
  Window FWindow;
};

POINT ScreenOrigin(const TForm& form) { return form.ClientToScreen(POINT{0, 0}); }

XWindowAttributes Geometry(Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(TXDisplay::Instance().Dpy(), window, &attributes);
  return attributes;
}

using FormTest = FormsTest;

TEST_F(FormTest, WindowManagerSeesStayOnTopCaptionIconAndStoredClientSize) {
  TTestForm& form = MakeForm();
  Display* display = TXDisplay::Instance().Dpy();
  EXPECT_TRUE(WaitUntil([&] { return ReportsAbove(form); })) << "the window manager does not report it above";

  EXPECT_EQ(WmName(form.Handle()), "Forms test");
  EXPECT_EQ(TextProperty(form.Handle(), "_NET_WM_NAME", "UTF8_STRING"), "Forms test");
  XClassHint classHint{};
  ASSERT_TRUE(XGetClassHint(display, form.Handle(), &classHint));
  EXPECT_STREQ(classHint.res_name, "vizor");
  EXPECT_STREQ(classHint.res_class, "Vizor");
  XFree(classHint.res_name);
  XFree(classHint.res_class);

  const std::vector<unsigned long> icon = CardinalProperty(form.Handle(), "_NET_WM_ICON");
  ASSERT_EQ(icon.size(), 2u + 32 * 32);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  int wrong = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      // Xlib hands format-32 items back in longs, sign-extended: the low 32 bits are the pixel.
      wrong += (icon[2 + static_cast<size_t>(y) * 32 + x] & 0xFFFFFFFF) != TestIconArgb(x, y);
    }
  EXPECT_EQ(wrong, 0) << "icon pixels differ from the image";

  const XWindowAttributes client = Geometry(form.Handle());
  EXPECT_EQ(client.width, 265);
  EXPECT_EQ(client.height, 231);

  // Another program's window, raised over ours and active: ours stays above it.
  TOtherProgram other;
  ASSERT_TRUE(WaitUntil([&] { return Viewable(other.Id()); }));
  other.Raise();
  Settle();
  EXPECT_TRUE(WaitUntil([&] { return StackIndex(FrameOf(form.Handle())) > StackIndex(FrameOf(other.Id())); }))
      << "the stay-on-top form went below another window";

  // Off and on again while shown: the window manager is asked, and follows.
  form.SetFormStyle(TFormStyle::fsNormal);
  EXPECT_TRUE(WaitUntil([&] { return !ReportsAbove(form); }));
  other.Raise();
  EXPECT_TRUE(WaitUntil([&] { return StackIndex(FrameOf(form.Handle())) < StackIndex(FrameOf(other.Id())); }));
  form.SetFormStyle(TFormStyle::fsStayOnTop);
  EXPECT_TRUE(WaitUntil([&] { return ReportsAbove(form); }));
  EXPECT_TRUE(WaitUntil([&] { return StackIndex(FrameOf(form.Handle())) > StackIndex(FrameOf(other.Id())); }));

  // Hidden and shown again, it is still on top.
  form.Hide();
  ASSERT_TRUE(WaitUntil([&] { return !Viewable(form.Handle()); }));
  ShowAndWait(form);
  EXPECT_TRUE(WaitUntil([&] { return ReportsAbove(form); })) << "lost on top after hide and show";

  // Beyond ASCII: Latin-1 goes as STRING, the rest as compound text; both read back the same.
  for (const std::string caption : {"Größe", "Лупа – Größe"}) {
    form.SetCaption(caption);
    Settle();
    EXPECT_EQ(WmName(form.Handle()), caption);
    EXPECT_EQ(TextProperty(form.Handle(), "_NET_WM_NAME", "UTF8_STRING"), caption);
  }
}

TEST_F(FormTest, AlignedChildrenFollowEveryResizeAndOnResizeSeesThemLaidOut) {
  TTestForm& form = MakeForm();
  using TSeen = TTestForm::TResizeSeen;
  const auto same = [](const TSeen& a, const TSeen& b) {
    return a.ClientWidth == b.ClientWidth && a.ClientHeight == b.ClientHeight && a.PanelWidth == b.PanelWidth &&
           a.StatusTop == b.StatusTop && a.StatusWidth == b.StatusWidth;
  };
  // Once at the first sizing, before anything of it shows.
  ASSERT_EQ(form.Resizes.size(), 1u);
  EXPECT_TRUE(same(form.Resizes[0], TSeen{265, 231, 265, 212, 265, false}));
  EXPECT_FALSE(form.Resizes[0].Showing);

  const auto expectWindows = [&](int32_t width, int32_t height) {
    const XWindowAttributes panel = Geometry(form.Panel1->Handle());
    const XWindowAttributes bar = Geometry(form.StatusBar1->Handle());
    EXPECT_EQ(panel.x, 0);
    EXPECT_EQ(panel.y, 0);
    EXPECT_EQ(panel.width, width);
    EXPECT_EQ(panel.height, 25);
    EXPECT_EQ(bar.x, 0);
    EXPECT_EQ(bar.y, height - 19);
    EXPECT_EQ(bar.width, width);
    EXPECT_EQ(bar.height, 19);
  };
  expectWindows(265, 231);

  // By the window manager.
  RequestResize(form.Handle(), 400, 300);
  ASSERT_TRUE(WaitUntil([&] { return form.Resizes.size() == 2; }));
  EXPECT_TRUE(same(form.Resizes[1], TSeen{400, 300, 400, 281, 400, true}));
  expectWindows(400, 300);

  // By the program: the window keeps its place, and OnResize runs once.
  const POINT before = ScreenOrigin(form);
  form.SetClientWidth(320);
  ASSERT_TRUE(WaitUntil([&] { return form.Resizes.size() >= 3; })) << "no OnResize for a resize by the program";
  EXPECT_TRUE(WaitUntil([&] { return Geometry(form.Handle()).width == 320; }));
  Settle();
  ASSERT_EQ(form.Resizes.size(), 3u);
  EXPECT_TRUE(same(form.Resizes[2], TSeen{320, 300, 320, 281, 320, true}));
  const POINT after = ScreenOrigin(form);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  expectWindows(320, 300);

  // The same size again is no resize.
  RequestResize(form.Handle(), 320, 300);
  form.SetClientHeight(300);
  Settle();
  EXPECT_EQ(form.Resizes.size(), 3u);
}

// The size grip hands the drag to the window manager, which resizes the window as the pointer
// goes; the form follows.
TEST_F(FormTest, SizeGripResizesTheWindowThroughTheWindowManager) {
  TTestForm& form = MakeForm();
  TStatusBar& bar = *form.StatusBar1;
  MoveTo(bar, bar.Width() - 3, bar.Height() - 3);
  const POINT pointer = bar.ClientToScreen(POINT{bar.Width() - 3, bar.Height() - 3});
  Press(1);
  // The window manager sizes from where the press was, once it has taken the pointer; until
  // then the drag is lost on it, so the pointer goes to and fro near the end point.
  const bool resized = WaitUntil([&] {
    MovePointer(pointer.x + 59, pointer.y + 39);
    MovePointer(pointer.x + 60, pointer.y + 40);
    return form.ClientWidth() == 325 && form.ClientHeight() == 271;
  });
  FakeButton(1, false);
  ASSERT_TRUE(resized) << "now " << form.ClientWidth() << " x " << form.ClientHeight();
  // The last to and fro may still have a size of its own on the way from the window manager:
  // the resize is over once the form has handled the end point's.
  WaitUntil([&] {
    return form.ClientWidth() == 325 && form.ClientHeight() == 271 && form.Resizes.back().ClientWidth == 325 &&
           form.Resizes.back().StatusTop == 271 - 19;
  });
  const TTestForm::TResizeSeen& last = form.Resizes.back();
  EXPECT_EQ(last.ClientWidth, 325);
  EXPECT_EQ(last.PanelWidth, 325);
  EXPECT_EQ(last.StatusTop, 271 - 19);
  EXPECT_EQ(last.StatusWidth, 325);
  EXPECT_EQ(form.Clicks, std::vector<std::string>{});
}

TEST_F(FormTest, CloseRequestRunsOnCloseOnceAndEndsRun) {
  TTestForm& form = MakeForm({}, false);
  ASSERT_EQ(Application->MainForm(), &form);
  TScript script({{"form shown", [&] { return Viewable(form.Handle()); }, [&] { RequestClose(form.Handle()); }}});
  RunScript(script);
  EXPECT_EQ(form.Closes, 1);
  EXPECT_TRUE(Application->Terminated());
  // Run has ended; the form is still there.
  EXPECT_NE(Geometry(form.Handle()).width, 0);
}

// A key is read once, by the loop: the key filters see it first and one takes Return; KeyDown
// gets what the filter saw, with the state's bits as they were sent (kmShift... are X's own).
// Releases stop short of KeyDown.
TEST_F(FormTest, KeyDownGetsTheKeysTheFiltersLeaveAsTheyReadThem) {
  TTestForm& form = MakeForm();
  Display* display = TXDisplay::Instance().Dpy();
  TEventLoop& loop = TEventLoop::Instance();
  std::vector<TKeyEvent> filtered;
  const uint64_t filter = loop.AddKeyFilter([&](const TKeyEvent& key) {
    if (key.Window != form.Handle()) return false;
    filtered.push_back(key);
    return key.KeySym == XK_Return;
  });
  struct TCase {
    KeySym Key;  // the key sent
    unsigned State;
    bool Press;
    uint32_t Read;       // the keysym the keymap makes of it
    uint32_t Modifiers;  // as the form tests them
    bool Reaches;        // KeyDown
  };
  const TCase cases[] = {
      {XK_a, ShiftMask, true, XK_A, kmShift, true},
      {XK_c, ControlMask | Mod4Mask, true, XK_c, kmControl | kmSuper, true},
      {XK_Return, 0, true, XK_Return, 0, false},  // taken
      {XK_1, Mod1Mask | LockMask | Button1Mask, true, XK_1, kmAlt | kmLock | Button1Mask, true},
      {XK_a, ShiftMask, false, XK_A, kmShift, false},  // a release
  };
  Time time = 2000;
  for (const TCase& c : cases) {
    XEvent event{};
    event.xkey.type = c.Press ? KeyPress : KeyRelease;
    event.xkey.window = form.Handle();
    event.xkey.root = TXDisplay::Instance().Root();
    event.xkey.keycode = XKeysymToKeycode(display, c.Key);
    event.xkey.state = c.State;
    event.xkey.time = ++time;
    event.xkey.same_screen = True;
    XSendEvent(display, form.Handle(), False, NoEventMask, &event);
  }
  XSync(display, False);
  loop.ProcessPending();
  loop.RemoveFilter(filter);

  ASSERT_EQ(filtered.size(), std::size(cases));
  size_t reached = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    const TKeyEvent& seen = filtered[i];
    SCOPED_TRACE(XKeysymToString(c.Read));
    EXPECT_EQ(seen.Press, c.Press);
    EXPECT_EQ(seen.KeySym, c.Read);
    EXPECT_EQ(seen.Modifiers, c.Modifiers);
    EXPECT_EQ(seen.Keycode, XKeysymToKeycode(display, c.Key));
    EXPECT_EQ(seen.Time, 2001 + i);
    if (!c.Reaches) continue;
    ASSERT_LT(reached, form.Keys.size());
    const TKeyEvent& key = form.Keys[reached++];
    EXPECT_TRUE(key.Press);
    EXPECT_EQ(key.Window, form.Handle());
    EXPECT_EQ(key.KeySym, seen.KeySym);
    EXPECT_EQ(key.Modifiers, seen.Modifiers);
    EXPECT_EQ(key.Keycode, seen.Keycode);
    EXPECT_EQ(key.Text, seen.Text);
    EXPECT_EQ(key.Time, seen.Time);
  }
  EXPECT_EQ(form.Keys.size(), reached);
}

}  // namespace
