/*
 * Decodes XPM data into 0xAARRGGBB pixels and sends such pixels to the server as a Render picture.
 * DecodeXpm lets libXpm parse the data and resolves each palette entry through ParseColor. It then
 * maps every pixel index through that palette. TArgbImage premultiplies the pixels, writes them
 * into a 32-bit pixmap and wraps that pixmap in an ARGB32 picture.
 */
#include "platform/x11/image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <X11/xpm.h>
#include <strings.h>

#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/x11/display.h"
#include "platform/x11/resources.h"

namespace {

// An XPM colour as 0xAARRGGBB; "None" is transparent.
bool ParseColor(const char* text, uint32_t& argb) {
  if (text == nullptr) return false;
  if (strcasecmp(text, "None") == 0) {
    argb = 0;
    return true;
  }
  // Only the six-digit form is read here: "#FF8000" gives 0xFFFF8000. Other '#' forms go to the
  // server lookup below.
  if (text[0] == '#' && std::strlen(text) == 7) {
    argb = 0xFF000000u | static_cast<uint32_t>(std::strtoul(text + 1, nullptr, 16));
    return true;
  }
  // A colour name: ask the server's colour database, as libXpm itself would.
  XColor exact{}, screen{};
  TXDisplay& x = TXDisplay::Instance();
  if (!XLookupColor(x.Dpy(), x.DefaultColormap(), text, &exact, &screen)) return false;
  // XColor channels are 16-bit; keeping the high byte maps 0xFFFF to 0xFF.
  argb = 0xFF000000u | (exact.red >> 8) << 16 | (exact.green >> 8) << 8 | (exact.blue >> 8);
  return true;
}

}  // namespace

// On any failure, width and height are 0 and argb is empty.
TXpmResult DecodeXpm(const char* const* data, int32_t& width, int32_t& height, std::vector<uint32_t>& argb) {
  width = height = 0;
  argb.clear();
  XpmImage image{};
  // libXpm takes char** but does not write through it.
  if (XpmCreateXpmImageFromData(const_cast<char**>(data), &image, nullptr) != XpmSuccess) {
    return TXpmResult::xrUnreadable;
  }
  std::vector<uint32_t> palette(image.ncolors);
  bool ok = true;
  for (unsigned int i = 0; i < image.ncolors && ok; ++i) {
    const XpmColor& color = image.colorTable[i];
    // The colour key is used first and the monochrome one only when it is absent. An entry with
    // neither fails the whole decode as xrBadColour.
    ok = ParseColor(color.c_color != nullptr ? color.c_color : color.m_color, palette[i]);
  }
  if (ok) {
    argb.resize(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < argb.size() && ok; ++i) {
      const unsigned int index = image.data[i];
      // A pixel index past the palette stops the decode with xrBadColour.
      ok = index < image.ncolors;
      if (ok) argb[i] = palette[index];
    }
  }
  if (ok) {
    width = static_cast<int32_t>(image.width);
    height = static_cast<int32_t>(image.height);
  } else {
    argb.clear();
  }
  XpmFreeXpmImage(&image);
  return ok ? TXpmResult::xrOk : TXpmResult::xrBadColour;
}

struct TArgbImageX {
  TXPixmap Pixmap;
  TXPicture Pict;
};

TArgbImage::TArgbImage(int32_t width, int32_t height, const std::vector<uint32_t>& argb)
    : FX(std::make_unique<TArgbImageX>()) {
  assert(width > 0 && height > 0 && argb.size() == static_cast<size_t>(width) * static_cast<size_t>(height));
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  FX->Pixmap.Reset(XCreatePixmap(display, x.Root(), static_cast<unsigned>(width), static_cast<unsigned>(height), 32));
  // Render wants premultiplied alpha. Pictures brought to another size have edges of partial
  // alpha; the others are opaque or fully transparent.
  std::vector<uint32_t> premultiplied(argb);
  for (uint32_t& pixel : premultiplied) {
    const uint32_t alpha = pixel >> 24;
    if (alpha == 0xFF) continue;
    uint32_t result = alpha << 24;
    // Each channel is scaled by alpha with rounding: channel 0xFF at alpha 0x80 gives
    // (255*128+127)/255 = 128. At alpha 0 every channel becomes 0.
    for (int shift = 0; shift < 24; shift += 8) result |= (((pixel >> shift) & 0xFF) * alpha + 127) / 255 << shift;
    pixel = result;
  }
  XImage* image = XCreateImage(display, nullptr, 32, ZPixmap, 0, reinterpret_cast<char*>(premultiplied.data()),
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  // The words were built with shifts, so they are in host order; the server converts from the
  // order stated here.
  image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;  // host order
  GC gc = XCreateGC(display, FX->Pixmap.Get(), 0, nullptr);
  XPutImage(display, FX->Pixmap.Get(), gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XFreeGC(display, gc);
  // Cleared so that XDestroyImage does not free the vector's memory.
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  FX->Pict.Reset(XRenderCreatePicture(display, FX->Pixmap.Get(),
                                      XRenderFindStandardFormat(display, PictStandardARGB32), 0, nullptr));
}

TArgbImage::~TArgbImage() = default;

// The X id of the ARGB32 picture made in the constructor.
unsigned long TArgbImage::Picture() const { return FX->Pict.Get(); }
