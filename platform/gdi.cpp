#include "platform/gdi.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/device_context.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"

namespace {

POINT GLastCursor{0, 0};

void RecomputeClip(TDeviceContext& dc) {
  dc.ClipDirty = false;
  dc.ClipBox = TRect{};
  if (!dc.Viewable || dc.Width <= 0 || dc.Height <= 0) return;
  Region region = XCreateRegion();
  XRectangle client{0, 0, static_cast<unsigned short>(dc.Width), static_cast<unsigned short>(dc.Height)};
  XUnionRectWithRegion(&client, region, region);
  Region child = XCreateRegion();
  for (const auto& [window, rect] : dc.Children) {
    XRectangle r = rect;
    XUnionRectWithRegion(&r, child, child);
  }
  XSubtractRegion(region, child, region);
  XRectangle box{};
  if (!XEmptyRegion(region)) {
    XClipBox(region, &box);
    dc.ClipBox = TRect{box.x, box.y, box.x + box.width, box.y + box.height};
  }
  XDestroyRegion(child);
  XDestroyRegion(region);
}

XRectangle ChildRect(int x, int y, int width, int height, int border) {
  // The child's outer rectangle, border included, in the parent's coordinates.
  return XRectangle{static_cast<short>(x), static_cast<short>(y),
                    static_cast<unsigned short>(width + 2 * border),
                    static_cast<unsigned short>(height + 2 * border)};
}

// The part of its parent a mapped child hides from drawing; none for an InputOnly window,
// which shows nothing, or a child that is already gone (our structure events lag behind).
std::optional<XRectangle> ClippingRect(Display* display, Window child) {
  XWindowAttributes attributes;
  TXErrorTrap trap;
  if (!XGetWindowAttributes(display, child, &attributes) || trap.Failed(false)) return std::nullopt;
  if (attributes.c_class == InputOnly || attributes.map_state == IsUnmapped) return std::nullopt;
  return ChildRect(attributes.x, attributes.y, attributes.width, attributes.height, attributes.border_width);
}

void TrackWindowEvent(TDeviceContext& dc, const XEvent& event) {
  switch (event.type) {
    case ConfigureNotify: {
      const XConfigureEvent& e = event.xconfigure;
      if (e.window == dc.Drawable) {
        dc.Width = e.width;
        dc.Height = e.height;
      } else {
        auto child = dc.Children.find(e.window);
        if (child != dc.Children.end()) {
          child->second = ChildRect(e.x, e.y, e.width, e.height, e.border_width);
        }
      }
      break;
    }
    case MapNotify:
      if (event.xmap.window == dc.Drawable) {
        dc.Viewable = true;
      } else if (const auto rect = ClippingRect(event.xany.display, event.xmap.window)) {
        dc.Children[event.xmap.window] = *rect;
      }
      break;
    case UnmapNotify:
      if (event.xunmap.window == dc.Drawable) {
        dc.Viewable = false;
      } else {
        dc.Children.erase(event.xunmap.window);
      }
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window == dc.Drawable) dc.Viewable = false;
      dc.Children.erase(event.xdestroywindow.window);
      break;
    case ReparentNotify:
      if (event.xreparent.window != dc.Drawable && event.xreparent.parent != dc.Drawable) {
        dc.Children.erase(event.xreparent.window);
      }
      break;
    default:
      return;
  }
  dc.ClipDirty = true;
}

// Nearest sampling, exactly: picture pixel d of an extent dw shows source pixel
// X + floor((d + 1/2) * sw / dw). The server (pixman) maps the centre d + 1/2 through the 16.16
// matrix, steps by the scale from pixel to pixel and takes pixel ceil(position) - 1. A plain
// matrix therefore goes one pixel left wherever a centre lands exactly on a source pixel's edge
// (column 132 of the 265-wide picture at zoom 2), and a scale that is no multiple of 1/65536
// drifts by up to dw / 65536 pixels. The plan gives runs ("bands") of picture pixels a scale,
// sw / dw rounded down or up, and a sub-pixel offset that put every centre of the run strictly
// inside its exact source pixel. The default picture needs one band at every zoom; a 1920-wide
// one a few at some zooms.
struct TBand {
  int32_t Start;  // picture pixels [Start, End)
  int32_t End;
  XFixed Scale;
  XFixed Offset;  // added to the source position (in 1/65536 pixels)
};

std::vector<TBand> PlanAxis(int32_t source, int32_t dest) {
  std::vector<TBand> bands;
  const int64_t down = (int64_t{source} << 16) / dest;
  for (int32_t start = 0; start < dest;) {
    TBand best{start, start, 0, 0};
    for (const int64_t scale : {down, down + 1}) {
      const int64_t half = (scale * 32768 + 32768) >> 16;  // the server rounds the centre's product
      // The offsets that keep every sample so far inside its pixel: [low, high].
      int64_t low = INT64_MIN, high = INT64_MAX;
      int32_t end = start;
      for (; end < dest; ++end) {
        const int64_t exact = (2 * int64_t{end} + 1) * source / (2 * int64_t{dest});
        const int64_t at = half + end * scale;
        const int64_t newLow = std::max(low, (exact << 16) + 1 - at);
        const int64_t newHigh = std::min(high, (exact << 16) + 65536 - at);
        if (newLow > newHigh) break;
        low = newLow;
        high = newHigh;
      }
      if (end > best.End) {
        // No offset where none is needed: an exact scale stays a plain scale (a copy at zoom 1).
        const int64_t offset = low <= 0 && high >= 0 ? 0 : low + (high - low) / 2;
        best = TBand{start, end, static_cast<XFixed>(scale), static_cast<XFixed>(offset)};
      }
    }
    bands.push_back(best);
    start = best.End;
  }
  return bands;
}

// Plans change with the picture's size and the zoom, not with the cursor: keep the last few.
struct TStretchPlan {
  int32_t SourceWidth, Width, SourceHeight, Height;
  std::vector<TBand> Columns, Rows;
};

const TStretchPlan& StretchPlan(int32_t sourceWidth, int32_t width, int32_t sourceHeight, int32_t height) {
  static std::array<TStretchPlan, 4> cache{};
  static size_t next = 0;
  for (const TStretchPlan& plan : cache) {
    if (plan.SourceWidth == sourceWidth && plan.Width == width && plan.SourceHeight == sourceHeight &&
        plan.Height == height)
      return plan;
  }
  TStretchPlan& plan = cache[next];
  next = (next + 1) % cache.size();
  plan = TStretchPlan{sourceWidth, width, sourceHeight, height, PlanAxis(sourceWidth, width),
                      PlanAxis(sourceHeight, height)};
  return plan;
}

bool SameTransform(const XTransform& a, const XTransform& b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (a.matrix[i][j] != b.matrix[i][j]) return false;
  return true;
}

}  // namespace

HDC CreateWindowDC(Window window) {
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  auto dc = std::make_unique<TDeviceContext>();
  dc->Drawable = window;

  XWindowAttributes attributes;
  {
    TXErrorTrap trap;  // a window that is gone gets no context
    if (!XGetWindowAttributes(display, window, &attributes) || trap.Failed(false)) return nullptr;
  }
  XRenderPictFormat* format = XRenderFindVisualFormat(display, attributes.visual);
  if (format == nullptr) return nullptr;
  // Structure events of the window and its children keep the clip box current without a
  // round trip per query.
  XSelectInput(display, window, attributes.your_event_mask | StructureNotifyMask | SubstructureNotifyMask);
  dc->Width = attributes.width;
  dc->Height = attributes.height;
  dc->Viewable = attributes.map_state == IsViewable;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      if (const auto rect = ClippingRect(display, children[i])) dc->Children[children[i]] = *rect;
    }
    if (children != nullptr) XFree(children);
  }

  XRenderPictureAttributes pa{};
  pa.subwindow_mode = ClipByChildren;
  dc->Pict = XRenderCreatePicture(display, window, format, CPSubwindowMode, &pa);
  XGCValues gv{};
  gv.line_width = 0;  // thin lines with CapNotLast leave the end point out
  gv.cap_style = CapNotLast;
  gv.graphics_exposures = False;
  gv.subwindow_mode = ClipByChildren;
  gv.foreground = x.PixelOf(clBlack);
  dc->Gc = XCreateGC(display, window, GCLineWidth | GCCapStyle | GCGraphicsExposures | GCSubwindowMode | GCForeground, &gv);

  TDeviceContext* raw = dc.get();
  raw->ObserverId = TEventLoop::Instance().AddObserver(
      window, [raw](const XEvent& event) { TrackWindowEvent(*raw, event); });
  return dc.release();
}

void DestroyWindowDC(HDC dc) {
  if (dc == nullptr) return;
  if (TXDisplay::IsOpen()) {
    Display* display = TXDisplay::Instance().Dpy();
    TEventLoop::Instance().RemoveObserver(dc->ObserverId);
    if (dc->Pict != 0) XRenderFreePicture(display, dc->Pict);
    if (dc->Gc != nullptr) XFreeGC(display, dc->Gc);
  }
  delete dc;
}

HDC GetDC(HWND window) {
  if (window != nullptr) return nullptr;
  TXDisplay& x = TXDisplay::Instance();
  auto dc = new TDeviceContext;
  dc->Drawable = x.Root();
  dc->IsScreen = true;
  XRenderPictureAttributes pa{};
  pa.subwindow_mode = IncludeInferiors;  // what the screen shows, every window on it included
  dc->Pict = XRenderCreatePicture(x.Dpy(), x.Root(), x.WindowFormat(), CPSubwindowMode, &pa);
  XRenderSetPictureFilter(x.Dpy(), dc->Pict, FilterNearest, nullptr, 0);
  return dc;
}

int ReleaseDC(HWND, HDC dc) {
  if (dc == nullptr) return 0;
  if (!dc->IsScreen) return 0;  // window contexts belong to their window
  if (TXDisplay::IsOpen() && dc->Pict != 0) XRenderFreePicture(TXDisplay::Instance().Dpy(), dc->Pict);
  delete dc;
  return 1;
}

bool GetCursorPos(POINT* point) {
  if (point == nullptr) return false;
  TXDisplay& x = TXDisplay::Instance();
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  // On another X screen the pointer has no position on ours: keep the last one.
  if (XQueryPointer(x.Dpy(), x.Root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
    GLastCursor = POINT{rootX, rootY};
  }
  *point = GLastCursor;
  return true;
}

int GetSystemMetrics(int index) {
  TXDisplay& x = TXDisplay::Instance();
  switch (index) {
    case SM_CXSCREEN:
      return x.ScreenWidth();
    case SM_CYSCREEN:
      return x.ScreenHeight();
    default:
      return 0;
  }
}

bool StretchBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC source,
                int32_t sourceX, int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight,
                uint32_t rop) {
  if (dest == nullptr || source == nullptr || rop != SRCCOPY) return false;
  if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return false;
  Display* display = TXDisplay::Instance().Dpy();
  // The source's place goes into the matrix (p13, p23), never into src_x/src_y: those are 16
  // bits wide and run through the scale. Beyond what 16.16 holds there is no screen: black.
  constexpr int32_t Farthest = 32766;
  if (sourceX < -Farthest || sourceX > Farthest || sourceY < -Farthest || sourceY > Farthest) {
    const XRenderColor black{0, 0, 0, 0xFFFF};
    XRenderFillRectangle(display, PictOpSrc, dest->Pict, &black, x, y, static_cast<unsigned int>(width),
                         static_cast<unsigned int>(height));
    return true;
  }
  if (sourceWidth == width && sourceHeight == height) {
    // Pixel for pixel (zoom 1): no scale to get right, so no transform, and the server takes
    // its plain copy instead of sampling every pixel through the matrix. Unscaled, src_x and
    // src_y are exact, and within 16 bits by the test above.
    XTransform identity{};
    identity.matrix[0][0] = identity.matrix[1][1] = identity.matrix[2][2] = XDoubleToFixed(1);
    if (!source->HasTransform || !SameTransform(identity, source->LastTransform)) {
      XRenderSetPictureTransform(display, source->Pict, &identity);
      source->LastTransform = identity;
      source->HasTransform = true;
    }
    XRenderComposite(display, PictOpSrc, source->Pict, None, dest->Pict, sourceX, sourceY, 0, 0, x, y,
                     static_cast<unsigned int>(width), static_cast<unsigned int>(height));
    return true;
  }
  const TStretchPlan& plan = StretchPlan(sourceWidth, width, sourceHeight, height);
  for (const TBand& row : plan.Rows) {
    for (const TBand& column : plan.Columns) {
      XTransform t{};
      t.matrix[0][0] = column.Scale;
      t.matrix[0][2] = sourceX * 65536 + column.Offset;
      t.matrix[1][1] = row.Scale;
      t.matrix[1][2] = sourceY * 65536 + row.Offset;
      t.matrix[2][2] = XDoubleToFixed(1);
      if (!source->HasTransform || !SameTransform(t, source->LastTransform)) {
        XRenderSetPictureTransform(display, source->Pict, &t);
        source->LastTransform = t;
        source->HasTransform = true;
      }
      // src_x/src_y name the band's first picture pixel, so the server samples it at the
      // position the plan worked out for it.
      XRenderComposite(display, PictOpSrc, source->Pict, None, dest->Pict, column.Start, row.Start, 0, 0,
                       x + column.Start, y + row.Start, static_cast<unsigned int>(column.End - column.Start),
                       static_cast<unsigned int>(row.End - row.Start));
    }
  }
  return true;
}

int GetClipBox(HDC dc, TRect* rect) {
  if (dc == nullptr || rect == nullptr) return RGN_ERROR;
  if (dc->IsScreen) {
    TXDisplay& x = TXDisplay::Instance();
    *rect = TRect{0, 0, x.ScreenWidth(), x.ScreenHeight()};
    return SIMPLEREGION;
  }
  if (dc->ClipDirty) RecomputeClip(*dc);
  *rect = dc->ClipBox;
  return rect->IsEmpty() ? NULLREGION : SIMPLEREGION;
}

COLORREF GetPixel(HDC dc, int32_t x, int32_t y) {
  if (dc == nullptr) return CLR_INVALID;
  TRect clip;
  if (GetClipBox(dc, &clip) == RGN_ERROR || !clip.Contains(x, y)) return CLR_INVALID;
  TXDisplay& display = TXDisplay::Instance();
  TXErrorTrap trap;
  XImage* image = XGetImage(display.Dpy(), dc->Drawable, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr || trap.Failed(false)) {
    if (image != nullptr) XDestroyImage(image);
    return CLR_INVALID;
  }
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return display.ColorOf(pixel);
}

COLORREF SetDCPenColor(HDC dc, COLORREF color) {
  if (dc == nullptr || dc->Gc == nullptr) return CLR_INVALID;
  const COLORREF previous = dc->PenColor;
  if (color != previous) {
    XSetForeground(TXDisplay::Instance().Dpy(), dc->Gc, TXDisplay::Instance().PixelOf(ColorToRGB(color)));
    dc->PenColor = color;
  }
  return previous;
}

bool MoveToEx(HDC dc, int32_t x, int32_t y, POINT* previous) {
  if (dc == nullptr) return false;
  if (previous != nullptr) *previous = POINT{dc->PenX, dc->PenY};
  dc->PenX = x;
  dc->PenY = y;
  return true;
}

bool LineTo(HDC dc, int32_t x, int32_t y) {
  if (dc == nullptr || dc->Gc == nullptr) return false;
  // An iconified or hidden window has nothing to draw on: no request for a line nobody sees,
  // 100 times a second.
  TRect clip;
  if (GetClipBox(dc, &clip) != NULLREGION) {
    XDrawLine(TXDisplay::Instance().Dpy(), dc->Drawable, dc->Gc, dc->PenX, dc->PenY, x, y);
  }
  dc->PenX = x;
  dc->PenY = y;
  return true;
}
