/*
 * Builds the test process's one form on first use and gives tests helpers that drive it as a user
 * would: pointer moves, clicks, key presses, zoom and crosshair settings, window placement and
 * reading back the client area. MainWindow makes the form, records what it showed before and just
 * after its first ticks into GSeen, and wraps the timer handler so GTicks counts handled ticks.
 * Every other helper goes through MainWindow or reads Form1 after it. Clicks and key presses wait
 * on event-loop observers until the event has arrived, and tick waits resume the paused timer.
 * Failures throw instead of asserting.
 */
#include <gtest/gtest.h>  // before Xlib, whose macros it would trip over

#include "tests/ui/main_window.h"

#include <X11/keysym.h>

#include <stdexcept>

#include "platform/forms/application.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "tests/support/xvfb.h"

namespace {

// Filled once by MainWindow, around construction, Show and the first ticks; SeenAtStart hands it
// out.
TSeenAtStart GSeen;
// Incremented by the wrapper installed in MainWindow and never reset, so callers compare against a
// value they read earlier.
uint64_t GTicks = 0;

}  // namespace

TForm1& MainWindow() {
  // Every later call returns here, so the pattern, the title, the captures and the timer wrapper
  // happen once per process.
  if (Form1 != nullptr) return *Form1;
  TXDisplay& x = TXDisplay::Instance();
  // The root shows the coordinate pattern before the form exists, so even its first copies read
  // known colours.
  SetBackgroundPattern(x.Root(), x.ScreenWidth(), x.ScreenHeight(), CoordinateColour);

  Application->SetTitle("Vizor");
  Application->CreateForm(Form1);
  if (Form1 == nullptr) throw std::runtime_error("the form was not made");
  // Read before Show and before any tick, so these are the texts the form set at construction.
  GSeen.Panel0 = Form1->StatusBar1->Panels(0)->Text();
  GSeen.Panel1 = Form1->StatusBar1->Panels(1)->Text();
  GSeen.Panel2 = Form1->StatusBar1->Panels(2)->Text();
  GSeen.ZoomInEnabled = Form1->SpeedButton1->Enabled();
  GSeen.ZoomOutEnabled = Form1->SpeedButton3->Enabled();
  GSeen.CrosshairDown = Form1->SpeedButton7->Down();
  GSeen.CrosshairLeftAsLoaded = Form1->SpeedButton7->Left();
  // Counting the ticks: the form's own handler still runs first, from its own timer.
  const TNotifyEvent tick = Form1->Timer1->OnTimer();
  // The counter is raised after the form's handler returns, so a tick counted in GTicks has
  // already updated the status bar.
  Form1->Timer1->SetOnTimer([tick](TObject* sender) {
    tick(sender);
    ++GTicks;
  });

  Form1->Show();
  GSeen.CrosshairLeftWhenShown = Form1->SpeedButton7->Left();
  // Three ticks with the window viewable, so Panel0AfterTicks shows what the refresh has written,
  // not only construction text.
  const bool running = WaitUntil([] { return Viewable(Form1->Handle()) && GTicks >= 3; });
  if (!running) throw std::runtime_error("the window did not come up and tick");
  GSeen.Panel0AfterTicks = Form1->StatusBar1->Panels(0)->Text();
  return *Form1;
}

const TSeenAtStart& SeenAtStart() {
  MainWindow();
  return GSeen;
}

Window MainWindowId() { return MainWindow().Handle(); }

uint64_t Ticks() { return GTicks; }

// The refresh pauses while nothing changes (its timer is paused); a test that waits for ticks
// resumes it, for a tick each time, as a change would.
void WaitTicks(int count) {
  // The target is absolute: with GTicks at 10 and count 2, this waits until GTicks reaches 12.
  const uint64_t until = GTicks + static_cast<uint64_t>(count);
  const bool ticked = WaitUntil([until] {
    // Resume is called on each poll while short of the target; a paused timer would otherwise
    // never get there.
    if (GTicks < until) Form1->Timer1->Resume();
    return GTicks >= until;
  });
  if (!ticked) throw std::runtime_error("the timer stopped ticking");
}

void PointAt(const TControl& control) {
  const POINT middle =
      control.Parent()->ClientToScreen(POINT{control.Left() + control.Width() / 2, control.Top() + control.Height() / 2});
  MovePointer(middle.x, middle.y);
  Settle();
}

void ClickOn(const TControl& control) {
  // The window manager passes presses on to the client in its own time: wait for the release
  // to have reached the control's window and been handled.
  int releases = 0;
  TEventLoop& loop = TEventLoop::Instance();
  // The observer captures the local counter by reference; it is removed before the throw, so a
  // failed click leaves no observer pointing at a dead variable.
  const uint64_t observer = loop.AddObserver(control.Parent()->Handle(), [&releases](const XEvent& event) {
    if (event.type == ButtonRelease) ++releases;
  });
  PointAt(control);
  PressButton();
  ReleaseButton();
  const bool handled = WaitUntil([&releases] { return releases > 0; });
  loop.RemoveObserver(observer);
  if (!handled) throw std::runtime_error("the click on " + control.Name() + " did not arrive");
}

void FocusMainWindow() {
  const Window window = MainWindowId();
  // Only focus on the form's own window counts; focus on one of its children does not match.
  auto focused = [window] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(TXDisplay::Instance().Dpy(), &focus, &revert);
    return focus == window;
  };
  // Already focused: no Activate, and so no wait on the window manager.
  if (focused()) return;
  Activate(window);
  if (!WaitUntil(focused)) throw std::runtime_error("the window manager did not give the form the focus");
}

void PressKey(KeySym key, unsigned int modifiers) {
  FocusMainWindow();
  // Observers see an event before its target: once the key's press is counted and the loop
  // has settled, the form has handled it. The modifiers' own presses count for nothing.
  const KeyCode code = XKeysymToKeycode(TXDisplay::Instance().Dpy(), key);
  int presses = 0;
  TEventLoop& loop = TEventLoop::Instance();
  const uint64_t observer = loop.AddObserver(MainWindowId(), [&presses, code](const XEvent& event) {
    if (event.type == KeyPress && event.xkey.keycode == code) ++presses;
  });
  TypeKey(key, modifiers);
  const bool handled = WaitUntil([&presses] { return presses > 0; });
  loop.RemoveObserver(observer);
  if (!handled) throw std::runtime_error(std::string("the key ") + XKeysymToString(key) + " did not arrive");
}

void SetZoom(int32_t factor) {
  TForm1& form = MainWindow();
  ClickOn(*form.SpeedButton2);
  // Factor n takes n - 1 zoom-in clicks after the reset, e.g. 3 takes two; 1 or less takes only
  // the original-size click.
  for (int32_t n = 1; n < factor; ++n) ClickOn(*form.SpeedButton1);
}

void SetCrosshair(bool on) {
  TForm1& form = MainWindow();
  if (form.SpeedButton7->Down() != on) ClickOn(*form.SpeedButton7);
}

void RestoreStart() {
  TForm1& form = MainWindow();
  const TScreenRect client = ClientGeometry(form.Handle());
  // 265 x 231 is the client size at start; resizing only when it differs avoids a round trip
  // through the window manager.
  if (client.Width != 265 || client.Height != 231) ResizeClientTo(form.Handle(), 265, 231);
  // Escape is typed only while the view is held, since RestoreStart must leave it not held.
  if (form.Held()) PressKey(XK_Escape);
  SetZoom(2);
  SetCrosshair(false);
}

void PlaceClearOf(const TScreenRect& area) {
  const Window window = MainWindowId();
  const TScreenRect client = ClientGeometry(window);
  const TFrameExtents frame = FrameExtents(window);
  // The decorations are added so the whole frame, not only the client area, stays off the area.
  const int32_t width = client.Width + frame.Left + frame.Right;
  const int32_t height = client.Height + frame.Top + frame.Bottom;
  const int32_t screenWidth = TXvfbEnvironment::Server().Width();
  const int32_t screenHeight = TXvfbEnvironment::Server().Height();
  // Tried in order: top-left, top-right, bottom-left, bottom-right; the first that misses the area
  // wins, e.g. an area at the origin sends the window top-right.
  const TScreenRect corners[] = {{0, 0, width, height},
                                 {screenWidth - width, 0, width, height},
                                 {0, screenHeight - height, width, height},
                                 {screenWidth - width, screenHeight - height, width, height}};
  for (const TScreenRect& corner : corners) {
    if (corner.Intersects(area)) continue;
    MoveFrameTo(window, corner.X, corner.Y);
    return;
  }
  // Reached only when the area meets all four corners.
  throw std::logic_error("no corner of the screen is clear of the area");
}

void PointerTo(int32_t x, int32_t y) {
  MovePointer(x, y);
  // Two ticks first, then a wait until panel 1 reads the position, e.g. "500;400".
  WaitTicks(2);
  const std::string position = std::to_string(x) + ";" + std::to_string(y);
  if (!WaitUntil([&position] { return Form1->StatusBar1->Panels(1)->Text() == position; })) {
    throw std::runtime_error("no tick saw the pointer at " + position);
  }
}

TPixels ReadClient() {
  const TScreenRect client = ClientGeometry(MainWindowId());
  // Read from the window itself, origin at the client area's top-left, so the frame is not
  // included.
  return ReadPixels(MainWindowId(), 0, 0, client.Width, client.Height);
}

std::ostream& operator<<(std::ostream& out, const TZoomState& s) {
  // For {20, false, true} this prints "20, zoom-in disabled".
  return out << s.Factor << (s.ZoomIn ? "" : ", zoom-in disabled") << (s.ZoomOut ? "" : ", zoom-out disabled");
}

void ReachZoomState(const TZoomState& s) {
  TForm1& form = MainWindow();
  // Factor 1 with zoom-out enabled comes from 2 by a zoom-out click, whereas SetZoom(1) ends on
  // the original-size click.
  if (s.Factor == 1 && s.ZoomOut) {
    SetZoom(2);
    ClickOn(*form.SpeedButton3);
  } else {
    SetZoom(s.Factor);
    // At 20, the target with zoom-in disabled is reached by one more zoom-in click.
    if (s.Factor == 20 && !s.ZoomIn) ClickOn(*form.SpeedButton1);
  }
}
