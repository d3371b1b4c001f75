#include "platform/x11/copy.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <xcb/shm.h>

#include <cstdlib>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/shm_image.h"

// What the last copy put in the window: pixel (x, y) of dest shows the source's pixel by the
// copy's rule, until a line is drawn or the source is gone.
struct TLastCopy {
  std::weak_ptr<const int> Token;
  TCopySource* Source = nullptr;
  TRect Area;
  TRect Dest;
  bool Valid = false;
};

struct TWindowTargetX {
  Window Drawable = 0;
  Picture Pict = 0;
  GC Gc = nullptr;
  COLORREF PenColor = clBlack;
  // Client size, map state and the mapped children's rectangles.
  bool Viewable = false;
  int32_t Width = 0;
  int32_t Height = 0;
  std::unordered_map<Window, XRectangle> Children;  // mapped children only
  uint64_t ObserverId = 0;
  TRect ClipBox;            // cached; recomputed when ClipDirty
  bool ClipDirty = true;
  Visual* Vis = nullptr;    // the window's, where the program may write its pixels itself
  TShmImage Scaled;         // the program's scaled copy, put whole
  TLastCopy Last;
};

// The copy's side of a source: its transform cache.
struct TCopyAccess {
  static void SetTransform(TCopySource& source, const XTransform& t) {
    int32_t flat[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) flat[i * 3 + j] = t.matrix[i][j];
    if (source.FHasTransform && std::memcmp(flat, source.FTransform, sizeof flat) == 0) return;
    XRenderSetPictureTransform(TXDisplay::Instance().Dpy(), source.FPicture, const_cast<XTransform*>(&t));
    std::memcpy(source.FTransform, flat, sizeof flat);
    source.FHasTransform = true;
  }
};

namespace {

void RecomputeClip(TWindowTargetX& dc) {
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

void TrackWindowEvent(TWindowTargetX& dc, const XEvent& event) {
  // The server's own news only: any client may send these, and the window manager's synthetic
  // ConfigureNotify tells of the frame, not of our window's size.
  if (event.xany.send_event) return;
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

// The copy's rule on one axis: picture pixel d of extent dest shows source pixel
// floor((d + 1/2) * source / dest) of the area.
int32_t SourceIndex(int32_t d, int32_t source, int32_t dest) {
  return static_cast<int32_t>((2 * int64_t{d} + 1) * source / (2 * int64_t{dest}));
}

// The scaled copy by the program: every picture pixel from the held pixels by the copy's rule,
// black where the area goes beyond them. The rule repeats each source pixel over a run of
// picture pixels, and each source row over a run of rows: a run is one value written over and
// over, a repeated row one copy.
void ScaleHeld(const uint32_t* held, int32_t heldStride, const TRect& heldRect, const TRect& area, uint32_t* out,
               int32_t width, int32_t height) {
  struct TRun {
    int32_t Source;  // index into the held row; -1: black
    int32_t Length;
  };
  static std::vector<TRun> runs;
  runs.clear();
  const int32_t sourceWidth = area.Width(), sourceHeight = area.Height();
  for (int32_t d = 0; d < width; ++d) {
    const int32_t x = area.Left + SourceIndex(d, sourceWidth, width);
    const int32_t index = x >= heldRect.Left && x < heldRect.Right ? x - heldRect.Left : -1;
    if (!runs.empty() && runs.back().Source == index) ++runs.back().Length;
    else runs.push_back(TRun{index, 1});
  }
  // Zoom 1 with every column on the screen (the mapping only grows: both ends tell).
  const bool plain = sourceWidth == width && runs.front().Source >= 0 && runs.back().Source >= 0;
  int32_t lastRow = INT32_MIN;
  for (int32_t d = 0; d < height; ++d) {
    uint32_t* line = out + size_t(d) * size_t(width);
    const int32_t y = area.Top + SourceIndex(d, sourceHeight, height);
    if (y == lastRow) {
      std::memcpy(line, line - width, size_t(width) * 4);
      continue;
    }
    lastRow = y;
    if (y < heldRect.Top || y >= heldRect.Bottom) {
      std::fill(line, line + width, 0u);
      continue;
    }
    const uint32_t* row = held + size_t(y - heldRect.Top) * size_t(heldStride);
    if (plain) {
      std::memcpy(line, row + runs.front().Source, size_t(width) * 4);
      continue;
    }
    uint32_t* to = line;
    for (const TRun& run : runs) {
      const uint32_t value = run.Source >= 0 ? row[run.Source] : 0u;
      for (int32_t i = 0; i < run.Length; ++i) to[i] = value;
      to += run.Length;
    }
  }
}

int64_t GClientCopyLimit = 265 * 187;

}  // namespace

int64_t ClientCopyLimit() { return GClientCopyLimit; }
void SetClientCopyLimit(int64_t pixels) { GClientCopyLimit = pixels; }

const uint32_t* TCopySource::HeldPixels(const TRect&, TRect&, int32_t&) { return nullptr; }
bool TCopySource::HeldColor(int32_t, int32_t, COLORREF&) const { return false; }
bool TCopySource::PictureIsHeld() const { return false; }

TCopySource::TCopySource(unsigned long picture) : FPicture(picture) { assert(picture != 0); }

TCopySource::~TCopySource() {
  if (TXDisplay::IsOpen()) XRenderFreePicture(TXDisplay::Instance().Dpy(), FPicture);
}

namespace {
// How far beyond the last area a read along with the pointer reaches: the next area, moved with
// the pointer, is found there unless the pointer moved this much faster than the tick before.
constexpr int32_t ReadAheadMargin = 16;

class TRootCopySource;
// Never destroyed: the form lets go of the screen after the function-local statics are gone.
std::vector<TRootCopySource*>& RootSources() {
  static auto& sources = *new std::vector<TRootCopySource*>;
  return sources;
}

class TRootCopySource final : public TCopySource {
 public:
  TRootCopySource() : TCopySource(CreatePicture()), FUsable(TShmImage::Usable(TXDisplay::Instance().DefaultVisual())) {
    RootSources().push_back(this);
  }
  ~TRootCopySource() override { std::erase(RootSources(), this); }

  // The part of the area on the screen, in shared memory: the server copies the pixels once.
  // Read along with this round's pointer where that read covers it; otherwise read now (one
  // round trip).
  const uint32_t* HeldPixels(const TRect& area, TRect& held, int32_t& stride) override {
    TXDisplay& x = TXDisplay::Instance();
    const TRect screen{0, 0, x.ScreenWidth(), x.ScreenHeight()};
    const TRect visible = IntersectRect(area, screen);
    if (!FWanted.IsEmpty() && !visible.IsEmpty()) FShift = POINT{visible.Left - FWanted.Left, visible.Top - FWanted.Top};
    FWanted = visible;
    const bool ahead = FReadAhead && FReadRound == TEventLoop::Instance().Round() && FScreen == screen;
    FReadAhead = false;
    if (ahead && !visible.IsEmpty() && IntersectRect(visible, FHeld) == visible) {
      held = FHeld;
      stride = FHeld.Width();
      return FImage.Pixels();
    }
    FHeld = TRect{};
    if (!FUsable) return nullptr;
    const int32_t width = std::max(1, visible.Width()), height = std::max(1, visible.Height());
    if (!FImage.Reserve(x.DefaultVisual(), width, height)) {
      FUsable = false;
      return nullptr;
    }
    if (!visible.IsEmpty()) {
      TXErrorTrap trap;  // the reply orders any error before it
      if (!XShmGetImage(x.Dpy(), x.Root(), FImage.Image(), visible.Left, visible.Top, AllPlanes) || trap.Failed(false)) {
        return nullptr;
      }
    }
    FHeld = visible;
    FScreen = screen;
    held = visible;
    stride = width;
    return FImage.Pixels();
  }

  bool HeldColor(int32_t x, int32_t y, COLORREF& color) const override {
    if (FHeld.Contains(x, y)) {
      color = ColorOfWord(FImage.Pixels()[size_t(y - FHeld.Top) * size_t(FHeld.Width()) + size_t(x - FHeld.Left)]);
      return true;
    }
    if (FScreen.IsEmpty() || FScreen.Contains(x, y)) return false;
    color = clBlack;  // beyond the screen
    return true;
  }

  // The read ahead: the last area, moved as far as it moved last time, and the margin round it.
  // Only while each read is taken: a tick that copies nothing (the window iconified) or copies
  // through Render (a large picture) stops them after one.
  bool WantsReadAhead() {
    if (FReadAhead) FWanted = TRect{};  // the last one was not taken
    FReadAhead = false;
    return FUsable && !FWanted.IsEmpty();
  }

  bool StartReadAhead(xcb_connection_t* connection, xcb_shm_get_image_cookie_t& cookie) {
    TXDisplay& x = TXDisplay::Instance();
    const TRect screen{0, 0, x.ScreenWidth(), x.ScreenHeight()};
    const TRect ahead = IntersectRect(TRect{FWanted.Left + FShift.x - ReadAheadMargin, FWanted.Top + FShift.y - ReadAheadMargin,
                                            FWanted.Right + FShift.x + ReadAheadMargin,
                                            FWanted.Bottom + FShift.y + ReadAheadMargin},
                                      screen);
    if (ahead.IsEmpty()) return false;
    if (!FImage.Reserve(x.DefaultVisual(), ahead.Width(), ahead.Height())) {
      FUsable = false;
      return false;
    }
    cookie = xcb_shm_get_image(connection, static_cast<xcb_drawable_t>(x.Root()), static_cast<int16_t>(ahead.Left),
                               static_cast<int16_t>(ahead.Top), static_cast<uint16_t>(ahead.Width()),
                               static_cast<uint16_t>(ahead.Height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                               static_cast<xcb_shm_seg_t>(FImage.Segment().shmseg), 0);
    FHeld = TRect{};
    FPending = ahead;
    FPendingScreen = screen;
    return true;
  }

  void FinishReadAhead(xcb_connection_t* connection, xcb_shm_get_image_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(connection, cookie, &error);
    if (reply != nullptr) {
      FHeld = FPending;
      FScreen = FPendingScreen;
      FReadAhead = true;
      FReadRound = TEventLoop::Instance().Round();
    }
    std::free(reply);
    std::free(error);
  }

 private:
  bool FUsable;
  TShmImage FImage;
  TRect FHeld;    // what the segment holds
  TRect FScreen;  // the screen then
  TRect FWanted;  // the part on the screen of the last area asked for
  POINT FShift{0, 0};  // how far it moved from the one before
  // A read along with the pointer, in this round: the next HeldPixels may take it.
  bool FReadAhead = false;
  uint64_t FReadRound = 0;
  TRect FPending;
  TRect FPendingScreen;

  static ::Picture CreatePicture() {
    TXDisplay& x = TXDisplay::Instance();
    XRenderPictureAttributes pa{};
    pa.subwindow_mode = IncludeInferiors;  // what the screen shows, every window on it included
    const ::Picture picture = XRenderCreatePicture(x.Dpy(), x.Root(), x.WindowFormat(), CPSubwindowMode, &pa);
    XRenderSetPictureFilter(x.Dpy(), picture, FilterNearest, nullptr, 0);
    return picture;
  }
};
}  // namespace

std::unique_ptr<TCopySource> CreateRootCopySource() { return std::make_unique<TRootCopySource>(); }

bool QueryRootPointer(POINT& point) {
  TXDisplay& x = TXDisplay::Instance();
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(x.Dpy(), x.Root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) return false;
  point = POINT{rootX, rootY};
  return true;
}

bool QueryPointerReadingAhead(POINT& point) {
  TXDisplay& x = TXDisplay::Instance();
  std::vector<TRootCopySource*> wanting;
  for (TRootCopySource* source : RootSources()) {
    if (source->WantsReadAhead()) wanting.push_back(source);
  }
  if (wanting.empty()) return QueryRootPointer(point);  // nothing to read with it
  xcb_connection_t* connection = XGetXCBConnection(x.Dpy());
  const xcb_query_pointer_cookie_t pointer = xcb_query_pointer(connection, static_cast<xcb_window_t>(x.Root()));
  // Sent with the pointer's request, answered in the same wake-up.
  std::vector<std::pair<TRootCopySource*, xcb_shm_get_image_cookie_t>> reads;
  for (TRootCopySource* source : wanting) {
    xcb_shm_get_image_cookie_t cookie{};
    if (source->StartReadAhead(connection, cookie)) reads.emplace_back(source, cookie);
  }
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection, pointer, nullptr);
  for (const auto& [source, cookie] : reads) source->FinishReadAhead(connection, cookie);
  TShmImage::ServerCaughtUp();
  if (reply == nullptr) return false;
  // Not on our screen: it has no position here.
  const bool here = reply->same_screen != 0;
  point = POINT{reply->root_x, reply->root_y};
  std::free(reply);
  return here;
}

TWindowTarget::TWindowTarget(std::unique_ptr<TWindowTargetX> x) : FX(std::move(x)) {}

std::unique_ptr<TWindowTarget> TWindowTarget::Create(TWindowId window) {
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  auto dc = std::make_unique<TWindowTargetX>();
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
  if (attributes.depth == 24 && attributes.visual == x.DefaultVisual() && TShmImage::Usable(attributes.visual)) {
    dc->Vis = attributes.visual;
  }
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

  TWindowTargetX* raw = dc.get();
  raw->ObserverId = TEventLoop::Instance().AddObserver(
      window, [raw](const XEvent& event) { TrackWindowEvent(*raw, event); });
  return std::unique_ptr<TWindowTarget>(new TWindowTarget(std::move(dc)));
}

TWindowTarget::~TWindowTarget() {
  if (!TXDisplay::IsOpen()) return;
  Display* display = TXDisplay::Instance().Dpy();
  TEventLoop::Instance().RemoveObserver(FX->ObserverId);
  if (FX->Pict != 0) XRenderFreePicture(display, FX->Pict);
  if (FX->Gc != nullptr) XFreeGC(display, FX->Gc);
}

TRect TWindowTarget::ClipBox() {
  if (FX->ClipDirty) RecomputeClip(*FX);
  assert(FX->ClipBox.Left <= FX->ClipBox.Right && FX->ClipBox.Top <= FX->ClipBox.Bottom);
  return FX->ClipBox;
}

void TWindowTarget::StretchFrom(TCopySource& source, const TRect& area, const TRect& dest) {
  assert(!area.IsEmpty() && !dest.IsEmpty());
  Display* display = TXDisplay::Instance().Dpy();
  const int32_t x = dest.Left, y = dest.Top, width = dest.Width(), height = dest.Height();
  const int32_t sourceWidth = area.Width(), sourceHeight = area.Height();
  const int32_t sourceX = area.Left - source.Origin().x, sourceY = area.Top - source.Origin().y;
  // The source's place goes into the matrix (p13, p23), never into src_x/src_y: those are 16
  // bits wide and run through the scale. Beyond what 16.16 holds there is no screen: black.
  constexpr int32_t Farthest = 32766;
  const bool client = int64_t{width} * height <= GClientCopyLimit && FX->Vis != nullptr && CopyHeld(source, area, dest);
  // Through Render, what the source holds is what the picture shows only where its picture is
  // made of it.
  FX->Last = TLastCopy{source.Token(), &source, area, dest, client || source.PictureIsHeld()};
  if (client) return;
  if (sourceX < -Farthest || sourceX > Farthest || sourceY < -Farthest || sourceY > Farthest) {
    const XRenderColor black{0, 0, 0, 0xFFFF};
    XRenderFillRectangle(display, PictOpSrc, FX->Pict, &black, x, y, static_cast<unsigned int>(width),
                         static_cast<unsigned int>(height));
    return;
  }
  if (sourceWidth == width && sourceHeight == height) {
    // Pixel for pixel (zoom 1): no scale to get right, so no transform, and the server takes
    // its plain copy instead of sampling every pixel through the matrix. Unscaled, src_x and
    // src_y are exact, and within 16 bits by the test above.
    XTransform identity{};
    identity.matrix[0][0] = identity.matrix[1][1] = identity.matrix[2][2] = XDoubleToFixed(1);
    TCopyAccess::SetTransform(source, identity);
    XRenderComposite(display, PictOpSrc, source.Picture(), None, FX->Pict, sourceX, sourceY, 0, 0, x, y,
                     static_cast<unsigned int>(width), static_cast<unsigned int>(height));
    return;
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
      TCopyAccess::SetTransform(source, t);
      // src_x/src_y name the band's first picture pixel, so the server samples it at the
      // position the plan worked out for it.
      XRenderComposite(display, PictOpSrc, source.Picture(), None, FX->Pict, column.Start, row.Start, 0, 0,
                       x + column.Start, y + row.Start, static_cast<unsigned int>(column.End - column.Start),
                       static_cast<unsigned int>(row.End - row.Start));
    }
  }
}

// The program scales what the source holds into shared memory and puts it whole: the server
// copies the picture once, where Render would sample every pixel through its transform.
bool TWindowTarget::CopyHeld(TCopySource& source, const TRect& area, const TRect& dest) {
  TRect held;
  int32_t stride = 0;
  const uint32_t* pixels = source.HeldPixels(area, held, stride);
  if (pixels == nullptr) return false;
  const int32_t width = dest.Width(), height = dest.Height();
  TShmImage& image = FX->Scaled;
  image.WaitForServer();
  if (!image.Reserve(FX->Vis, width, height)) {
    FX->Vis = nullptr;  // no shared memory for this window: Render from now on
    return false;
  }
  ScaleHeld(pixels, stride, held, area, image.Pixels(), width, height);
  Display* display = TXDisplay::Instance().Dpy();
  image.Lent(NextRequest(display));
  XShmPutImage(display, FX->Drawable, FX->Gc, image.Image(), 0, 0, dest.Left, dest.Top, static_cast<unsigned>(width),
               static_cast<unsigned>(height), False);
  return true;
}

COLORREF TWindowTarget::ReadPixel(int32_t x, int32_t y) {
  const TLastCopy& last = FX->Last;
  if (last.Valid && !last.Token.expired() && last.Dest.Contains(x, y)) {
    const int32_t sourceX = last.Area.Left + SourceIndex(x - last.Dest.Left, last.Area.Width(), last.Dest.Width());
    const int32_t sourceY = last.Area.Top + SourceIndex(y - last.Dest.Top, last.Area.Height(), last.Dest.Height());
    COLORREF color = 0;
    if (last.Source->HeldColor(sourceX, sourceY, color)) return color;
  }
  TXDisplay& display = TXDisplay::Instance();
  TXErrorTrap trap;
  XImage* image = XGetImage(display.Dpy(), FX->Drawable, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr || trap.Failed(false)) {
    if (image != nullptr) XDestroyImage(image);
    return CLR_INVALID;
  }
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return display.ColorOf(pixel);
}

void TWindowTarget::SetPenColor(COLORREF color) {
  if (color == FX->PenColor) return;
  XSetForeground(TXDisplay::Instance().Dpy(), FX->Gc, TXDisplay::Instance().PixelOf(ColorToRGB(color)));
  FX->PenColor = color;
}

void TWindowTarget::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  FX->Last.Valid = false;  // the line may cross what the copy put there
  XDrawLine(TXDisplay::Instance().Dpy(), FX->Drawable, FX->Gc, x1, y1, x2, y2);
}
