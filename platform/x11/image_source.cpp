#include "platform/x11/image_source.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <optional>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/exception.h"
#include "platform/x11/display.h"
#include "platform/x11/shm_image.h"

namespace {

constexpr int ImageDepth = 24;
constexpr int HostByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

// The visual that describes 24-bit pixels to Xlib (its masks only; a pixmap has no visual).
Visual* DepthVisual(TXDisplay& x) {
  if (x.Depth() == ImageDepth) return x.DefaultVisual();
  XVisualInfo info{};
  if (XMatchVisualInfo(x.Dpy(), x.ScreenNumber(), ImageDepth, TrueColor, &info)) return info.visual;
  return nullptr;
}

}  // namespace

struct TImageSource::TImpl {
  int32_t Width = 0;
  int32_t Height = 0;
  Pixmap Pix = 0;
  GC Gc = nullptr;
  Visual* Vis = nullptr;
  // Shared memory: the segment the server reads the pixels from.
  std::optional<TShmImage> Shm;
  std::vector<uint32_t> Pixels;  // without shared memory
  // The picture shows what the program holds (the segment, or Pixels): the last Put came from
  // there.
  bool Held = false;

  const uint32_t* HeldPixels() const { return Shm ? Shm->Pixels() : Pixels.data(); }
};

std::unique_ptr<TImageSource> TImageSource::Create(int32_t width, int32_t height, bool sharedMemory) {
  TXDisplay& x = TXDisplay::Instance();
  Display* display = x.Dpy();
  const auto fail = [&](const char* what) {
    return EOutOfResources(std::string("cannot make a ") + std::to_string(width) + "x" + std::to_string(height) +
                           " picture of the screen: " + what);
  };
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) throw fail("no such size");
  XRenderPictFormat* format = XRenderFindStandardFormat(display, PictStandardRGB24);
  if (format == nullptr) throw fail("the server has no 24-bit Render format");

  auto impl = std::make_unique<TImpl>();
  impl->Width = width;
  impl->Height = height;
  impl->Vis = DepthVisual(x);
  ::Picture picture = 0;
  {
    TXErrorTrap trap;
    impl->Pix = XCreatePixmap(display, x.Root(), static_cast<unsigned>(width), static_cast<unsigned>(height), ImageDepth);
    XGCValues values{};
    values.graphics_exposures = False;
    impl->Gc = XCreateGC(display, impl->Pix, GCGraphicsExposures, &values);
    picture = XRenderCreatePicture(display, impl->Pix, format, 0, nullptr);
    XRenderSetPictureFilter(display, picture, FilterNearest, nullptr, 0);
    if (trap.Failed()) {
      XRenderFreePicture(display, picture);
      XFreeGC(display, impl->Gc);
      XFreePixmap(display, impl->Pix);
      throw fail("the server refused it");
    }
  }
  // The server reads the segment as its own words: only when both sides agree on them.
  if (sharedMemory && TShmImage::Usable(impl->Vis)) {
    impl->Shm.emplace();
    if (!impl->Shm->Reserve(impl->Vis, width, height)) impl->Shm.reset();
  }
  if (!impl->Shm) impl->Pixels.resize(size_t(width) * size_t(height));
  return std::unique_ptr<TImageSource>(new TImageSource(picture, std::move(impl)));
}

TImageSource::TImageSource(unsigned long picture, std::unique_ptr<TImpl> impl)
    : TCopySource(picture), FImpl(std::move(impl)) {}

TImageSource::~TImageSource() {
  FImpl->Shm.reset();
  if (TXDisplay::IsOpen()) {
    Display* display = TXDisplay::Instance().Dpy();
    XFreeGC(display, FImpl->Gc);
    XFreePixmap(display, FImpl->Pix);  // the picture (freed with the base) keeps what it needs
  }
}

int32_t TImageSource::Width() const { return FImpl->Width; }

int32_t TImageSource::Height() const { return FImpl->Height; }

bool TImageSource::SharedMemory() const { return FImpl->Shm.has_value(); }

uint32_t* TImageSource::Buffer(int32_t& stride) {
  stride = FImpl->Width;
  FImpl->Held = false;  // filled from here on, shown only at the next Put
  if (!FImpl->Shm) return FImpl->Pixels.data();
  FImpl->Shm->WaitForServer();
  return FImpl->Shm->Pixels();
}

bool TImageSource::PictureIsHeld() const { return FImpl->Held; }

const uint32_t* TImageSource::ShownPixels() const { return FImpl->Held ? FImpl->HeldPixels() : nullptr; }

// Outside the picture the copy shows black.
bool TImageSource::HeldColor(int32_t x, int32_t y, COLORREF& color) const {
  if (!FImpl->Held) return false;
  const int32_t column = x - Origin().x, row = y - Origin().y;
  const bool inside = column >= 0 && column < FImpl->Width && row >= 0 && row < FImpl->Height;
  color = inside ? ColorOfWord(FImpl->HeldPixels()[size_t(row) * size_t(FImpl->Width) + size_t(column)]) : clBlack;
  return true;
}

void TImageSource::Put(const uint32_t* bgrx, int32_t stride, int32_t width, int32_t height) {
  TImpl& impl = *FImpl;
  width = std::min(width, impl.Width);
  height = std::min(height, impl.Height);
  if (bgrx == nullptr || width <= 0 || height <= 0 || stride < width) return;
  Display* display = TXDisplay::Instance().Dpy();
  if (impl.Shm) {
    uint32_t* segment = impl.Shm->Pixels();
    if (bgrx != segment) {
      impl.Shm->WaitForServer();
      for (int32_t y = 0; y < height; ++y) {
        std::memcpy(segment + size_t(y) * size_t(impl.Width), bgrx + size_t(y) * size_t(stride), size_t(width) * 4);
      }
    } else if (stride != impl.Width) {
      return;  // not the layout Buffer() handed out
    }
    // A part put leaves the rest as it was: held only when all of it is.
    impl.Held = width == impl.Width && height == impl.Height;
    impl.Shm->Lent(NextRequest(display));
    XShmPutImage(display, impl.Pix, impl.Gc, impl.Shm->Image(), 0, 0, 0, 0, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), False);
    return;
  }
  impl.Held = bgrx == impl.Pixels.data() && width == impl.Width && height == impl.Height;
  // Xlib copies the pixels into its request buffer before it returns (and splits what is too
  // big for one request), so the image can lie over the caller's memory.
  XImage* image = XCreateImage(display, impl.Vis, ImageDepth, ZPixmap, 0,
                               const_cast<char*>(reinterpret_cast<const char*>(bgrx)), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, stride * 4);
  if (image == nullptr) return;
  image->byte_order = HostByteOrder;
  XPutImage(display, impl.Pix, impl.Gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  image->data = nullptr;
  XDestroyImage(image);
}
