#include "platform/x11/shm_image.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>

#include "platform/x11/display.h"

namespace {

constexpr int ImageDepth = 24;
constexpr int HostByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

// Pixels of depth 24 travel as 32-bit words on this server: what the segment holds.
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

uint64_t GCatchUps = 0;

}  // namespace

void TShmImage::ServerCaughtUp() { ++GCatchUps; }

void TShmImage::Lent(unsigned long serial) {
  FLentUntil = serial;
  FLentAt = GCatchUps;
}

bool TShmImage::Usable(Visual* visual) {
  static const bool server = [] {
    Display* display = TXDisplay::Instance().Dpy();
    return XShmQueryExtension(display) && ImageByteOrder(display) == HostByteOrder && ThirtyTwoBitPixels(display);
  }();
  return server && visual != nullptr && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
         visual->blue_mask == 0xFF;
}

TShmImage::~TShmImage() { Release(); }

void TShmImage::Release() {
  if (FImage != nullptr) {
    FImage->data = nullptr;  // the segment is not Xlib's to free
    XDestroyImage(FImage);
    FImage = nullptr;
  }
  if (FInfo.shmaddr == nullptr) return;
  if (TXDisplay::IsOpen()) {
    WaitForServer();
    XShmDetach(TXDisplay::Instance().Dpy(), &FInfo);
  }
  shmdt(FInfo.shmaddr);
  FInfo = XShmSegmentInfo{};
  FBytes = 0;
  FLentUntil = 0;
}

void TShmImage::WaitForServer() {
  Display* display = TXDisplay::Instance().Dpy();
  if (FLentUntil != 0 && FLentAt == GCatchUps && LastKnownRequestProcessed(display) < FLentUntil) XSync(display, False);
  FLentUntil = 0;
}

bool TShmImage::Reserve(Visual* visual, int32_t width, int32_t height) {
  Display* display = TXDisplay::Instance().Dpy();
  const size_t bytes = size_t(width) * size_t(height) * 4;
  if (bytes > FBytes) {
    Release();
    // Some room to grow, so that a window resized a pixel at a time does not make a segment
    // at every step.
    const size_t room = bytes + bytes / 4;
    const int id = shmget(IPC_PRIVATE, room, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    FInfo.shmid = id;
    FInfo.shmaddr = static_cast<char*>(address);
    FInfo.readOnly = False;
    bool attached = false;
    {
      // A server on another machine, or in another IPC namespace, refuses the segment.
      TXErrorTrap trap;
      attached = XShmAttach(display, &FInfo) && !trap.Failed();
    }
    // Marked for removal now that both sides hold it: it goes when the last one lets go, even
    // if the process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(FInfo.shmaddr);
      FInfo = XShmSegmentInfo{};
      return false;
    }
    FBytes = room;
  }
  if (FImage != nullptr && FWidth == width && FHeight == height) return true;
  if (FImage != nullptr) {
    FImage->data = nullptr;
    XDestroyImage(FImage);
  }
  FImage = XShmCreateImage(display, visual, ImageDepth, ZPixmap, FInfo.shmaddr, &FInfo, static_cast<unsigned>(width),
                           static_cast<unsigned>(height));
  if (FImage != nullptr && FImage->bytes_per_line != width * 4) {
    FImage->data = nullptr;
    XDestroyImage(FImage);
    FImage = nullptr;
  }
  FWidth = FImage != nullptr ? width : 0;
  FHeight = FImage != nullptr ? height : 0;
  return FImage != nullptr;
}
