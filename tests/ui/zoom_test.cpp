// Every transition of the zoom control, clicked with the pointer. The factor is read off the
// picture: with the client 380 pixels wide the source is 380 / factor columns, a different
// number for each factor from 1 to 20 (at 265 columns, 19 and 20 would both give 13).
#include <gtest/gtest.h>

#include <sstream>

#include "tests/ui/main_window.h"

namespace {

constexpr int32_t Wide = 380;
constexpr int32_t PointerX = 700, PointerY = 500;  // over the pattern, clear of the window


class ZoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RestoreStart();
    ResizeClientTo(MainWindowId(), Wide, 231);
    PlaceClearOf(TScreenRect{PointerX - Wide / 2, PointerY - 100, Wide, 200});
  }
  void TearDown() override { RestoreStart(); }

  // The factor the picture shows: source columns from the first and last picture column.
  static int32_t FactorShown() {
    PointerTo(PointerX, PointerY);
    const TPixels row = ReadPixels(MainWindowId(), 0, 100, Wide, 1);
    const int32_t columns = DecodeCoordinate(row.At(Wide - 1, 0)).X - DecodeCoordinate(row.At(0, 0)).X + 1;
    for (int32_t factor = 1; factor <= 20; ++factor)
      if (Wide / factor == columns) return factor;
    return -columns;
  }

  static TZoomState Shown() {
    TForm1& form = MainWindow();
    return TZoomState{FactorShown(), form.SpeedButton1->Enabled(), form.SpeedButton3->Enabled()};
  }

};

TEST_F(ZoomTest, EveryTransitionClickedWithThePointer) {
  TForm1& form = MainWindow();
  enum TButton { ZoomIn, OriginalSize, ZoomOut };
  struct TRow {
    TZoomState From;
    TButton Click;
    TZoomState To;  // a click on a disabled button changes nothing
  };
  const TRow rows[] = {
      {{1, true, false}, ZoomIn, {2, true, true}},
      {{1, true, false}, OriginalSize, {1, true, false}},
      {{1, true, false}, ZoomOut, {1, true, false}},
      {{1, true, true}, ZoomIn, {2, true, true}},
      {{1, true, true}, OriginalSize, {1, true, false}},
      {{1, true, true}, ZoomOut, {1, true, false}},
      {{2, true, true}, ZoomIn, {3, true, true}},
      {{2, true, true}, OriginalSize, {1, true, false}},
      {{2, true, true}, ZoomOut, {1, true, true}},
      {{11, true, true}, ZoomIn, {12, true, true}},
      {{11, true, true}, OriginalSize, {1, true, false}},
      {{11, true, true}, ZoomOut, {10, true, true}},
      {{19, true, true}, ZoomIn, {20, true, true}},
      {{19, true, true}, OriginalSize, {1, true, false}},
      {{19, true, true}, ZoomOut, {18, true, true}},
      {{20, true, true}, ZoomIn, {20, false, true}},
      {{20, true, true}, OriginalSize, {1, true, false}},
      {{20, true, true}, ZoomOut, {19, true, true}},
      {{20, false, true}, ZoomIn, {20, false, true}},
      {{20, false, true}, OriginalSize, {1, true, false}},
      {{20, false, true}, ZoomOut, {19, true, true}},
  };
  const TSpeedButton* buttons[] = {form.SpeedButton1, form.SpeedButton2, form.SpeedButton3};
  const char* names[] = {"zoom in", "original size", "zoom out"};
  for (const TRow& row : rows) {
    std::ostringstream trace;
    trace << "from " << row.From << ", " << names[row.Click];
    SCOPED_TRACE(trace.str());
    ReachZoomState(row.From);
    ASSERT_EQ(Shown(), row.From);
    ClickOn(*buttons[row.Click]);
    EXPECT_EQ(Shown(), row.To);
    EXPECT_EQ(form.StatusBar1->Panels(0)->Text(), "1 : " + std::to_string(row.To.Factor) + " ");
    EXPECT_TRUE(form.SpeedButton2->Enabled());
    EXPECT_FALSE(form.SpeedButton7->Down()) << "the crosshair is no part of the zoom";
  }
}

}  // namespace
