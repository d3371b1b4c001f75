#include "platform/x11/text.h"

#include <map>
#include <memory>

#include "platform/base/exception.h"
#include "platform/x11/font.h"

namespace {
// "MS Sans Serif" where it is installed; otherwise narrow faces, so "-1280;1023" fits 60 pixels.
constexpr const char* UiFontFaces = "MS Sans Serif,Nimbus Sans Narrow,DejaVu Sans Condensed,DejaVu Sans,sans-serif";

int32_t GTextPixelSize = DefaultTextPixelSize;

// The fonts of a connection, one a size, closed before the connection closes and opened again
// for a later one. Xft keeps a closed font for reuse and frees it only from its hook in
// XCloseDisplay; the requests that sends make Xlib wait for the server once more after the
// extensions have let go of the connection, and a Damage event read then hangs libXdamage.
// So Xft is told to keep no closed font, and the fonts go at once.
struct TDefaultTexts {
  std::map<int32_t, std::unique_ptr<TXText>> Texts;
  bool Registered = false;

  void Release() {
    Registered = false;
    if (Texts.empty()) return;
    XftDefaultSet(TXDisplay::Instance().Dpy(), FcPatternBuild(nullptr, XFT_MAX_UNREF_FONTS, FcTypeInteger, 0, nullptr));
    Texts.clear();
  }
  // At exit the connection stays open (the process's end closes it): the fonts go back to Xft.
  ~TDefaultTexts() {
    if (TXDisplay::IsOpen()) Texts.clear();
  }
};

TDefaultTexts GDefault;

}  // namespace

// Each size is opened once and kept: a desktop that changes its scale back and forth reuses them.
TXText& TXText::Default() {
  std::unique_ptr<TXText>& text = GDefault.Texts[GTextPixelSize];
  if (!text) {
    text.reset(new TXText(std::string(UiFontFaces) + ":pixelsize=" + std::to_string(GTextPixelSize)));
    if (!GDefault.Registered) {
      TXDisplay::Instance().AtClose([] { GDefault.Release(); });
      GDefault.Registered = true;
    }
  }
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
