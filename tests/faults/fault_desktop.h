#pragma once
// A desktop of one test's own for running the real binary through a fault: Xvfb and openbox
// started for the test and ended with it, so that the test may kill either of them, and this
// process's X connection opened on that server and closed before it goes.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "tests/support/xvfb.h"
#include "tests/ui/child_process.h"
#include "tests/ui/desktop.h"
#include "tests/ui/picture.h"

class TFaultTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TXvfb& Server() { return *FServer; }
  // Ends this process's connection first, so that a server killed next is no lost connection
  // of ours.
  void Disconnect();

 private:
  std::unique_ptr<TXvfb> FServer;
};

// An override-redirect window that shows the coordinate pattern of the screen area it covers
// (CoordinateColour of screen coordinates): what the magnifier must show when it looks there.
// A window of its own rather than the root's background, because a compositing manager paints
// the root its own way.
class TPatternWindow {
 public:
  explicit TPatternWindow(const TScreenRect& area);
  const TScreenRect& Area() const { return FArea; }

 private:
  TScreenRect FArea;
  TTestWindow FWindow;
};

// The child's main window (WM_CLASS vizor/Vizor, a normal window with the child's PID), or its
// window of another type (its error box), once it is viewable; found by walking the window tree,
// so with or without a window manager; 0 if none.
Window VizorWindowOf(TChildProcess& child, const char* type = "_NET_WM_WINDOW_TYPE_NORMAL");
Window ParentOf(Window window);

// Moves the pointer to (x, y) and waits until the window shows the screen around it at zoom 2
// and the design size; the source area must lie on the pattern window.
::testing::AssertionResult MagnifiesAround(Window vizor, int32_t x, int32_t y);
// The same for a source area given outright (a clamped one, for instance).
::testing::AssertionResult ShowsSource(Window vizor, const TArea& source, int32_t screenWidth, int32_t screenHeight);
