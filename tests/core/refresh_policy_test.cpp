// The refresh policy over sequences of ticks and words of change.
#include "core/refresh_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const TTickInputs Still{500, 400, {434, 354, 132, 93}, {0, 25, 265, 187}, 2, false};

TTickInputs Moved(const TTickInputs& inputs) {
  TTickInputs next = inputs;
  ++next.CursorX;
  ++next.Source.X;
  return next;
}

// Steps: 't' a tick like the last, 'm' a tick after a pointer move, 'z' after a zoom change,
// 'x' after the crosshair was switched, 'r' after a resize, 'e' a tick with an empty source area
// (iconified), 'c' a word of change. What each gives: a tick '.' copies and goes on, 'P' marks
// the baseline, copies and pauses, 'p' pauses without a mark; a change 'W' wakes the paused
// ticks, '-' finds them running.
std::string Outcome(int32_t quietTicks, const std::string& steps) {
  TRefreshPolicy policy(quietTicks);
  TTickInputs inputs = Still;
  std::string out;
  for (const char step : steps) {
    switch (step) {
      case 'c': out += policy.Changed() ? 'W' : '-'; continue;
      case 'm': inputs = Moved(inputs); break;
      case 'z': inputs.ZoomFactor = inputs.ZoomFactor % 20 + 1; break;
      case 'x': inputs.CrosshairOn = !inputs.CrosshairOn; break;
      case 'r': inputs.Picture.Width += 1; break;
      case 'e': inputs.Source.Width = 0; inputs.Picture = {0, 25, 0, -25}; break;
      default: break;
    }
    const TTickPlan plan = policy.Tick(inputs);
    EXPECT_EQ(plan.Pause, policy.Paused());
    out += plan.Pause ? (plan.MarkBaseline ? 'P' : 'p') : '.';
  }
  return out;
}

TEST(RefreshPolicy, TickSequences) {
  struct TRow {
    const char* Name;
    int32_t QuietTicks;
    const char* Steps;
    const char* Expected;
  };
  const TRow rows[] = {
      // Two ticks in a row that find nothing new, then the pause.
      {"first ticks", 2, "ttt", "..P"},
      {"every kind of input counts", 2, "tttmttzttxttrtt", "..P..P..P..P..P"},
      {"a change wakes the pause once", 2, "tttcc", "..PW-"},
      {"the tick after a change is never quiet", 2, "tttctttt", "..PW..PP"},
      {"a change while ticking delays the pause", 2, "tcttt", ".-..P"},
      {"moves keep it ticking", 2, "tmmmmtt", "......P"},
      {"an empty source area pauses unmarked", 2, "eeeee", "..ppp"},
      // A source that reports every change: a pause after every copy.
      {"reporting source pauses at once", 0, "tcmcc", "PWPW-"},
      {"reporting source, change before any tick", 0, "ct", "-P"},
      {"reporting source, empty area", 0, "e", "p"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(Outcome(row.QuietTicks, row.Steps), row.Expected) << row.Steps;
  }
}

}  // namespace
