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
};

// What the whole screen shows on the X root, our own windows included.
std::unique_ptr<TCopySource> CreateRootCopySource();
