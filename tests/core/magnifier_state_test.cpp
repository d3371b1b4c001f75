// Zoom control: the zoom rules, the edge cases, and the transition table checked against a
// model of the window's two zoom buttons driven by random clicks.
#include "core/magnifier_state.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

std::ostream& operator<<(std::ostream& out, const TZoomUpdate& u) {
  const auto field = [&out](const std::optional<bool>& f) -> std::ostream& {
    return f ? out << (*f ? "true" : "false") : out << "absent";
  };
  out << "{in ";
  field(u.ZoomInEnabled) << ", out ";
  field(u.ZoomOutEnabled) << ", \"" << u.ZoomText << "\"}";
  return out;
}

namespace {

// Formed independently of the implementation: "1 : ", the factor, one blank.
std::string Text(int32_t factor) { return "1 : " + std::to_string(factor) + " "; }

const std::optional<bool> Absent;

// A state at `factor` reached through the buttons: original size, then zoom in.
TMagnifierState StateAt(int32_t factor) {
  TMagnifierState state;
  state.ResetView();
  state.OriginalSize();
  while (state.ZoomFactor() < factor) state.ZoomIn();
  return state;
}

enum TOperation { OpZoomIn, OpOriginalSize, OpZoomOut };
const char* const OperationNames[] = {"ZoomIn", "OriginalSize", "ZoomOut"};

TZoomUpdate Click(TMagnifierState& state, TOperation op) {
  switch (op) {
    case OpZoomIn: return state.ZoomIn();
    case OpOriginalSize: return state.OriginalSize();
    case OpZoomOut: return state.ZoomOut();
  }
  return {};
}

// "The zoom rules in one table", each row tried at its limits and in between.
TEST(MagnifierState, ZoomRules) {
  struct TRow {
    TOperation Op;
    int32_t Before, After;
    std::optional<bool> ZoomInEnabled, ZoomOutEnabled;
  };
  const TRow rows[] = {
      {OpZoomIn, 20, 20, false, true},  // ZoomFactor >= 20
      {OpZoomIn, 1, 2, Absent, true},   // otherwise
      {OpZoomIn, 2, 3, Absent, true},
      {OpZoomIn, 19, 20, Absent, true},
      {OpOriginalSize, 1, 1, true, false},  // always
      {OpOriginalSize, 2, 1, true, false},
      {OpOriginalSize, 20, 1, true, false},
      {OpZoomOut, 1, 1, Absent, false},  // ZoomFactor <= 1
      {OpZoomOut, 2, 1, true, Absent},   // otherwise
      {OpZoomOut, 3, 2, true, Absent},
      {OpZoomOut, 20, 19, true, Absent},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << OperationNames[row.Op] << " at " << row.Before);
    TMagnifierState state = StateAt(row.Before);
    ASSERT_EQ(state.ZoomFactor(), row.Before);
    const TZoomUpdate expected{row.ZoomInEnabled, row.ZoomOutEnabled, Text(row.After)};
    EXPECT_EQ(Click(state, row.Op), expected);
    EXPECT_EQ(state.ZoomFactor(), row.After);
    EXPECT_FALSE(state.CrosshairOn());
  }
}

TEST(MagnifierState, ZoomTextIsSixOrSevenCharacters) {
  TMagnifierState state = StateAt(1);
  EXPECT_EQ(state.OriginalSize().ZoomText, "1 : 1 ");
  for (int32_t factor = 2; factor <= 20; ++factor) {
    const std::string text = state.ZoomIn().ZoomText;
    EXPECT_EQ(text, Text(factor));
    EXPECT_EQ(text.size(), factor <= 9 ? 6u : 7u) << text;
  }
  EXPECT_EQ(state.ZoomIn().ZoomText, "1 : 20 ");
}

TEST(MagnifierState, ResetViewGivesStartValuesAndAsksNothing) {
  TMagnifierState state;
  static_assert(std::is_void_v<decltype(state.ResetView())>);
  state.ResetView();
  EXPECT_EQ(state.ZoomFactor(), 2);
  EXPECT_FALSE(state.CrosshairOn());

  state.ZoomIn();
  state.ToggleCrosshair();
  state.ResetView();
  EXPECT_EQ(state.ZoomFactor(), 2);
  EXPECT_FALSE(state.CrosshairOn());
}

TEST(MagnifierState, ZoomInAtTwo) {
  TMagnifierState state = StateAt(2);
  EXPECT_EQ(state.ZoomIn(), (TZoomUpdate{Absent, true, "1 : 3 "}));
  EXPECT_EQ(state.ZoomFactor(), 3);
}

TEST(MagnifierState, ZoomInDisablesOnlyAtTwenty) {
  TMagnifierState state;
  state.ResetView();
  for (int32_t call = 1; call <= 18; ++call)
    EXPECT_EQ(state.ZoomIn(), (TZoomUpdate{Absent, true, Text(2 + call)})) << "call " << call;
  EXPECT_EQ(state.ZoomFactor(), 20);
  EXPECT_EQ(state.ZoomIn(), (TZoomUpdate{false, true, "1 : 20 "}));
  EXPECT_EQ(state.ZoomFactor(), 20);
}

TEST(MagnifierState, ZoomOutDisablesOnlyAtOne) {
  TMagnifierState state;
  state.ResetView();
  EXPECT_EQ(state.ZoomOut(), (TZoomUpdate{true, Absent, "1 : 1 "}));
  EXPECT_EQ(state.ZoomFactor(), 1);
  EXPECT_EQ(state.ZoomOut(), (TZoomUpdate{Absent, false, "1 : 1 "}));
  EXPECT_EQ(state.ZoomFactor(), 1);
}

TEST(MagnifierState, OriginalSizeFromTwentyAndFromOne) {
  TMagnifierState state = StateAt(20);
  EXPECT_EQ(state.ZoomIn().ZoomInEnabled, false);  // zoom-in button now disabled
  const TZoomUpdate expected{true, false, "1 : 1 "};
  EXPECT_EQ(state.OriginalSize(), expected);
  EXPECT_EQ(state.ZoomFactor(), 1);
  EXPECT_EQ(state.OriginalSize(), expected);
  EXPECT_EQ(state.ZoomFactor(), 1);
}

TEST(MagnifierState, ZoomInAfterOriginalSize) {
  TMagnifierState state;
  state.ResetView();
  state.OriginalSize();
  const TZoomUpdate update = state.ZoomIn();
  EXPECT_EQ(update, (TZoomUpdate{Absent, true, "1 : 2 "}));
  EXPECT_NE(update.ZoomText, "1 : 2");  // the form's starting text has no trailing blank
}

TEST(MagnifierState, ToggleCrosshairLeavesTheZoomAlone) {
  TMagnifierState state = StateAt(7);
  EXPECT_TRUE(state.ToggleCrosshair());
  EXPECT_TRUE(state.CrosshairOn());
  EXPECT_FALSE(state.ToggleCrosshair());
  EXPECT_FALSE(state.CrosshairOn());
  EXPECT_EQ(state.ZoomFactor(), 7);
}

// The model: the zoom control's state as the window sees it.
struct TZoomControl {
  int32_t Factor;
  bool ZoomInEnabled;
  bool ZoomOutEnabled;
  auto operator<=>(const TZoomControl&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TZoomControl& c) {
  return out << "{" << c.Factor << ", in " << (c.ZoomInEnabled ? "enabled" : "disabled")
             << ", out " << (c.ZoomOutEnabled ? "enabled" : "disabled") << "}";
}

// The window applies the present fields only.
void Apply(const TZoomUpdate& update, TZoomControl& control) {
  if (update.ZoomInEnabled) control.ZoomInEnabled = *update.ZoomInEnabled;
  if (update.ZoomOutEnabled) control.ZoomOutEnabled = *update.ZoomOutEnabled;
}

// The reachable states as listed under "State and lifecycle".
bool Reachable(const TZoomControl& c) {
  if (c.Factor >= 2 && c.Factor <= 19) return c.ZoomInEnabled && c.ZoomOutEnabled;
  if (c.Factor == 1) return c.ZoomInEnabled;
  if (c.Factor == 20) return c.ZoomOutEnabled;
  return false;
}
constexpr size_t ReachableCount = 18 + 2 + 2;

// The transition table, one row per "From", indexed by TOperation; empty is the table's dash.
using TRow = std::array<std::optional<TZoomControl>, 3>;
TRow TransitionRow(const TZoomControl& from) {
  const auto both = [](int32_t n) { return TZoomControl{n, true, true}; };
  const TZoomControl oneOutDisabled{1, true, false};
  const TZoomControl twentyInDisabled{20, false, true};
  const int32_t n = from.Factor;
  if (from == oneOutDisabled) return {both(2), oneOutDisabled, std::nullopt};
  if (from == both(1)) return {both(2), oneOutDisabled, oneOutDisabled};
  if (n >= 2 && n <= 19 && from == both(n)) return {both(n + 1), oneOutDisabled, both(n - 1)};
  if (from == both(20)) return {twentyInDisabled, oneOutDisabled, both(19)};
  if (from == twentyInDisabled) return {std::nullopt, oneOutDisabled, both(19)};
  ADD_FAILURE() << "no row of the table starts at " << from;
  return {};
}

bool Enabled(const TZoomControl& c, TOperation op) {
  return op == OpZoomIn ? c.ZoomInEnabled : op == OpZoomOut ? c.ZoomOutEnabled : true;
}

TEST(MagnifierState, RandomClicksFollowTheTransitionTable) {
  std::mt19937 random(20240615);  // fixed seed; raw outputs only, which the standard fixes
  std::set<TZoomControl> statesSeen;
  std::set<std::pair<TZoomControl, int>> clicksSeen;  // (from, button) pairs that took a click

  for (int sequence = 0; sequence < 200; ++sequence) {
    TMagnifierState state;
    state.ResetView();
    TZoomControl control{2, true, true};  // the form's start: all buttons enabled
    bool crosshair = false;

    for (int click = 0; click < 200; ++click) {
      const std::string where = "sequence " + std::to_string(sequence) + ", click " +
                                std::to_string(click) + ", from ";
      // Weighted so that runs reach 20 now and then: zoom in 8, original size 1,
      // zoom out 6, crosshair 1.
      const uint32_t pick = random() % 16;
      if (pick == 15) {
        crosshair = !crosshair;
        ASSERT_EQ(state.ToggleCrosshair(), crosshair) << where << control;
        ASSERT_EQ(state.ZoomFactor(), control.Factor) << where << control;
        continue;
      }
      const TOperation op = pick < 8 ? OpZoomIn : pick == 8 ? OpOriginalSize : OpZoomOut;

      const TRow row = TransitionRow(control);
      // The table's dash is exactly a disabled button, and a disabled button takes no click.
      ASSERT_EQ(row[op].has_value(), Enabled(control, op)) << where << control;
      if (!Enabled(control, op)) continue;

      statesSeen.insert(control);
      clicksSeen.insert({control, op});
      const TZoomControl from = control;
      const TZoomUpdate update = Click(state, op);
      Apply(update, control);
      control.Factor = state.ZoomFactor();

      ASSERT_EQ(control, *row[op]) << where << from << ", " << OperationNames[op];
      ASSERT_TRUE(Reachable(control)) << where << from << ", " << OperationNames[op];
      ASSERT_GE(control.Factor, 1);
      ASSERT_LE(control.Factor, 20);
      ASSERT_EQ(update.ZoomText, Text(control.Factor));
      ASSERT_EQ(state.CrosshairOn(), crosshair);
    }
  }

  // The runs covered the whole table: every reachable state, every enabled button in it.
  EXPECT_EQ(statesSeen.size(), ReachableCount);
  EXPECT_EQ(clicksSeen.size(), 18u * 3 + 2 + 3 + 3 + 2);
}

}  // namespace
