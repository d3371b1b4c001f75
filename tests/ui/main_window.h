#pragma once
// The Vizor window of this test process. Application and the X connection are one per
// process, so the form is made once, on first use, the way the entry point makes it, on a
// screen that shows the coordinate pattern; tests drive it with the pointer and leave it as
// they found it (RestoreStart).
#include <cstdint>
#include <ostream>
#include <string>

#include "tests/support/x_helpers.h"
#include "tests/ui/desktop.h"
#include "ui/main_form.h"

// What the form showed before the tests touched it.
struct TSeenAtStart {
  std::string Panel0, Panel1, Panel2;  // right after construction, before any tick
  std::string Panel0AfterTicks;        // after the first ticks, before any click
  int32_t CrosshairLeftAsLoaded = 0;   // SpeedButton7's Left right after construction
  int32_t CrosshairLeftWhenShown = 0;  // SpeedButton7's Left as the window is first mapped
  bool ZoomInEnabled = false, ZoomOutEnabled = false, CrosshairDown = true;
};

TForm1& MainWindow();
const TSeenAtStart& SeenAtStart();
Window MainWindowId();

// Ticks handled since the form was made; WaitTicks lets at least count whole ticks run.
uint64_t Ticks();
void WaitTicks(int count);

// Moves the pointer over the middle of a control of the form.
void PointAt(const TControl& control);
// Clicks the left button there; returns once the form has handled the release.
void ClickOn(const TControl& control);

// Asks the window manager to activate the form, as a click on its task bar entry does, and
// waits until it has the keyboard focus.
void FocusMainWindow();
// Types the key (TypeKey) with the form focused; returns once the form has handled it.
void PressKey(KeySym key, unsigned int modifiers = 0);

// By clicks: original size, then zoom in until the factor is reached (both zoom buttons
// enabled, but zoom-out at 1).
void SetZoom(int32_t factor);
// By clicks on the crosshair button, going by its pressed state.
void SetCrosshair(bool on);
// Factor 2 with both zoom buttons enabled, the crosshair off, the view not held, the client
// area 265 x 231.
void RestoreStart();

// Puts the window's frame in a corner of the screen where it covers nothing of area.
void PlaceClearOf(const TScreenRect& area);
// Moves the pointer and waits for a tick that has seen it there.
void PointerTo(int32_t x, int32_t y);
// The client area as the screen shows it.
TPixels ReadClient();

// What the zoom control shows: the factor and whether each zoom button takes clicks.
struct TZoomState {
  int32_t Factor;
  bool ZoomIn, ZoomOut;  // Enabled of the zoom-in and zoom-out buttons
  bool operator==(const TZoomState&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TZoomState& s);
// Brings the control to the state by clicks, as a user would (zoom_test.cpp has each of them).
void ReachZoomState(const TZoomState& s);
