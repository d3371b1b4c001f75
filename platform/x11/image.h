#pragma once
// Images of the user interface: XPM data decoded into ARGB pixels, and those pixels as a
// server-side picture for painting.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TXpmResult { xrOk, xrUnreadable, xrBadColour };

// 0xAARRGGBB, rows top to bottom; "None" is transparent (alpha 0). Colour names are looked up
// in the server's colour database, as libXpm itself would.
TXpmResult DecodeXpm(const char* const* data, int32_t& width, int32_t& height, std::vector<uint32_t>& argb);

struct TArgbImageX;

class TArgbImage {
 public:
  // The pixels (0xAARRGGBB, not premultiplied) go to the server at once.
  TArgbImage(int32_t width, int32_t height, const std::vector<uint32_t>& argb);
  ~TArgbImage();
  TArgbImage(const TArgbImage&) = delete;
  TArgbImage& operator=(const TArgbImage&) = delete;

  // The Render picture (an X Picture id); platform/x11 only.
  unsigned long Picture() const;

 private:
  std::unique_ptr<TArgbImageX> FX;
};
