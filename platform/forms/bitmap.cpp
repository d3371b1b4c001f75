#include "platform/forms/bitmap.h"

#include <map>
#include <utility>

#include "platform/base/exception.h"
#include "platform/x11/image.h"

namespace {

std::map<std::string, const char* const*>& Registry() {
  static std::map<std::string, const char* const*> registry;
  return registry;
}

}  // namespace

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::RegisterXpm(const std::string& name, const char* const* xpm) { Registry()[name] = xpm; }

bool TBitmap::IsRegistered(const std::string& name) { return Registry().count(name) != 0; }

void TBitmap::LoadFromName(const std::string& name) {
  auto found = Registry().find(name);
  if (found == Registry().end()) throw Exception("unknown image '" + name + "'");
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  const TXpmResult result = DecodeXpm(found->second, width, height, pixels);
  if (result == TXpmResult::xrUnreadable) throw Exception("image '" + name + "' cannot be read");
  FWidth = width;
  FHeight = height;
  FPixels = std::move(pixels);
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

const TArgbImage& TBitmap::Image() const {
  if (!FImage) FImage = std::make_unique<TArgbImage>(FWidth, FHeight, FPixels);
  return *FImage;
}
