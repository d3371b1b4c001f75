// View geometry: the worked examples and the edge cases.
#include "core/view_geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

// Lets gtest print these types in failure messages and traces rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const TPoint& p) {
  return out << "(" << p.X << ", " << p.Y << ")";
}
std::ostream& operator<<(std::ostream& out, const TArea& a) {
  return out << "(" << a.X << ", " << a.Y << ", " << a.Width << ", " << a.Height << ")";
}
std::ostream& operator<<(std::ostream& out, const TSegment& s) {
  return out << s.From << "-" << s.To;
}

namespace {

TEST(SourceArea, WorkedExamples) {
  // 1024 x 768 screen, client area at its design size: ClipRight 265, ClipBottom 212.
  struct TRow {
    int32_t CursorX, CursorY, ZoomFactor;
    TArea Source;
  };
  // At factor 2 the area is 265 / 2 = 132 by (212 - 25) / 2 = 93, centred by halves rounded down:
  // 500 - 66 = 434 and 400 - 46 = 354. At (1023, 767) the start 957 would end at 1089, so it is
  // clamped to 1024 - 132 = 892. At 959 it is clamped to 892 as well.
  const TRow rows[] = {
      {500, 400, 1, {368, 307, 265, 187}},
      {500, 400, 2, {434, 354, 132, 93}},
      {500, 400, 3, {456, 369, 88, 62}},
      {500, 400, 20, {494, 396, 13, 9}},
      {0, 0, 2, {0, 0, 132, 93}},
      {1023, 767, 2, {892, 675, 132, 93}},
      {958, 400, 2, {892, 354, 132, 93}},  // ends exactly at 1024 and stays
      {959, 400, 2, {892, 354, 132, 93}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "cursor (" << row.CursorX << ", " << row.CursorY
                                      << ") factor " << row.ZoomFactor);
    EXPECT_EQ(SourceArea(row.CursorX, row.CursorY, 265, 212, row.ZoomFactor, 1024, 768),
              row.Source);
  }
}

TEST(SourceArea, EdgeCases) {
  struct TRow {
    const char* Name;
    int32_t CursorX, CursorY, ClipRight, ClipBottom, ZoomFactor, ScreenWidth, ScreenHeight;
    TArea Source;
  };
  // When the area is larger than the screen, the expected values keep its far edge on the screen's
  // far edge, so it starts at a negative coordinate. For 1000 wide on 800 that is X = -200, even
  // for a cursor at 0, and 675 tall on 600 gives Y = -75. Heights below 25 go negative, and C++
  // division truncates toward zero: -5 / 2 is -2, then -2 / 2 is -1, so Y = 400 + 1 = 401.
  const TRow rows[] = {
      {"wider than the screen", 400, 300, 1000, 400, 1, 800, 600, {-200, 113, 1000, 375}},
      {"wider than the screen, cursor at 0,0", 0, 0, 1000, 400, 1, 800, 600, {-200, 0, 1000, 375}},
      {"taller than the screen", 400, 300, 265, 700, 1, 800, 600, {268, -75, 265, 675}},
      {"ClipBottom 20, factor 1", 500, 400, 265, 20, 1, 1024, 768, {368, 402, 265, -5}},
      {"ClipBottom 20, factor 2: -5 / 2 is -2", 500, 400, 265, 20, 2, 1024, 768, {434, 401, 132, -2}},
      {"ClipBottom 25", 500, 400, 265, 25, 2, 1024, 768, {434, 400, 132, 0}},
      {"ClipBottom 26, factor 2", 500, 400, 265, 26, 2, 1024, 768, {434, 400, 132, 0}},
      {"empty clip rectangle", 500, 400, 0, 0, 2, 1024, 768, {500, 406, 0, -12}},
      {"ClipRight below the factor", 500, 400, 15, 212, 20, 1024, 768, {500, 396, 0, 9}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(SourceArea(row.CursorX, row.CursorY, row.ClipRight, row.ClipBottom, row.ZoomFactor,
                         row.ScreenWidth, row.ScreenHeight),
              row.Source);
  }
}

// PictureArea, ProbePoint and CrosshairSegments depend on the clip rectangle alone.
TEST(ClipGeometry, Table) {
  struct TRow {
    const char* Name;
    int32_t ClipRight, ClipBottom;
    TArea Picture;
    TPoint Probe;
    std::array<TSegment, 2> Strokes;
  };
  // The rows follow these rules: Picture is {0, 25, ClipRight, ClipBottom - 25}, and Probe is
  // (ClipRight / 2, ClipBottom / 2). Each stroke runs from 5 before the probe to 6 past it, an end
  // one beyond the arm. At 265 x 212 the horizontal stroke is 127 to 138.
  const TRow rows[] = {
      // The probe row is half of ClipBottom (106), not the picture's middle row (118).
      {"design size", 265, 212, {0, 25, 265, 187}, {132, 106},
       {{{{127, 106}, {138, 106}}, {{132, 101}, {132, 112}}}}},
      {"ClipBottom 20: probe above the picture", 265, 20, {0, 25, 265, -5}, {132, 10},
       {{{{127, 10}, {138, 10}}, {{132, 5}, {132, 16}}}}},
      {"ClipBottom 25", 265, 25, {0, 25, 265, 0}, {132, 12},
       {{{{127, 12}, {138, 12}}, {{132, 7}, {132, 18}}}}},
      {"ClipBottom 26", 265, 26, {0, 25, 265, 1}, {132, 13},
       {{{{127, 13}, {138, 13}}, {{132, 8}, {132, 19}}}}},
      {"empty clip rectangle", 0, 0, {0, 25, 0, -25}, {0, 0},
       {{{{-5, 0}, {6, 0}}, {{0, -5}, {0, 6}}}}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(PictureArea(row.ClipRight, row.ClipBottom), row.Picture);
    EXPECT_EQ(ProbePoint(row.ClipRight, row.ClipBottom), row.Probe);
    const std::array<TSegment, 2> strokes = CrosshairSegments(row.ClipRight, row.ClipBottom);
    EXPECT_EQ(strokes[0], row.Strokes[0]) << "horizontal stroke";
    EXPECT_EQ(strokes[1], row.Strokes[1]) << "vertical stroke";
  }
}

}  // namespace

namespace {

// A window at another resolution passes its own picture top and arm length: the strokes keep
// their end point out and reach the arm either side of the probe point, which stays where it is.
TEST(ClipGeometry, ScaledNumbers) {
  struct TRow {
    const char* Name;
    int32_t ClipRight, ClipBottom, PictureTop, Arm;
    TArea Picture;
    std::array<TSegment, 2> Strokes;
  };
  // At 192 pixels per inch the probe is (265, 212), and arm 10 gives 255 to 276. With arm 0 each
  // stroke still spans one pixel, because its end lies one past the probe.
  const TRow rows[] = {
      {"192 pixels per inch", 530, 424, 50, 10, {0, 50, 530, 374},
       {{{{255, 212}, {276, 212}}, {{265, 202}, {265, 223}}}}},
      {"144 pixels per inch", 398, 318, 38, 8, {0, 38, 398, 280},
       {{{{191, 159}, {208, 159}}, {{199, 151}, {199, 168}}}}},
      {"arm 0: the probe point alone", 265, 212, 25, 0, {0, 25, 265, 187},
       {{{{132, 106}, {133, 106}}, {{132, 106}, {132, 107}}}}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(PictureArea(row.ClipRight, row.ClipBottom, row.PictureTop), row.Picture);
    const std::array<TSegment, 2> strokes = CrosshairSegments(row.ClipRight, row.ClipBottom, row.Arm);
    EXPECT_EQ(strokes[0], row.Strokes[0]) << "horizontal stroke";
    EXPECT_EQ(strokes[1], row.Strokes[1]) << "vertical stroke";
  }
  // The two-argument overload must give the same strokes as passing CrosshairArm.
  EXPECT_EQ(CrosshairSegments(265, 212), CrosshairSegments(265, 212, CrosshairArm));
}

}  // namespace
