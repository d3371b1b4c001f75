#pragma once
// The screen-to-window copy: nearest-neighbour scaling through Render, exact per pixel (see
// copy.cpp for the band plan). X-free: sources and targets are opaque here.
#include <cstdint>
#include <memory>

#include "platform/base/types.h"

// Something the copy reads from: a Render picture with nearest filtering, whose pixel (0, 0)
// lies at Origin() on the screen. Outside its drawable the copy shows black.
class TCopySource {
 public:
  virtual ~TCopySource();
  TCopySource(const TCopySource&) = delete;
  TCopySource& operator=(const TCopySource&) = delete;

  POINT Origin() const { return FOrigin; }
  void SetOrigin(POINT origin) { FOrigin = origin; }
  // The Render picture (an X Picture id); platform/x11 only.
  unsigned long Picture() const { return FPicture; }

  // Pixels the program holds itself, 0x00RRGGBB words: those of held (screen coordinates, within
  // area), rows stride words apart, taken now where the source can take them; outside held the
  // copy shows black. nullptr where the source holds none (the copy then goes through Render).
  virtual const uint32_t* HeldPixels(const TRect& area, TRect& held, int32_t& stride);
  // The colour the copy shows for screen pixel (x, y), 0x00BBGGRR, from what the program holds;
  // false where it holds nothing there (then only the server can tell).
  virtual bool HeldColor(int32_t x, int32_t y, COLORREF& color) const;
  // True when the Render picture is made of the held pixels (then HeldColor tells what a copy
  // through Render shows, too).
  virtual bool PictureIsHeld() const;
  // Lets a copy tell later whether this source still exists.
  std::weak_ptr<const int> Token() const { return FToken; }

 protected:
  // Takes the picture; freed with the source.
  explicit TCopySource(unsigned long picture);

 private:
  friend struct TCopyAccess;
  unsigned long FPicture;
  POINT FOrigin{0, 0};
  // The transform last set on the picture, to skip setting it again (3x3 16.16 fixed).
  int32_t FTransform[9] = {};
  bool FHasTransform = false;
  std::shared_ptr<const int> FToken = std::make_shared<const int>(0);
};

// Pictures of at most this many pixels are scaled by the program into shared memory and put
// whole; larger ones are scaled by the server (Render), which is cheaper there. Set by benches
// and tests that measure or check one way against the other.
int64_t ClientCopyLimit();
void SetClientCopyLimit(int64_t pixels);

// What the whole screen shows on the X root, our own windows included; its pixels read into
// shared memory where the server offers it.
std::unique_ptr<TCopySource> CreateRootCopySource();

// The pointer on the root, read in one round trip with what the root sources' next copies will
// likely need (their last area, moved as the pointer moved, with a margin): a copy later in the
// same round of the loop asks the server nothing more. False while the pointer is on another X
// screen.
bool QueryPointerReadingAhead(POINT& point);
// The pointer on the root by Xlib's plain request, nothing read with it; false as above.
bool QueryRootPointer(POINT& point);

// One of our windows as the copy's target and the line drawing's device: drawing clipped by its
// child windows, its clip box kept current from the window's own structure events without a
// round trip per query.
struct TWindowTargetX;

class TWindowTarget {
 public:
  // nullptr when the window is gone.
  static std::unique_ptr<TWindowTarget> Create(TWindowId window);
  ~TWindowTarget();
  TWindowTarget(const TWindowTarget&) = delete;
  TWindowTarget& operator=(const TWindowTarget&) = delete;

  // The client area less the mapped children's, as a bounding box; empty while unmapped.
  TRect ClipBox();
  // Nearest-neighbour copy of source's area (screen coordinates) onto dest; both non-empty.
  void StretchFrom(TCopySource& source, const TRect& area, const TRect& dest);
  // One pixel of the window, 0x00BBGGRR; CLR_INVALID when X cannot read it. What the last copy
  // put there, and no line since, comes from the copy's source without asking the server.
  COLORREF ReadPixel(int32_t x, int32_t y);
  void SetPenColor(COLORREF color);
  // One pixel wide, the end point left out.
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

 private:
  explicit TWindowTarget(std::unique_ptr<TWindowTargetX> x);
  bool CopyHeld(TCopySource& source, const TRect& area, const TRect& dest);
  std::unique_ptr<TWindowTargetX> FX;
};
