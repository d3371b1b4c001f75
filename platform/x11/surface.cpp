/*
 * Carries out TSurface's drawing: each method adds FOriginX/FOriginY to control coordinates and
 * sends one X request to FTargets, using the core GC for rectangles, lines, discs and thick lines,
 * Xft for text and Render for ARGB images. The GC is shared, so every method sets its foreground,
 * and ThickLine puts back the line attributes it changes. Text and Image rely on their targets
 * staying clipped to FArea: Text restores that clip after narrowing it, and Image sets the Render
 * picture's clip once, on the first image.
 */
#include "platform/x11/surface.h"

#include <algorithm>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/image.h"
#include "platform/x11/surface_targets.h"
#include "platform/x11/text.h"

namespace {

// XRectangle holds shorts and unsigned shorts, so every clip in this file is narrowed here.
XRectangle ToXRectangle(const TRect& r) {
  return XRectangle{static_cast<short>(r.Left), static_cast<short>(r.Top), static_cast<unsigned short>(r.Width()),
                    static_cast<unsigned short>(r.Height())};
}

}  // namespace

void TSurface::FillRect(const TRect& rect, TColor color) const {
  // An empty rect returns before a zero or negative size reaches the unsigned casts.
  if (rect.IsEmpty()) return;
  Display* display = TXDisplay::Instance().Dpy();
  XSetForeground(display, FTargets.Gc, TXDisplay::Instance().PixelOf(ColorToRGB(color)));
  XFillRectangle(display, FTargets.Target, FTargets.Gc, FOriginX + rect.Left, FOriginY + rect.Top,
                 static_cast<unsigned>(rect.Width()), static_cast<unsigned>(rect.Height()));
}

void TSurface::Lines(std::span<const TLine> lines, TColor color) const {
  Display* display = TXDisplay::Instance().Dpy();
  XSetForeground(display, FTargets.Gc, TXDisplay::Instance().PixelOf(ColorToRGB(color)));
  std::vector<XSegment> segments;
  segments.reserve(lines.size());
  for (const auto& [x1, y1, x2, y2] : lines) {
    segments.push_back(XSegment{static_cast<short>(FOriginX + x1), static_cast<short>(FOriginY + y1),
                                static_cast<short>(FOriginX + x2), static_cast<short>(FOriginY + y2)});
  }
  XDrawSegments(display, FTargets.Target, FTargets.Gc, segments.data(), static_cast<int>(segments.size()));
}

// The two colours' lines do not meet, so drawing each colour at once gives the same pixels.
void TSurface::Frame(const TRect& r, TColor topLeft, TColor bottomRight) const {
  if (r.IsEmpty()) return;
  // For {0,0,10,10}: topLeft covers x 0..8 at y 0 and y 0..8 at x 0; bottomRight covers all of row
  // 9 and column 9, corners included.
  Lines({{r.Left, r.Top, r.Right - 2, r.Top}, {r.Left, r.Top, r.Left, r.Bottom - 2}}, topLeft);
  Lines({{r.Left, r.Bottom - 1, r.Right - 1, r.Bottom - 1}, {r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1}},
        bottomRight);
}

void TSurface::Text(int32_t x, int32_t y, TColor color, const std::string& text, const TRect& clip) const {
  // clip comes in control coordinates; moved by the origin and passed with FArea to IntersectRect,
  // r is in window coordinates.
  const TRect r = IntersectRect(TRect{FOriginX + clip.Left, FOriginY + clip.Top, FOriginX + clip.Right,
                                      FOriginY + clip.Bottom},
                                FArea);
  if (r.IsEmpty() || text.empty()) return;
  const TXText& font = TXText::Default();
  if (r == FArea) {
    // Clipped as the paint is already (a status panel's new text, up to 100 times a second).
    font.Draw(FTargets.Draw, FOriginX + x, FOriginY + y + font.Ascent(), ColorToRGB(color), text);
    return;
  }
  XRectangle rect = ToXRectangle(r);
  // The narrowed clip lasts only for this draw; restoring FArea afterwards is what lets the r ==
  // FArea shortcut skip setting any clip.
  XftDrawSetClipRectangles(FTargets.Draw, 0, 0, &rect, 1);
  font.Draw(FTargets.Draw, FOriginX + x, FOriginY + y + font.Ascent(), ColorToRGB(color), text);
  // Back to the paint's own area.
  XRectangle area = ToXRectangle(FArea);
  XftDrawSetClipRectangles(FTargets.Draw, 0, 0, &area, 1);
}

void TSurface::Image(const TArgbImage& image, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
                     int32_t x, int32_t y) const {
  if (width <= 0 || height <= 0) return;
  Display* display = TXDisplay::Instance().Dpy();
  // Set at most once per surface; FPictClipped is mutable so a const draw can record it.
  if (!FPictClipped) {
    XRectangle area = ToXRectangle(FArea);
    XRenderSetPictureClipRectangles(display, FTargets.Pict, 0, 0, &area, 1);
    FPictClipped = true;
  }
  XRenderComposite(display, PictOpOver, image.Picture(), None, FTargets.Pict, sourceX, sourceY, 0, 0,
                   FOriginX + x, FOriginY + y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

void TSurface::FillEllipse(const TRect& rect, TColor color) const {
  if (rect.IsEmpty()) return;
  Display* display = TXDisplay::Instance().Dpy();
  XSetForeground(display, FTargets.Gc, TXDisplay::Instance().PixelOf(ColorToRGB(color)));
  // Arc angles are in 64ths of a degree, so 360 * 64 fills the whole ellipse.
  XFillArc(display, FTargets.Target, FTargets.Gc, FOriginX + rect.Left, FOriginY + rect.Top,
           static_cast<unsigned>(rect.Width()), static_cast<unsigned>(rect.Height()), 0, 360 * 64);
}

void TSurface::ThickLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width, TColor color) const {
  Display* display = TXDisplay::Instance().Dpy();
  XSetForeground(display, FTargets.Gc, TXDisplay::Instance().PixelOf(ColorToRGB(color)));
  // Round caps and joins give the line rounded ends at the given width; width 0, CapButt and
  // JoinMiter, restored below, are a new GC's defaults.
  XSetLineAttributes(display, FTargets.Gc, static_cast<unsigned>(width), LineSolid, CapRound, JoinRound);
  XDrawLine(display, FTargets.Target, FTargets.Gc, FOriginX + x1, FOriginY + y1, FOriginX + x2, FOriginY + y2);
  // Every other paint draws thin lines.
  XSetLineAttributes(display, FTargets.Gc, 0, LineSolid, CapButt, JoinMiter);
}
