#pragma once
// Helpers for tests on the process's own X connection (TXDisplay): windows, pixels read back,
// patterns, the pointer, and waiting until the event loop has seen what the server did.
// Colours are 0x00BBGGRR, converted here independently of the code under test.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TPixels {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Data;  // row by row
  uint32_t At(int32_t x, int32_t y) const { return Data[static_cast<size_t>(y) * Width + x]; }
};

// XGetImage of a part of a window (or the root) as the screen shows it, children included.
TPixels ReadPixels(Window window, int32_t x, int32_t y, int32_t width, int32_t height);

// Fills a window's background with colourAt(x, y), kept by the server across exposures.
void SetBackgroundPattern(Window window, int32_t width, int32_t height,
                          const std::function<uint32_t(int32_t x, int32_t y)>& colourAt);
void SetBackgroundColour(Window window, uint32_t colour);

// A colour for every screen pixel up to 4094 x 4094 that tells where it came from; black (0)
// is no screen pixel.
uint32_t CoordinateColour(int32_t x, int32_t y);
struct TDecoded {
  int32_t X;
  int32_t Y;
};
TDecoded DecodeCoordinate(uint32_t colour);

// Moves the pointer as a user would (XTest) and waits until the server has done it.
void MovePointer(int32_t x, int32_t y);

// Runs the event loop for the duration; a timer of its own ends the run, so the loop never
// waits on the socket alone with nothing to wake it.
void RunFor(std::chrono::milliseconds duration);

// Another client resizes the screen of the display, as xrandr would. Xvfb offers one mode, so
// the screen is resized with the CRTC off (down from the size it started with, never beyond).
void ResizeScreen(const std::string& displayName, int32_t width, int32_t height);

// XSync, then dispatches what the event loop has, until the queue stays empty.
void Settle();
// Settles repeatedly until condition() holds or the timeout passes; returns condition().
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// A window of ours, destroyed with the object.
class TTestWindow {
 public:
  TTestWindow(Window parent, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
              bool overrideRedirect = true);
  ~TTestWindow();
  TTestWindow(const TTestWindow&) = delete;
  TTestWindow& operator=(const TTestWindow&) = delete;

  Window Id() const { return FWindow; }
  // Maps and waits until the server has mapped it (viewable once its parent is).
  void Show();
  void Hide();
  void Destroy();

 private:
  Window FWindow = 0;
};
