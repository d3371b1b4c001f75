/*
 * Names a colour by the nearest entry in a fixed table of CSS named colours, measured by
 * CIEDE2000. The table stores values as 0xRRGGBB, but SrgbToLab reads 0x00BBGGRR, so every entry
 * is swapped into that layout and converted to Lab once, on the first lookup, and kept. ColorName
 * scans every entry for the smallest difference. It then gathers all names that share the winner's
 * value, leaving out grey spellings, and adds "near" unless the input is that value exactly.
 */
#include "core/color_name.h"

#include <array>
#include <limits>
#include <string_view>

#include "core/color_difference.h"

namespace {

// CSS's named colours: a published, stable list that people and programs already know by
// these names (the same in every browser and design tool), small enough to search at each
// change of colour. X11's rgb.txt has twice as many, with other values for gray, green, maroon
// and purple; CSS's are the ones users meet.
constexpr std::array<TNamedColor, 148> Named = {{
    {"alice blue", 0xf0f8ff},
    {"antique white", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanched almond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blue violet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadet blue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflower blue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"dark blue", 0x00008b},
    {"dark cyan", 0x008b8b},
    {"dark goldenrod", 0xb8860b},
    {"dark gray", 0xa9a9a9},
    {"dark green", 0x006400},
    {"dark grey", 0xa9a9a9},
    {"dark khaki", 0xbdb76b},
    {"dark magenta", 0x8b008b},
    {"dark olive green", 0x556b2f},
    {"dark orange", 0xff8c00},
    {"dark orchid", 0x9932cc},
    {"dark red", 0x8b0000},
    {"dark salmon", 0xe9967a},
    {"dark sea green", 0x8fbc8f},
    {"dark slate blue", 0x483d8b},
    {"dark slate gray", 0x2f4f4f},
    {"dark slate grey", 0x2f4f4f},
    {"dark turquoise", 0x00ced1},
    {"dark violet", 0x9400d3},
    {"deep pink", 0xff1493},
    {"deep sky blue", 0x00bfff},
    {"dim gray", 0x696969},
    {"dim grey", 0x696969},
    {"dodger blue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floral white", 0xfffaf0},
    {"forest green", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghost white", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"green yellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hot pink", 0xff69b4},
    {"indian red", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavender blush", 0xfff0f5},
    {"lawn green", 0x7cfc00},
    {"lemon chiffon", 0xfffacd},
    {"light blue", 0xadd8e6},
    {"light coral", 0xf08080},
    {"light cyan", 0xe0ffff},
    {"light goldenrod yellow", 0xfafad2},
    {"light gray", 0xd3d3d3},
    {"light green", 0x90ee90},
    {"light grey", 0xd3d3d3},
    {"light pink", 0xffb6c1},
    {"light salmon", 0xffa07a},
    {"light sea green", 0x20b2aa},
    {"light sky blue", 0x87cefa},
    {"light slate gray", 0x778899},
    {"light slate grey", 0x778899},
    {"light steel blue", 0xb0c4de},
    {"light yellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"lime green", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"medium aquamarine", 0x66cdaa},
    {"medium blue", 0x0000cd},
    {"medium orchid", 0xba55d3},
    {"medium purple", 0x9370db},
    {"medium sea green", 0x3cb371},
    {"medium slate blue", 0x7b68ee},
    {"medium spring green", 0x00fa9a},
    {"medium turquoise", 0x48d1cc},
    {"medium violet red", 0xc71585},
    {"midnight blue", 0x191970},
    {"mint cream", 0xf5fffa},
    {"misty rose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajo white", 0xffdead},
    {"navy", 0x000080},
    {"old lace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olive drab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orange red", 0xff4500},
    {"orchid", 0xda70d6},
    {"pale goldenrod", 0xeee8aa},
    {"pale green", 0x98fb98},
    {"pale turquoise", 0xafeeee},
    {"pale violet red", 0xdb7093},
    {"papaya whip", 0xffefd5},
    {"peach puff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powder blue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebecca purple", 0x663399},
    {"red", 0xff0000},
    {"rosy brown", 0xbc8f8f},
    {"royal blue", 0x4169e1},
    {"saddle brown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandy brown", 0xf4a460},
    {"sea green", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"sky blue", 0x87ceeb},
    {"slate blue", 0x6a5acd},
    {"slate gray", 0x708090},
    {"slate grey", 0x708090},
    {"snow", 0xfffafa},
    {"spring green", 0x00ff7f},
    {"steel blue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"white smoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellow green", 0x9acd32},
}};

// Swaps the red and blue bytes and works in either direction: 0xff8c00 becomes 0x008cff.
uint32_t ToBgr(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

// Built on the first call and reused afterwards; C++ runs the initialisation of a function-local
// static only once, even across threads. labs[i] always belongs to Named[i].
const std::array<TLab, Named.size()>& NamedLabs() {
  static const std::array<TLab, Named.size()> labs = [] {
    std::array<TLab, Named.size()> result{};
    for (size_t i = 0; i < Named.size(); ++i) result[i] = SrgbToLab(ToBgr(Named[i].Rgb));
    return result;
  }();
  return labs;
}

}  // namespace

// A view of the static table, valid for as long as the program runs.
std::span<const TNamedColor> NamedColors() { return Named; }

std::string ColorName(uint32_t color) {
  // Drops bits 24 to 31, so the exact-match test at the end compares only the colour.
  const uint32_t bgr = color & 0xFFFFFF;
  const TLab lab = SrgbToLab(bgr);
  const auto& labs = NamedLabs();
  size_t nearest = 0;
  // Starting at infinity means the first entry is always taken. Because the test is strict, the
  // earliest of two equally near entries wins.
  double nearestDistance = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < Named.size(); ++i) {
    const double distance = DeltaE2000(lab, labs[i]);
    if (distance < nearestDistance) {
      nearest = i;
      nearestDistance = distance;
    }
  }
  // Names are gathered by value and not by index, so it does not matter which of two entries
  // sharing one value won the scan.
  const uint32_t value = Named[nearest].Rgb;
  std::string names;
  for (const TNamedColor& named : Named) {
    // This drops names such as "grey" and "dark grey", keeping their "gray" twins: 0x808080 yields
    // only "gray".
    if (named.Rgb != value || std::string_view(named.Name).find("grey") != std::string_view::npos) continue;
    // Each further name with the same value is joined with " or ": 0x00ffff gives "aqua or cyan",
    // and 0xff00ff gives "fuchsia or magenta".
    if (!names.empty()) names += " or ";
    names += named.Name;
  }
  // An input of 0x0000FF, which is red in BBGGRR, matches ToBgr(0xff0000) exactly, so it reads
  // "red". Any input that is not an exact match gets "near " in front.
  return ToBgr(value) == bgr ? names : "near " + names;
}
