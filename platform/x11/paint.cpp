#include "platform/x11/paint.h"

#include <algorithm>

#include "platform/x11/display.h"
#include "platform/x11/text.h"

void TPaintContext::FillRect(const TRect& rect, TColor color) const {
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

void TPaintContext::Frame(const TRect& r, TColor topLeft, TColor bottomRight) const {
  if (r.IsEmpty()) return;
  Line(r.Left, r.Top, r.Right - 2, r.Top, topLeft);
  Line(r.Left, r.Top, r.Left, r.Bottom - 2, topLeft);
  Line(r.Left, r.Bottom - 1, r.Right - 1, r.Bottom - 1, bottomRight);
  Line(r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1, bottomRight);
}

void TPaintContext::Text(int32_t x, int32_t y, TColor color, const std::string& text, const TRect& clip) const {
  const TRect r{std::max(OriginX + clip.Left, Area.Left), std::max(OriginY + clip.Top, Area.Top),
                std::min(OriginX + clip.Right, Area.Right), std::min(OriginY + clip.Bottom, Area.Bottom)};
  if (r.IsEmpty() || text.empty()) return;
  XRectangle rect{static_cast<short>(r.Left), static_cast<short>(r.Top),
                  static_cast<unsigned short>(r.Width()), static_cast<unsigned short>(r.Height())};
  XftDrawSetClipRectangles(Draw, 0, 0, &rect, 1);
  const TXText& font = TXText::Default();
  font.Draw(Draw, OriginX + x, OriginY + y + font.Ascent(), ColorToRGB(color), text);
  // Back to the paint's own area.
  XRectangle area{static_cast<short>(Area.Left), static_cast<short>(Area.Top),
                  static_cast<unsigned short>(Area.Width()), static_cast<unsigned short>(Area.Height())};
  XftDrawSetClipRectangles(Draw, 0, 0, &area, 1);
}

void TPaintContext::Image(Picture source, int32_t sourceX, int32_t sourceY, int32_t width,
                          int32_t height, int32_t x, int32_t y) const {
  if (width <= 0 || height <= 0) return;
  XRenderComposite(TXDisplay::Instance().Dpy(), PictOpOver, source, None, Pict, sourceX, sourceY, 0, 0,
                   OriginX + x, OriginY + y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}
