#pragma once
// An image of 24-bit pixels in 32-bit words (0x00RRGGBB) in a segment of memory shared with the
// X server (MIT-SHM): the server reads or writes it in place, without the pixels going through
// the connection. Only where the server's words are the program's: same machine, same byte
// order, the standard red, green and blue masks.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

// A 0x00RRGGBB word as a colour, 0x00BBGGRR.
inline COLORREF ColorOfWord(uint32_t pixel) { return ((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF); }

class TShmImage {
 public:
  // True when such an image works with this server (asked once) and visual.
  static bool Usable(Visual* visual);

  TShmImage() = default;
  ~TShmImage();
  TShmImage(const TShmImage&) = delete;
  TShmImage& operator=(const TShmImage&) = delete;

  // An image of width x height over the segment, grown when it is too small; false (and no
  // image) when the server refuses the segment.
  bool Reserve(Visual* visual, int32_t width, int32_t height);
  XImage* Image() const { return FImage; }
  uint32_t* Pixels() const { return reinterpret_cast<uint32_t*>(FInfo.shmaddr); }
  const XShmSegmentInfo& Segment() const { return FInfo; }

  // A request that hands the server the segment (XShmPutImage): the program must not write it
  // until the server has done with it.
  void Lent(unsigned long serial);
  // Waits (one round trip at most) until the server has done with the segment.
  void WaitForServer();
  // A reply has come that the server sent after every request made so far: whatever it was
  // lent is done with. For replies read past Xlib (through XCB), whose count it does not keep.
  static void ServerCaughtUp();

 private:
  void Release();
  XShmSegmentInfo FInfo{};
  size_t FBytes = 0;
  XImage* FImage = nullptr;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  unsigned long FLentUntil = 0;
  uint64_t FLentAt = 0;  // the catch-ups before the lending
};
