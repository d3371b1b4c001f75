/*
 * Draws for one control into its window: the core GC for rectangles and lines, Xft for text and
 * Render for blended images, with every coordinate moved from control to window coordinates by
 * OriginX/OriginY. The GC is shared, so each method sets its own foreground. Text and Image rely
 * on their targets staying clipped to Area between calls.
 */
#include "platform/x11/paint.h"

#include <algorithm>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/text.h"

void TPaintContext::FillRect(const TRect& rect, TColor color) const {
  // An empty rect returns before a zero or negative size reaches the unsigned casts below.
  if (rect.IsEmpty()) return;
  Display* display = TXDisplay::Instance().Dpy();
  XSetForeground(display, Gc, TXDisplay::Instance().PixelOf(ColorToRGB(color)));
  XFillRectangle(display, Target, Gc, OriginX + rect.Left, OriginY + rect.Top,
                 static_cast<unsigned>(rect.Width()), static_cast<unsigned>(rect.Height()));
}

void TPaintContext::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor color) const {
  Display* display = TXDisplay::Instance().Dpy();
  XSetForeground(display, Gc, TXDisplay::Instance().PixelOf(ColorToRGB(color)));
  XDrawLine(display, Target, Gc, OriginX + x1, OriginY + y1, OriginX + x2, OriginY + y2);
}

void TPaintContext::Lines(std::initializer_list<std::array<int32_t, 4>> lines, TColor color) const {
  Display* display = TXDisplay::Instance().Dpy();
  XSetForeground(display, Gc, TXDisplay::Instance().PixelOf(ColorToRGB(color)));
  std::vector<XSegment> segments;
  segments.reserve(lines.size());
  for (const auto& [x1, y1, x2, y2] : lines) {
    // XSegment holds shorts, so each end point is narrowed after the origin is added.
    segments.push_back(XSegment{static_cast<short>(OriginX + x1), static_cast<short>(OriginY + y1),
                                static_cast<short>(OriginX + x2), static_cast<short>(OriginY + y2)});
  }
  XDrawSegments(display, Target, Gc, segments.data(), static_cast<int>(segments.size()));
}

// The two colours' lines do not meet, so drawing each colour at once gives the same pixels.
void TPaintContext::Frame(const TRect& r, TColor topLeft, TColor bottomRight) const {
  if (r.IsEmpty()) return;
  // For {0,0,10,10}: topLeft draws x 0..8 along y 0 and y 0..8 down x 0; bottomRight draws all of
  // row 9 and column 9, so the corners (9,0) and (0,9) come out dark.
  Lines({{r.Left, r.Top, r.Right - 2, r.Top}, {r.Left, r.Top, r.Left, r.Bottom - 2}}, topLeft);
  Lines({{r.Left, r.Bottom - 1, r.Right - 1, r.Bottom - 1}, {r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1}},
        bottomRight);
}

void TPaintContext::Text(int32_t x, int32_t y, TColor color, const std::string& text, const TRect& clip) const {
  // clip comes in control coordinates; moved by the origin and cut to Area, r is in window
  // coordinates like Area.
  const TRect r{std::max(OriginX + clip.Left, Area.Left), std::max(OriginY + clip.Top, Area.Top),
                std::min(OriginX + clip.Right, Area.Right), std::min(OriginY + clip.Bottom, Area.Bottom)};
  if (r.IsEmpty() || text.empty()) return;
  const TXText& font = TXText::Default();
  if (r == Area) {
    // Clipped as the paint is already (a status panel's new text, up to 100 times a second).
    font.Draw(Draw, OriginX + x, OriginY + y + font.Ascent(), ColorToRGB(color), text);
    return;
  }
  XRectangle rect{static_cast<short>(r.Left), static_cast<short>(r.Top),
                  static_cast<unsigned short>(r.Width()), static_cast<unsigned short>(r.Height())};
  // The narrowed clip lasts only for this draw; restoring Area afterwards is what lets the r ==
  // Area shortcut assume Draw is already clipped to it.
  XftDrawSetClipRectangles(Draw, 0, 0, &rect, 1);
  font.Draw(Draw, OriginX + x, OriginY + y + font.Ascent(), ColorToRGB(color), text);
  // Back to the paint's own area.
  XRectangle area{static_cast<short>(Area.Left), static_cast<short>(Area.Top),
                  static_cast<unsigned short>(Area.Width()), static_cast<unsigned short>(Area.Height())};
  XftDrawSetClipRectangles(Draw, 0, 0, &area, 1);
}

void TPaintContext::Image(Picture source, int32_t sourceX, int32_t sourceY, int32_t width,
                          int32_t height, int32_t x, int32_t y) const {
  if (width <= 0 || height <= 0) return;
  Display* display = TXDisplay::Instance().Dpy();
  // FPictClipped is mutable so a const draw can record that Pict's clip is set; later images reuse
  // that clip.
  if (!FPictClipped) {
    XRectangle area{static_cast<short>(Area.Left), static_cast<short>(Area.Top),
                    static_cast<unsigned short>(Area.Width()), static_cast<unsigned short>(Area.Height())};
    XRenderSetPictureClipRectangles(display, Pict, 0, 0, &area, 1);
    FPictClipped = true;
  }
  // PictOpOver blends the source's alpha over the window's pixels; no mask picture is used.
  XRenderComposite(display, PictOpOver, source, None, Pict, sourceX, sourceY, 0, 0,
                   OriginX + x, OriginY + y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}
