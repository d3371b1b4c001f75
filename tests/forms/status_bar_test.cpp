// Status panels: what a text setter draws, as the X DAMAGE extension reports it on the bar's
// window from a connection of its own, and where the panels lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "tests/forms/forms_support.h"
#include "tests/support/damage_watch.h"
#include "tests/support/xvfb.h"

namespace {

bool Inside(const TRect& inner, const TRect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

using StatusBarTest = FormsTest;

TEST_F(StatusBarTest, SetterRedrawsNothingForTheSameTextAndOnlyItsPanelForANewOne) {
  TTestForm& form = MakeForm();
  TStatusBar& bar = *form.StatusBar1;
  // Panels end where the widths add up to; the last reaches the bar's right end.
  EXPECT_EQ(bar.PanelRect(0).Right, 35);
  EXPECT_EQ(bar.PanelRect(1).Left, 35);
  EXPECT_EQ(bar.PanelRect(1).Right, 95);
  EXPECT_EQ(bar.PanelRect(2).Right, bar.ClientWidth());

  TEventLoop& loop = TEventLoop::Instance();
  TDamageWatch watch(bar.Handle(), TXvfbEnvironment::Server().DisplayName());
  watch.Take();
  for (int32_t index = 0; index < bar.PanelCount(); ++index) {
    SCOPED_TRACE("panel " + std::to_string(index));
    TStatusPanel& panel = *bar.Panels(index);
    const uint64_t paints = bar.PanelPaintCount();
    panel.SetText(panel.Text());
    loop.ProcessPending();
    EXPECT_EQ(watch.Take(), std::vector<TRect>{});
    EXPECT_EQ(bar.PanelPaintCount(), paints);

    // Drawn in the loop's next round, not at once.
    panel.SetText("new " + std::to_string(index));
    EXPECT_EQ(bar.PanelPaintCount(), paints);
    loop.ProcessPending();
    const std::vector<TRect> drawn = watch.Take();
    // One request on the window: drawn off screen, then copied.
    ASSERT_EQ(drawn.size(), 1u);
    const TRect all = Union(drawn);
    EXPECT_TRUE(Inside(all, bar.PanelRect(index)))
        << "drawn " << all.Left << "," << all.Top << " to " << all.Right << "," << all.Bottom;
    EXPECT_EQ(bar.PanelPaintCount(), paints + 1);

    panel.SetText("new " + std::to_string(index));
    loop.ProcessPending();
    EXPECT_EQ(watch.Take(), std::vector<TRect>{});
  }

  // A tick's two readout texts reach the window together, in one copy.
  bar.Panels(1)->SetText("1;1");
  bar.Panels(2)->SetText("r:1 g:1 b:1 - #10101");
  loop.ProcessPending();
  const std::vector<TRect> both = watch.Take();
  ASSERT_EQ(both.size(), 1u);
  EXPECT_LE(both[0].Left, bar.PanelRect(1).Left + 2);
  EXPECT_GE(both[0].Right, bar.PanelRect(2).Left + 20);
}

// A new text repaints only the inside of its panel: what is left on the bar must be what a
// repaint of the whole bar (edges, grip, every text) draws.
TEST_F(StatusBarTest, NewTextLeavesTheBarAsAWholeRepaintDrawsIt) {
  TTestForm& form = MakeForm();
  TStatusBar& bar = *form.StatusBar1;
  const std::vector<std::string> texts[] = {
      {"1 : 20 ", "1279;1023", "r:255 g:255 b:255 - #ffffff"},
      {"1 : 3 ", "-1;0", "r:0 g:0 b:0 - #000"},
      // Long enough to reach the grip's corner of the last panel.
      {"", "", "r:255 g:255 b:255 - #ffffff r:255 g:255 b:255 - #ffffff"},
  };
  for (const auto& step : texts) {
    for (int32_t index = 0; index < bar.PanelCount(); ++index) bar.Panels(index)->SetText(step[index]);
    const TPixels changed = ReadControl(bar);
    bar.Repaint();
    const TPixels whole = ReadControl(bar);
    ASSERT_EQ(changed.Width, whole.Width);
    int32_t differ = 0;
    for (int32_t y = 0; y < whole.Height; ++y)
      for (int32_t x = 0; x < whole.Width; ++x) differ += changed.At(x, y) != whole.At(x, y);
    EXPECT_EQ(differ, 0) << "pixels differ after \"" << step[2] << "\"";
  }
}

TEST_F(StatusBarTest, LastPanelTextIsNotCutAtItsWidth) {
  TTestForm& form = MakeForm();
  TStatusBar& bar = *form.StatusBar1;
  bar.Panels(2)->SetText("r:255 g:255 b:255 - #ffffff");
  const TPixels pixels = ReadControl(bar);
  // Text pixels (dark) beyond x = 35 + 60 + 50, before the size grip.
  int dark = 0;
  for (int32_t y = 4; y < bar.Height() - 2; ++y) {
    for (int32_t x = 150; x < bar.Width() - TStatusBar::GripSize - 2; ++x) {
      const uint32_t p = pixels.At(x, y);
      dark += ((p & 0xFF) + (p >> 8 & 0xFF) + (p >> 16 & 0xFF)) < 150;
    }
  }
  EXPECT_GT(dark, 10);
}

}  // namespace
