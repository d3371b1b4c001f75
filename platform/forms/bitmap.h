#pragma once
// TBitmap: an image by name. Images are XPM data compiled into the program and registered
// under a name that layouts refer to.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TArgbImage;

class TBitmap {
 public:
  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  static void RegisterXpm(const std::string& name, const char* const* xpm);
  static bool IsRegistered(const std::string& name);
  // Throws Exception for an unknown name or data libXpm cannot read.
  void LoadFromName(const std::string& name);
  bool Empty() const { return FWidth == 0; }

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  const std::string& Name() const { return FName; }
  // 0xAARRGGBB, rows top to bottom. Transparent pixels of the XPM have alpha 0.
  const std::vector<uint32_t>& Pixels() const { return FPixels; }
  uint32_t Pixel(int32_t x, int32_t y) const { return FPixels[static_cast<size_t>(y * FWidth + x)]; }
  // Makes every pixel of this colour (0xRRGGBB) transparent.
  void MakeTransparent(uint32_t rgb);

  // The image on the display, for painting; made on first use. Not for an empty bitmap.
  const TArgbImage& Image() const;

 private:
  std::string FName;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::vector<uint32_t> FPixels;
  mutable std::unique_ptr<TArgbImage> FImage;
};
