#pragma once
// A copy source over pixels the program holds itself (the ScreenCast stream's pictures): a
// server pixmap of 24-bit pixels the client fills, through shared memory (MIT-SHM) where the
// server offers it, plain requests otherwise. X-free.
#include <cstdint>
#include <memory>

#include "platform/x11/copy.h"

class TImageSource final : public TCopySource {
 public:
  // A width x height picture; what it shows before the first Put is undefined. Throws
  // Exception when the server cannot make it. Shared memory is used where it works unless
  // sharedMemory is false (tests of the other path).
  static std::unique_ptr<TImageSource> Create(int32_t width, int32_t height, bool sharedMemory = true);
  ~TImageSource() override;

  int32_t Width() const;
  int32_t Height() const;
  // Room for Width() x Height() BGRx pixels, rows stride pixels apart, to fill and then Put:
  // a Put from here copies nothing on the client's side. Valid until the next Put.
  uint32_t* Buffer(int32_t& stride);
  // Sends width x height BGRx pixels (rows stride pixels apart) to the picture's top-left;
  // anything beyond the picture is left out.
  void Put(const uint32_t* bgrx, int32_t stride, int32_t width, int32_t height);
  // True when the pixels go through shared memory.
  bool SharedMemory() const;
  // The pixels the picture shows, Width() to a row, when the program still holds them (the last
  // Put was all of Buffer()); nullptr otherwise.
  const uint32_t* ShownPixels() const;
  bool HeldColor(int32_t x, int32_t y, COLORREF& color) const override;
  bool PictureIsHeld() const override;

 private:
  struct TImpl;
  TImageSource(unsigned long picture, std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> FImpl;
};
