// Readout texts: positions and colours, byte for byte.
#include "core/readout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace {

// Packs the channels with red in the low byte, green in bits 8 to 15 and blue in bits 16 to 23, so
// Rgb(0, 0, 255) is 0x00FF0000, the value the HexColorText table shows as "#0000ff".
uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
  return red | (green << 8) | (blue << 16);
}

TEST(PositionText, Table) {
  struct TRow {
    int32_t X, Y;
    std::string Text;
  };
  const TRow rows[] = {
      {0, 0, "0;0"},
      {1279, 1023, "1279;1023"},
      {-1280, 15, "-1280;15"},
      {INT32_MIN, INT32_MIN, "-2147483648;-2147483648"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Text);
    EXPECT_EQ(PositionText(row.X, row.Y), row.Text);
  }
}

// "-2147483648" has 11 characters, so two of them and the ';' make 23, the most any pair of
// int32_t can give.
TEST(PositionText, LongestIs23Characters) {
  EXPECT_EQ(PositionText(INT32_MIN, INT32_MIN).size(), 23u);
}

struct TColorRow {
  uint32_t Red, Green, Blue;
  std::string Text;
};
// Each row's text is what ColorText must give byte for byte. The hex part is not zero-padded: {0,
// 128, 255} expects "#080ff", and {255, 0, 0} and {15, 240, 0} both expect "#ff00", so that part
// alone cannot tell colours apart.
const TColorRow ColorRows[] = {
    {0, 0, 0, "r:0 g:0 b:0 - #000"},
    {0, 128, 255, "r:0 g:128 b:255 - #080ff"},
    {255, 0, 0, "r:255 g:0 b:0 - #ff00"},
    {15, 240, 0, "r:15 g:240 b:0 - #ff00"},  // the same hex part as the row above
    {16, 0, 0, "r:16 g:0 b:0 - #1000"},
    {1, 2, 3, "r:1 g:2 b:3 - #123"},
    {12, 10, 11, "r:12 g:10 b:11 - #cab"},
    {255, 255, 255, "r:255 g:255 b:255 - #ffffff"},
    {0, 0, 255, "r:0 g:0 b:255 - #00ff"},  // pure blue, the binding's example
};

TEST(ColorText, Table) {
  for (const TColorRow& row : ColorRows) {
    SCOPED_TRACE(row.Text);
    EXPECT_EQ(ColorText(Rgb(row.Red, row.Green, row.Blue)), row.Text);
  }
}

// Only the low 24 bits may choose the text: bit 24, bit 31 and the whole top byte are each set on
// every row, and the text must not change.
TEST(ColorText, BitsAbove23AreIgnored) {
  for (const TColorRow& row : ColorRows) {
    for (const uint32_t high : {0x01000000u, 0x80000000u, 0xFF000000u}) {
      SCOPED_TRACE(row.Text + " with high bits " + std::to_string(high));
      EXPECT_EQ(ColorText(Rgb(row.Red, row.Green, row.Blue) | high), row.Text);
    }
  }
}

TEST(ColorText, InvalidColorReadsAsWhite) {
  EXPECT_EQ(ColorText(0xFFFFFFFFu), "r:255 g:255 b:255 - #ffffff");
  // Counting "r:255 g:255 b:255 - #ffffff": 5 + 1 + 5 + 1 + 5 + 3 + 7 = 27.
  EXPECT_EQ(ColorText(0xFFFFFFFFu).size(), 27u);  // the longest colour text
}

}  // namespace

// Unlike ColorText, each channel takes two digits in red, green, blue order, so 0x00ABCDEF, whose
// red is 0xEF, gives "#efcdab".
TEST(HexColorText, SixLowerCaseDigitsZeroPadded) {
  const std::pair<uint32_t, const char*> rows[] = {
      {0x00000000, "#000000"}, {0x00FF0000, "#0000ff"}, {0x00030201, "#010203"},
      {0x00ABCDEF, "#efcdab"}, {0xFFFFFFFF, "#ffffff"},
  };
  for (const auto& [color, text] : rows) EXPECT_EQ(HexColorText(color), text) << std::hex << color;
}
