#include "platform/forms/bitmap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/xpm.h>
#include <X11/extensions/Xrender.h>

#include <strings.h>

#include <bit>
#include <cstring>
#include <map>

#include "platform/base/exception.h"
#include "platform/x11/display.h"
#include "platform/x11/resources.h"

namespace {

std::map<std::string, const char* const*>& Registry() {
  static std::map<std::string, const char* const*> registry;
  return registry;
}

// An XPM colour as 0xAARRGGBB; "None" is transparent.
bool ParseColor(const char* text, uint32_t& argb) {
  if (text == nullptr) return false;
  if (strcasecmp(text, "None") == 0) {
    argb = 0;
    return true;
  }
  if (text[0] == '#' && std::strlen(text) == 7) {
    argb = 0xFF000000u | static_cast<uint32_t>(std::strtoul(text + 1, nullptr, 16));
    return true;
  }
  // A colour name: ask the server's colour database, as libXpm itself would.
  XColor exact{}, screen{};
  TXDisplay& x = TXDisplay::Instance();
  if (!XLookupColor(x.Dpy(), x.DefaultColormap(), text, &exact, &screen)) return false;
  argb = 0xFF000000u | (exact.red >> 8) << 16 | (exact.green >> 8) << 8 | (exact.blue >> 8);
  return true;
}

}  // namespace

struct TBitmapX {
  TXPixmap Pixmap;
  TXPicture Pict;
};

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::RegisterXpm(const std::string& name, const char* const* xpm) { Registry()[name] = xpm; }

bool TBitmap::IsRegistered(const std::string& name) { return Registry().count(name) != 0; }

void TBitmap::LoadFromName(const std::string& name) {
  auto found = Registry().find(name);
  if (found == Registry().end()) throw Exception("unknown image '" + name + "'");
  XpmImage image{};
  // libXpm takes char** but does not write through it.
  if (XpmCreateXpmImageFromData(const_cast<char**>(found->second), &image, nullptr) != XpmSuccess) {
    throw Exception("image '" + name + "' cannot be read");
  }
  std::vector<uint32_t> palette(image.ncolors);
  bool ok = true;
  for (unsigned int i = 0; i < image.ncolors && ok; ++i) {
    const XpmColor& color = image.colorTable[i];
    ok = ParseColor(color.c_color != nullptr ? color.c_color : color.m_color, palette[i]);
  }
  if (ok) {
    FPixels.resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < FPixels.size() && ok; ++i) {
      const unsigned int index = image.data[i];
      ok = index < image.ncolors;
      if (ok) FPixels[i] = palette[index];
    }
  }
  FWidth = ok ? static_cast<int32_t>(image.width) : 0;
  FHeight = ok ? static_cast<int32_t>(image.height) : 0;
  XpmFreeXpmImage(&image);
  if (!ok) {
    FPixels.clear();
    throw Exception("image '" + name + "' has a colour that cannot be read");
  }
  FName = name;
  FX.reset();
}

void TBitmap::MakeTransparent(uint32_t rgb) {
  for (uint32_t& pixel : FPixels) {
    if ((pixel & 0x00FFFFFF) == (rgb & 0x00FFFFFF)) pixel = 0;
  }
  FX.reset();
}

unsigned long TBitmap::Picture() const {
  if (FX) return FX->Pict.Get();
  if (Empty()) return 0;
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  FX = std::make_unique<TBitmapX>();
  FX->Pixmap.Reset(XCreatePixmap(display, x.Root(), static_cast<unsigned>(FWidth), static_cast<unsigned>(FHeight), 32));
  // Render wants premultiplied alpha; our pixels are either opaque or fully transparent.
  std::vector<uint32_t> premultiplied(FPixels);
  for (uint32_t& pixel : premultiplied) {
    if ((pixel >> 24) == 0) pixel = 0;
  }
  XImage* image = XCreateImage(display, nullptr, 32, ZPixmap, 0, reinterpret_cast<char*>(premultiplied.data()),
                               static_cast<unsigned>(FWidth), static_cast<unsigned>(FHeight), 32, 0);
  image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;  // host order
  GC gc = XCreateGC(display, FX->Pixmap.Get(), 0, nullptr);
  XPutImage(display, FX->Pixmap.Get(), gc, image, 0, 0, 0, 0, static_cast<unsigned>(FWidth), static_cast<unsigned>(FHeight));
  XFreeGC(display, gc);
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  FX->Pict.Reset(XRenderCreatePicture(display, FX->Pixmap.Get(), XRenderFindStandardFormat(display, PictStandardARGB32), 0, nullptr));
  return FX->Pict.Get();
}
