#pragma once
// TBitmap: an image by name. Images are XPM data compiled into the program and registered
// under a name that layouts refer to, each drawn at one, two and three times its size where
// the program has those sets, for screens of more pixels per inch.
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

  // scale: the set the data is drawn for, 1 (as the layout was made), 2 or 3.
  static void RegisterXpm(const std::string& name, const char* const* xpm, int32_t scale = 1);
  static bool IsRegistered(const std::string& name);
  // Throws Exception for an unknown name or data libXpm cannot read. At another resolution
  // than 96 pixels per inch the set drawn for it is taken; where none is (a fractional
  // scale), the next larger one, which FitToResolution brings down to size.
  void LoadFromName(const std::string& name, int32_t pixelsPerInch = 96);
  bool Empty() const { return FWidth == 0; }

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  const std::string& Name() const { return FName; }
  // The set's scale the pixels come from (1, 2 or 3).
  int32_t SetScale() const { return FSetScale; }
  // 0xAARRGGBB, rows top to bottom. Transparent pixels of the XPM have alpha 0.
  const std::vector<uint32_t>& Pixels() const { return FPixels; }
  uint32_t Pixel(int32_t x, int32_t y) const { return FPixels[static_cast<size_t>(y * FWidth + x)]; }
  // Makes every pixel of this colour (0xRRGGBB) transparent.
  void MakeTransparent(uint32_t rgb);
  // Brings a set drawn for another scale to the size the resolution it was loaded for asks
  // (each number of the 1x picture times pixels per inch / 96), filtered: averaged down, or
  // interpolated up beyond the largest set. frames pictures side by side are each sized on
  // their own, so that none bleeds into the next. Nothing to do where the set fits.
  void FitToResolution(int32_t frames = 1);

  // The image on the display, for painting; made on first use. Not for an empty bitmap.
  const TArgbImage& Image() const;

 private:
  std::string FName;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FSetScale = 1;
  int32_t FPixelsPerInch = 96;
  std::vector<uint32_t> FPixels;
  mutable std::unique_ptr<TArgbImage> FImage;
};

// Resamples ARGB pixels (not premultiplied) to another size with filtering: the mean of the
// covered area when going down, bilinear when going up; alpha weighs the colours.
std::vector<uint32_t> ResampleArgb(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                                   int32_t newWidth, int32_t newHeight);
