/*
 * Keeps a registry of compiled-in XPM data by name, with a slot per scale set, decodes the chosen
 * set into 0xAARRGGBB pixels, and resamples it to the resolution with a separable filter done in
 * premultiplied alpha. FitToResolution works from the set scale and pixels per inch that
 * LoadFromName stored, so it follows a load; each change to the pixels drops the cached display
 * image.
 */
#include "platform/forms/bitmap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "platform/base/exception.h"
#include "platform/base/mul_div.h"
#include "platform/x11/image.h"

namespace {

constexpr int32_t LargestSet = 3;
using TSets = std::array<const char* const*, LargestSet>;  // by scale - 1

std::map<std::string, TSets>& Registry() {
  static std::map<std::string, TSets> registry;
  return registry;
}

// The set drawn for the resolution, or the next larger one; the largest beyond them all.
int32_t ChooseSet(const TSets& sets, int32_t pixelsPerInch) {
  // With sets 1 and 3 at 144 pixels per inch, scale 2 is skipped and 3 meets 3 * 96 >= 144, so 3
  // is drawn; with all three sets, 2 is. At 96 or less the 1x set is used; above 288 the largest
  // present is.
  int32_t chosen = 1;
  for (int32_t scale = 2; scale <= LargestSet; ++scale) {
    if (sets[static_cast<size_t>(scale - 1)] == nullptr) continue;
    chosen = scale;
    if (scale * 96 >= pixelsPerInch) break;
  }
  return pixelsPerInch <= 96 ? 1 : chosen;
}

struct TPremultiplied {
  double A = 0, R = 0, G = 0, B = 0;
};

TPremultiplied Premultiply(uint32_t pixel) {
  // Alpha becomes 0 to 1 and scales each colour, so a transparent pixel adds no colour to a
  // weighted sum.
  const double a = (pixel >> 24) / 255.0;
  return {a, ((pixel >> 16) & 0xFF) * a, ((pixel >> 8) & 0xFF) * a, (pixel & 0xFF) * a};
}

uint32_t Unpremultiply(const TPremultiplied& p) {
  const int32_t alpha = static_cast<int32_t>(std::lround(std::clamp(p.A, 0.0, 1.0) * 255));
  // A rounded alpha of 0 gives 0, which also keeps the division by p.A below from meeting zero.
  if (alpha == 0) return 0;
  auto channel = [&](double v) {
    return static_cast<uint32_t>(std::clamp(std::lround(v / p.A), 0L, 255L));
  };
  return static_cast<uint32_t>(alpha) << 24 | channel(p.R) << 16 | channel(p.G) << 8 | channel(p.B);
}

// One axis of a resampling: for each new pixel, the old pixels it takes and their weights.
std::vector<std::vector<std::pair<int32_t, double>>> Weights(int32_t from, int32_t to) {
  std::vector<std::vector<std::pair<int32_t, double>>> weights(static_cast<size_t>(to));
  const double ratio = static_cast<double>(from) / to;
  for (int32_t i = 0; i < to; ++i) {
    auto& w = weights[static_cast<size_t>(i)];
    if (to <= from) {
      // The new pixel covers [i, i + 1) * ratio of the old ones: each weighs what it covers.
      const double start = i * ratio, end = (i + 1) * ratio;
      for (int32_t j = static_cast<int32_t>(start); j < from && j < end; ++j) {
        const double covered = std::min<double>(end, j + 1) - std::max<double>(start, j);
        if (covered > 0) w.emplace_back(j, covered / ratio);
      }
    } else {
      // Growing 2 pixels to 4 gives ratio 0.5: pixel 0's centre maps to -0.25, so left is -1,
      // clamped to 0, and t is 0.75; clamping repeats the edge pixels.
      const double centre = (i + 0.5) * ratio - 0.5;
      const int32_t left = static_cast<int32_t>(std::floor(centre));
      const double t = centre - left;
      w.emplace_back(std::clamp(left, 0, from - 1), 1 - t);
      w.emplace_back(std::clamp(left + 1, 0, from - 1), t);
    }
  }
  return weights;
}

}  // namespace

std::vector<uint32_t> ResampleArgb(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                                   int32_t newWidth, int32_t newHeight) {
  if (width <= 0 || height <= 0 || newWidth <= 0 || newHeight <= 0) return {};
  const auto across = Weights(width, newWidth);
  const auto down = Weights(height, newHeight);
  // Across first, into premultiplied rows; then down.
  std::vector<TPremultiplied> rows(static_cast<size_t>(newWidth) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < newWidth; ++x) {
      TPremultiplied sum;
      for (const auto& [from, weight] : across[static_cast<size_t>(x)]) {
        const TPremultiplied p = Premultiply(pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(from)]);
        sum.A += p.A * weight;
        sum.R += p.R * weight;
        sum.G += p.G * weight;
        sum.B += p.B * weight;
      }
      rows[static_cast<size_t>(y) * static_cast<size_t>(newWidth) + static_cast<size_t>(x)] = sum;
    }
  }
  std::vector<uint32_t> result(static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight));
  for (int32_t y = 0; y < newHeight; ++y) {
    for (int32_t x = 0; x < newWidth; ++x) {
      TPremultiplied sum;
      for (const auto& [from, weight] : down[static_cast<size_t>(y)]) {
        const TPremultiplied& p = rows[static_cast<size_t>(from) * static_cast<size_t>(newWidth) + static_cast<size_t>(x)];
        sum.A += p.A * weight;
        sum.R += p.R * weight;
        sum.G += p.G * weight;
        sum.B += p.B * weight;
      }
      result[static_cast<size_t>(y) * static_cast<size_t>(newWidth) + static_cast<size_t>(x)] = Unpremultiply(sum);
    }
  }
  return result;
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::RegisterXpm(const std::string& name, const char* const* xpm, int32_t scale) {
  if (scale < 1 || scale > LargestSet) throw Exception("image '" + name + "' is of no set Vizor draws");
  // A later registration of the same name and scale replaces the earlier data.
  Registry()[name][static_cast<size_t>(scale - 1)] = xpm;
}

bool TBitmap::IsRegistered(const std::string& name) {
  auto found = Registry().find(name);
  // Only the 1x set makes a name known; a name with only larger sets is not.
  return found != Registry().end() && found->second[0] != nullptr;
}

void TBitmap::LoadFromName(const std::string& name, int32_t pixelsPerInch) {
  auto found = Registry().find(name);
  if (found == Registry().end() || found->second[0] == nullptr) throw Exception("unknown image '" + name + "'");
  const int32_t scale = ChooseSet(found->second, pixelsPerInch);
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  const TXpmResult result = DecodeXpm(found->second[static_cast<size_t>(scale - 1)], width, height, pixels);
  if (result == TXpmResult::xrUnreadable) throw Exception("image '" + name + "' cannot be read");
  // Size, pixels and scale are stored before a bad-colour error is thrown, so such a bitmap holds
  // the decoded pixels but keeps its earlier name.
  FWidth = width;
  FHeight = height;
  FPixels = std::move(pixels);
  FSetScale = scale;
  FPixelsPerInch = pixelsPerInch;
  FImage.reset();
  if (result == TXpmResult::xrBadColour) throw Exception("image '" + name + "' has a colour that cannot be read");
  FName = name;
  FImage.reset();
}

void TBitmap::MakeTransparent(uint32_t rgb) {
  for (uint32_t& pixel : FPixels) {
    if ((pixel & 0x00FFFFFF) == (rgb & 0x00FFFFFF)) pixel = 0;
  }
  FImage.reset();
}

void TBitmap::FitToResolution(int32_t frames) {
  // Frames must split the width evenly.
  if (Empty() || frames < 1 || FWidth % frames != 0) return;
  const int32_t frameWidth = FWidth / frames;
  // The 1x picture's numbers, scaled as the layout's are.
  const int32_t newFrameWidth = MulDiv(frameWidth / FSetScale, FPixelsPerInch, 96);
  const int32_t newHeight = MulDiv(FHeight / FSetScale, FPixelsPerInch, 96);
  if ((newFrameWidth == frameWidth && newHeight == FHeight) || newFrameWidth <= 0 || newHeight <= 0) return;
  std::vector<uint32_t> result(static_cast<size_t>(newFrameWidth) * static_cast<size_t>(frames) *
                               static_cast<size_t>(newHeight));
  std::vector<uint32_t> frame(static_cast<size_t>(frameWidth) * static_cast<size_t>(FHeight));
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t y = 0; y < FHeight; ++y) {
      // Each frame is copied out row by row so the filter sees no neighbour frame's pixels at its
      // edges.
      std::copy_n(FPixels.begin() + y * FWidth + f * frameWidth, frameWidth, frame.begin() + y * frameWidth);
    }
    const std::vector<uint32_t> sized = ResampleArgb(frame, frameWidth, FHeight, newFrameWidth, newHeight);
    for (int32_t y = 0; y < newHeight; ++y) {
      std::copy_n(sized.begin() + y * newFrameWidth, newFrameWidth,
                  result.begin() + y * newFrameWidth * frames + f * newFrameWidth);
    }
  }
  FWidth = newFrameWidth * frames;
  FHeight = newHeight;
  FPixels = std::move(result);
  FImage.reset();
}

const TArgbImage& TBitmap::Image() const {
  // Made from the pixels as they are now; every method that changes them resets it.
  if (!FImage) FImage = std::make_unique<TArgbImage>(FWidth, FHeight, FPixels);
  return *FImage;
}
