/*
 * Test helpers that work through the shared TXDisplay connection and TEventLoop. Colours in
 * 0x00BBGGRR are packed into and out of a visual's pixel fields by Shift, Channel and Field, so
 * any TrueColor channel width works, while the common 32-bit little-endian layout takes a direct
 * byte path. Each change the server must show is followed by XSync or Settle, and WaitUntil
 * repeats Settle so a test sees the event loop's reaction before it checks.
 */
#include "tests/support/x_helpers.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"

namespace {

Display* Dpy() { return TXDisplay::Instance().Dpy(); }

// Counts the zero bits below the mask's lowest set bit, e.g. 0xFF00 gives 8; an empty mask gives
// 0.
int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// 8-bit channel <-> the visual's field, for TrueColor visuals of any channel width.
uint32_t Channel(unsigned long pixel, unsigned long mask) {
  // A full 8-bit field passes through; a narrower one is scaled with rounding, e.g. a 5-bit field
  // holding 31 gives (31*255+15)/31 = 255.
  const unsigned long max = mask >> Shift(mask);
  const unsigned long value = (pixel & mask) >> Shift(mask);
  return static_cast<uint32_t>(max == 255 ? value : (value * 255 + max / 2) / max);
}

unsigned long Field(uint32_t channel, unsigned long mask) {
  const unsigned long max = mask >> Shift(mask);
  // The reverse rounding: channel 255 into a 5-bit field gives (255*31+127)/255 = 31, then shifted
  // into place.
  const unsigned long value = max == 255 ? channel : (channel * max + 127) / 255;
  return value << Shift(mask);
}

unsigned long PixelFor(const Visual* visual, uint32_t colour) {
  // Only TrueColor has fixed masks to pack into; red is the colour's lowest byte and blue its
  // third.
  if (visual->c_class != TrueColor) throw std::runtime_error("tests need a TrueColor visual");
  return Field(colour & 0xFF, visual->red_mask) | Field((colour >> 8) & 0xFF, visual->green_mask) |
         Field((colour >> 16) & 0xFF, visual->blue_mask);
}

XWindowAttributes Attributes(Window window) {
  XWindowAttributes attributes{};
  // Throws rather than return zeroed attributes, so a destroyed window fails the test at once.
  if (!XGetWindowAttributes(Dpy(), window, &attributes)) throw std::runtime_error("no such window");
  return attributes;
}

}  // namespace

TPixels ReadPixels(Window window, int32_t x, int32_t y, int32_t width, int32_t height) {
  TXErrorTrap trap;
  XImage* image = XGetImage(Dpy(), window, x, y, static_cast<unsigned int>(width),
                            static_cast<unsigned int>(height), AllPlanes, ZPixmap);
  // XGetImage fails with an X error when the area is not inside the window, so the trap is checked
  // as well as a null image.
  if (image == nullptr || trap.Failed(false)) {
    if (image != nullptr) XDestroyImage(image);
    throw std::runtime_error("XGetImage failed");
  }
  TPixels pixels;
  pixels.Width = width;
  pixels.Height = height;
  pixels.Data.resize(static_cast<size_t>(width) * height);
  // The usual 24-bit layout read straight from the rows; anything else pixel by pixel.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  for (int32_t row = 0; row < height; ++row) {
    uint32_t* out = &pixels.Data[static_cast<size_t>(row) * width];
    if (direct) {
      // Rows are stepped by bytes_per_line, which may include padding beyond 4 * width.
      const char* line = image->data + static_cast<ptrdiff_t>(row) * image->bytes_per_line;
      for (int32_t column = 0; column < width; ++column) {
        uint32_t p;
        std::memcpy(&p, line + 4 * column, 4);
        // Bytes B, G, R, X read little-endian give 0xXXRRGGBB; swapping the outer bytes yields
        // 0x00BBGGRR, e.g. pure red 0x00FF0000 becomes 0x000000FF.
        out[column] = (p >> 16 & 0xFF) | (p & 0xFF00) | (p & 0xFF) << 16;
      }
      continue;
    }
    for (int32_t column = 0; column < width; ++column) {
      // Any other layout goes through XGetPixel and the mask scaling, one pixel at a time.
      const unsigned long p = XGetPixel(image, column, row);
      out[column] = Channel(p, image->red_mask) | Channel(p, image->green_mask) << 8 |
                    Channel(p, image->blue_mask) << 16;
    }
  }
  XDestroyImage(image);
  return pixels;
}

void SetBackgroundPattern(Window window, int32_t width, int32_t height,
                          const std::function<uint32_t(int32_t x, int32_t y)>& colourAt) {
  Display* display = Dpy();
  const XWindowAttributes attributes = Attributes(window);
  // The buffer passes to the image and XDestroyImage frees it along with the image; only when
  // XCreateImage fails is it freed here.
  char* data = static_cast<char*>(std::malloc(static_cast<size_t>(width) * height * 4));
  XImage* image = XCreateImage(display, attributes.visual, static_cast<unsigned int>(attributes.depth),
                               ZPixmap, 0, data, static_cast<unsigned int>(width),
                               static_cast<unsigned int>(height), 32, 0);
  if (image == nullptr) {
    std::free(data);
    throw std::runtime_error("XCreateImage failed");
  }
  const Visual* visual = attributes.visual;
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
  for (int32_t row = 0; row < height; ++row) {
    char* line = image->data + static_cast<ptrdiff_t>(row) * image->bytes_per_line;
    for (int32_t column = 0; column < width; ++column) {
      const uint32_t colour = colourAt(column, row);
      if (direct) {
        // The inverse of the swap in ReadPixels: 0x00BBGGRR becomes 0x00RRGGBB, stored as the
        // bytes B, G, R, 0.
        const uint32_t p = (colour >> 16 & 0xFF) | (colour & 0xFF00) | (colour & 0xFF) << 16;
        std::memcpy(line + 4 * column, &p, 4);
      } else {
        XPutPixel(image, column, row, PixelFor(visual, colour));
      }
    }
  }
  // The pattern is drawn once into a pixmap of the window's depth, from which the server repaints
  // exposures by itself.
  const Pixmap pixmap = XCreatePixmap(display, window, static_cast<unsigned int>(width),
                                      static_cast<unsigned int>(height),
                                      static_cast<unsigned int>(attributes.depth));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned int>(width),
            static_cast<unsigned int>(height));
  XFreeGC(display, gc);
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(display, window, pixmap);
  XFreePixmap(display, pixmap);  // the window keeps its own reference
  // XClearWindow repaints with the new background and XSync waits for it, so an immediate
  // ReadPixels sees the pattern.
  XClearWindow(display, window);
  XSync(display, False);
}

void SetBackgroundColour(Window window, uint32_t colour) {
  Display* display = Dpy();
  XSetWindowBackground(display, window, PixelFor(Attributes(window).visual, colour));
  XClearWindow(display, window);
  XSync(display, False);
}

uint32_t CoordinateColour(int32_t x, int32_t y) {
  // The low 12 bits hold x+1 and the next 12 hold y+1, so no pixel maps to 0: (0,0) gives 0x1001
  // and (4094,4094) gives 0xFFFFFF, which still fits 24 bits.
  return static_cast<uint32_t>(y + 1) << 12 | static_cast<uint32_t>(x + 1);
}

TDecoded DecodeCoordinate(uint32_t colour) {
  // The inverse of CoordinateColour: 0x1001 gives (0,0) and black gives (-1,-1); bits above the
  // 24th are ignored.
  return {static_cast<int32_t>(colour & 0xFFF) - 1, static_cast<int32_t>((colour >> 12) & 0xFFF) - 1};
}

void MovePointer(int32_t x, int32_t y) {
  // Screen -1 is the current screen; the XSync returns once the server has moved the pointer.
  XTestFakeMotionEvent(Dpy(), -1, x, y, CurrentTime);
  XSync(Dpy(), False);
}

void RunFor(std::chrono::milliseconds duration) {
  // Called for its effect only, before the loop is used; its result is unused.
  TXDisplay::Instance();
  TEventLoop& loop = TEventLoop::Instance();
  bool done = false;
  // The timer only sets done, which RunUntil checks; RemoveTimer follows because the callback
  // refers to this function's local variable.
  const auto id = loop.AddTimer(static_cast<uint32_t>(duration.count()), [&] { done = true; });
  loop.RunUntil([&] { return done; });
  loop.RemoveTimer(id);
}

void ResizeScreen(const std::string& displayName, int32_t width, int32_t height) {
  Display* other = XOpenDisplay(displayName.c_str());
  if (other == nullptr) throw std::runtime_error("no second connection to " + displayName);
  const Window root = DefaultRootWindow(other);
  XRRScreenResources* resources = XRRGetScreenResources(other, root);
  // Each CRTC is switched off (no mode, no outputs), so the screen size is no longer bound to a
  // mode.
  for (int i = 0; i < resources->ncrtc; ++i) {
    XRRSetCrtcConfig(other, resources, resources->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  }
  XRRFreeScreenResources(resources);
  // The physical size in millimetres at 96 dots per inch: 1280 pixels give 1280*254/960 = 338.
  XRRSetScreenSize(other, root, width, height, width * 254 / 960, height * 254 / 960);
  XSync(other, False);
  XCloseDisplay(other);
}

void Settle() {
  Display* display = Dpy();
  XSync(display, False);
  // Handlers may make requests whose events arrive only after the next sync, so dispatching
  // repeats until a sync brings nothing new.
  do {
    TEventLoop::Instance().ProcessPending();
    XSync(display, False);  // whatever the handlers asked for is done and its events are here
  } while (XPending(display) > 0);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // With a zero timeout the condition is still tested once; the 2 ms sleep between rounds gives
    // other processes time to respond.
    Settle();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TTestWindow::TTestWindow(Window parent, int32_t x, int32_t y, int32_t width, int32_t height,
                         uint32_t colour, bool overrideRedirect) {
  Display* display = Dpy();
  const XWindowAttributes parentAttributes = Attributes(parent);
  XSetWindowAttributes attributes{};
  // The pixel is computed for the parent's visual, which the window shares through CopyFromParent.
  attributes.background_pixel = PixelFor(parentAttributes.visual, colour);
  // Override-redirect, the default, keeps a window manager from reparenting or placing the window.
  attributes.override_redirect = overrideRedirect ? True : False;
  FWindow = XCreateWindow(display, parent, x, y, static_cast<unsigned int>(width),
                          static_cast<unsigned int>(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
  // The sync makes the window exist on the server before other connections or readbacks use its
  // id.
  XSync(display, False);
}

TTestWindow::~TTestWindow() {
  // Skipped once the shared connection is closed, as TXvfbEnvironment::TearDown does, since
  // destroying needs it.
  if (TXDisplay::IsOpen()) Destroy();
}

void TTestWindow::Show() {
  XMapWindow(Dpy(), FWindow);
  // A child of a hidden window is mapped but not viewable: that counts as shown.
  if (!WaitUntil([this] { return Attributes(FWindow).map_state != IsUnmapped; }))
    throw std::runtime_error("the window was not mapped");
}

void TTestWindow::Hide() {
  XUnmapWindow(Dpy(), FWindow);
  // Settle lets the event loop see the unmap before the caller checks.
  Settle();
}

void TTestWindow::Destroy() {
  // An id of 0 marks the window as destroyed, so Destroy and the destructor may both run without
  // sending a second request.
  if (FWindow == 0) return;
  XDestroyWindow(Dpy(), FWindow);
  FWindow = 0;
  Settle();
}
