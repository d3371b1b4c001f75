// Colours by name: the list as CSS publishes it, exact values named plainly, the rest by the
// nearest as near.
#include "core/color_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

// The readout's layout, 0x00BBGGRR, from the #rrggbb people write.
uint32_t FromHex(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

std::string Keyword(const char* name) {
  std::string keyword;
  for (const char* c = name; *c != '\0'; ++c)
    if (*c != ' ') keyword += *c;
  return keyword;
}

// The names and values where the list differs from what one might take it to be (X11's
// rgb.txt has gray, green, maroon and purple elsewhere), its newest name, and one of each kind.
TEST(NamedColors, AreCssColorLevel4s) {
  const auto named = NamedColors();
  ASSERT_EQ(named.size(), 148u);
  std::set<std::string> keywords;
  for (const TNamedColor& color : named) keywords.insert(Keyword(color.Name));
  EXPECT_EQ(keywords.size(), 148u) << "a name twice";
  struct TRow {
    const char* Keyword;
    uint32_t Rgb;
  };
  const TRow rows[] = {
      {"gray", 0x808080},          {"grey", 0x808080},         {"green", 0x008000},
      {"maroon", 0x800000},        {"purple", 0x800080},       {"rebeccapurple", 0x663399},
      {"darkolivegreen", 0x556b2f}, {"lightgoldenrodyellow", 0xfafad2}, {"aqua", 0x00ffff},
      {"cyan", 0x00ffff},          {"lime", 0x00ff00},         {"darkslategrey", 0x2f4f4f},
      {"aliceblue", 0xf0f8ff},     {"yellowgreen", 0x9acd32},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Keyword);
    int found = 0;
    for (const TNamedColor& color : named) {
      if (Keyword(color.Name) != row.Keyword) continue;
      ++found;
      EXPECT_EQ(color.Rgb, row.Rgb);
    }
    EXPECT_EQ(found, 1);
  }
}

// Every value of the list comes back under its own name, plainly: no nearer neighbour can win
// over an exact match, and no name of the list is lost.
TEST(ColorName, EveryNamedValueIsNamedExactly) {
  for (const TNamedColor& color : NamedColors()) {
    SCOPED_TRACE(color.Name);
    std::string name = color.Name;
    const size_t grey = name.find("grey");
    if (grey != std::string::npos) name.replace(grey, 4, "gray");
    const std::string said = ColorName(FromHex(color.Rgb));
    EXPECT_EQ(said.rfind("near ", 0), std::string::npos) << said;
    EXPECT_NE((" or " + said + " or ").find(" or " + name + " or "), std::string::npos) << said;
  }
}

TEST(ColorName, Table) {
  struct TRow {
    uint32_t Rgb;  // #rrggbb
    std::string Name;
  };
  const TRow rows[] = {
      // Exact.
      {0xff0000, "red"},
      {0x556b2f, "dark olive green"},
      {0x663399, "rebecca purple"},
      {0x00ff00, "lime"},
      {0x008000, "green"},
      // One value, two names; one word, two spellings.
      {0x00ffff, "aqua or cyan"},
      {0xff00ff, "fuchsia or magenta"},
      {0x808080, "gray"},
      {0x2f4f4f, "dark slate gray"},
      {0xd3d3d3, "light gray"},
      // Near misses: a step off in one channel.
      {0xfe0000, "near red"},
      {0x556b30, "near dark olive green"},
      {0x00fefe, "near aqua or cyan"},
      {0x0000fe, "near blue"},
      {0xc0c0c1, "near silver"},
      // Greys between the named ones.
      {0x7f7f7f, "near gray"},
      {0xaaaaaa, "near dark gray"},
      {0x6a6a6a, "near dim gray"},
      // Very dark and very light.
      {0x010101, "near black"},
      {0x0a0a0a, "near black"},
      {0x050005, "near black"},
      {0x000000, "black"},
      {0xfefefe, "near white"},
      {0xfffffe, "near white"},
      {0xffffff, "white"},
      {0xf5f5f5, "white smoke"},
      {0xf0f0f0, "near white smoke"},
      // Others: a dark blue nobody named.
      {0x123456, "near midnight blue"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(ColorName(FromHex(row.Rgb)), row.Name);
  }
}

// Bits 24 to 31 are no part of the colour: the pixel read's 0xFFFFFFFF reads as white, as the
// readout's text has it.
TEST(ColorName, TopByteIgnored) {
  EXPECT_EQ(ColorName(0xFFFFFFFF), "white");
  EXPECT_EQ(ColorName(0x7F0000FF), "red");
}

}  // namespace
