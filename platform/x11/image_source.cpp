#include "platform/x11/image_source.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/exception.h"
#include "platform/x11/display.h"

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

// Pixels of depth 24 travel as 32-bit words on this server: what the shared segment holds.
bool ThirtyTwoBitPixels(Display* display) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  bool found = false;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == ImageDepth) found = formats[i].bits_per_pixel == 32;
  }
  if (formats != nullptr) XFree(formats);
  return found;
}

}  // namespace

struct TImageSource::TImpl {
  int32_t Width = 0;
  int32_t Height = 0;
  Pixmap Pix = 0;
  GC Gc = nullptr;
  Visual* Vis = nullptr;
  // Shared memory: the segment the server reads the pixels from, and the image over it.
  XShmSegmentInfo Shm{};
  XImage* ShmImage = nullptr;
  // The last XShmPutImage's request: the segment is the server's until it has been processed.
  unsigned long PutSerial = 0;
  std::vector<uint32_t> Pixels;  // without shared memory

  bool AttachShm(Display* display) {
    const size_t bytes = size_t(Width) * size_t(Height) * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    Shm.shmid = id;
    Shm.shmaddr = static_cast<char*>(address);
    Shm.readOnly = True;
    bool attached = false;
    {
      // A server on another machine, or in another IPC namespace, refuses the segment.
      TXErrorTrap trap;
      attached = XShmAttach(display, &Shm) && !trap.Failed();
    }
    // Marked for removal now that both sides hold it: it goes when the last one lets go, even
    // if the process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (attached) {
      ShmImage = XShmCreateImage(display, Vis, ImageDepth, ZPixmap, Shm.shmaddr, &Shm, static_cast<unsigned>(Width),
                                 static_cast<unsigned>(Height));
      if (ShmImage != nullptr && ShmImage->bytes_per_line == Width * 4) return true;
      if (ShmImage != nullptr) XDestroyImage(ShmImage);
      ShmImage = nullptr;
      XShmDetach(display, &Shm);
    }
    shmdt(Shm.shmaddr);
    Shm = XShmSegmentInfo{};
    return false;
  }

  // Waits until the server has read the segment the last Put handed it.
  void WaitForServer(Display* display) {
    if (PutSerial != 0 && LastKnownRequestProcessed(display) < PutSerial) XSync(display, False);
    PutSerial = 0;
  }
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
  const bool shmUsable = sharedMemory && impl->Vis != nullptr && XShmQueryExtension(display) && ImageByteOrder(display) == HostByteOrder &&
                         ThirtyTwoBitPixels(display);
  if (!shmUsable || !impl->AttachShm(display)) impl->Pixels.resize(size_t(width) * size_t(height));
  return std::unique_ptr<TImageSource>(new TImageSource(picture, std::move(impl)));
}

TImageSource::TImageSource(unsigned long picture, std::unique_ptr<TImpl> impl)
    : TCopySource(picture), FImpl(std::move(impl)) {}

TImageSource::~TImageSource() {
  const bool open = TXDisplay::IsOpen();
  Display* display = open ? TXDisplay::Instance().Dpy() : nullptr;
  if (FImpl->ShmImage != nullptr) {
    if (open) XShmDetach(display, &FImpl->Shm);
    FImpl->ShmImage->data = nullptr;  // the segment is not Xlib's to free
    XDestroyImage(FImpl->ShmImage);
    shmdt(FImpl->Shm.shmaddr);
  }
  if (open) {
    XFreeGC(display, FImpl->Gc);
    XFreePixmap(display, FImpl->Pix);  // the picture (freed with the base) keeps what it needs
  }
}

int32_t TImageSource::Width() const { return FImpl->Width; }

int32_t TImageSource::Height() const { return FImpl->Height; }

bool TImageSource::SharedMemory() const { return FImpl->ShmImage != nullptr; }

uint32_t* TImageSource::Buffer(int32_t& stride) {
  stride = FImpl->Width;
  if (FImpl->ShmImage == nullptr) return FImpl->Pixels.data();
  FImpl->WaitForServer(TXDisplay::Instance().Dpy());
  return reinterpret_cast<uint32_t*>(FImpl->Shm.shmaddr);
}

void TImageSource::Put(const uint32_t* bgrx, int32_t stride, int32_t width, int32_t height) {
  TImpl& impl = *FImpl;
  width = std::min(width, impl.Width);
  height = std::min(height, impl.Height);
  if (bgrx == nullptr || width <= 0 || height <= 0 || stride < width) return;
  Display* display = TXDisplay::Instance().Dpy();
  if (impl.ShmImage != nullptr) {
    auto* segment = reinterpret_cast<uint32_t*>(impl.Shm.shmaddr);
    if (bgrx != segment) {
      impl.WaitForServer(display);
      for (int32_t y = 0; y < height; ++y) {
        std::memcpy(segment + size_t(y) * size_t(impl.Width), bgrx + size_t(y) * size_t(stride), size_t(width) * 4);
      }
    } else if (stride != impl.Width) {
      return;  // not the layout Buffer() handed out
    }
    impl.PutSerial = NextRequest(display);
    XShmPutImage(display, impl.Pix, impl.Gc, impl.ShmImage, 0, 0, 0, 0, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), False);
    return;
  }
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
