#include "platform/x11/text.h"

#include "platform/x11/font.h"

#include <map>
#include <memory>

#include "platform/base/exception.h"

namespace {
// "MS Sans Serif" where it is installed; otherwise narrow faces, so "-1280;1023" fits 60 pixels.
constexpr const char* UiFontFaces = "MS Sans Serif,Nimbus Sans Narrow,DejaVu Sans Condensed,DejaVu Sans,sans-serif";

int32_t GTextPixelSize = DefaultTextPixelSize;
}  // namespace

// Each size is opened once and kept: a desktop that changes its scale back and forth reuses them.
TXText& TXText::Default() {
  static std::map<int32_t, std::unique_ptr<TXText>> fonts;
  std::unique_ptr<TXText>& text = fonts[GTextPixelSize];
  if (!text) text.reset(new TXText(std::string(UiFontFaces) + ":pixelsize=" + std::to_string(GTextPixelSize)));
  return *text;
}

TXText::TXText(const std::string& pattern) {
  TXDisplay& x = TXDisplay::Instance();
  FFont.Reset(XftFontOpenName(x.Dpy(), x.ScreenNumber(), pattern.c_str()));
  if (!FFont) throw Exception("cannot open a font for the user interface");
}

int TXText::Width(const std::string& text) const {
  XGlyphInfo extents{};
  XftTextExtentsUtf8(TXDisplay::Instance().Dpy(), FFont.Get(),
                     reinterpret_cast<const FcChar8*>(text.data()), static_cast<int>(text.size()), &extents);
  return extents.xOff;
}

int TXText::Ascent() const { return FFont.Get()->ascent; }

int TXText::Height() const { return FFont.Get()->ascent + FFont.Get()->descent; }

void TXText::Draw(XftDraw* draw, int x, int y, uint32_t bgr, const std::string& text) const {
  XftColor color{};
  color.color.red = static_cast<unsigned short>((bgr & 0xFF) * 257);
  color.color.green = static_cast<unsigned short>(((bgr >> 8) & 0xFF) * 257);
  color.color.blue = static_cast<unsigned short>(((bgr >> 16) & 0xFF) * 257);
  color.color.alpha = 0xFFFF;
  color.pixel = TXDisplay::Instance().PixelOf(bgr);
  XftDrawStringUtf8(draw, &color, FFont.Get(), x, y, reinterpret_cast<const FcChar8*>(text.data()),
                    static_cast<int>(text.size()));
}

int32_t TextWidth(const std::string& text) { return TXText::Default().Width(text); }

int32_t TextHeight() { return TXText::Default().Height(); }

int32_t TextAscent() { return TXText::Default().Ascent(); }

int32_t TextPixelSize() { return GTextPixelSize; }

void SetTextPixelSize(int32_t pixels) {
  if (pixels > 0) GTextPixelSize = pixels;
}
