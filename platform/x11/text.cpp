#include "platform/x11/text.h"

#include <memory>

#include "platform/x11/font.h"

#include "platform/base/exception.h"

namespace {
// "MS Sans Serif" where it is installed; otherwise narrow faces, so "-1280;1023" fits 60 pixels.
constexpr const char* UiFontPattern =
    "MS Sans Serif,Nimbus Sans Narrow,DejaVu Sans Condensed,DejaVu Sans,sans-serif:pixelsize=11";

// The one font of a connection, closed before the connection closes, opened again for a later one. Xft keeps a closed font for reuse and frees it only from its hook in
// XCloseDisplay; the requests that sends make Xlib wait for the server once more after the
// extensions have let go of the connection, and a Damage event read then hangs libXdamage.
// So Xft is told to keep no closed font, and the font goes at once.
struct TDefaultText {
  std::unique_ptr<TXText> Text;

  void Release() {
    if (!Text) return;
    XftDefaultSet(TXDisplay::Instance().Dpy(), FcPatternBuild(nullptr, XFT_MAX_UNREF_FONTS, FcTypeInteger, 0, nullptr));
    Text.reset();
  }
  // At exit the connection stays open (the process's end closes it): the font goes back to Xft.
  ~TDefaultText() {
    if (TXDisplay::IsOpen()) Text.reset();
  }
};

TDefaultText GDefault;

}  // namespace

TXText& TXText::Default() {
  if (!GDefault.Text) {
    GDefault.Text.reset(new TXText(UiFontPattern));
    TXDisplay::Instance().AtClose([] { GDefault.Release(); });
  }
  return *GDefault.Text;
}

TXText::TXText(const char* pattern) {
  TXDisplay& x = TXDisplay::Instance();
  FFont.Reset(XftFontOpenName(x.Dpy(), x.ScreenNumber(), pattern));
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
