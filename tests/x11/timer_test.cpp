// TTimer on the event loop: its cadence and when it runs at all.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/forms/timer.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "tests/support/x_helpers.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Registered with gtest, so the server's set-up runs before the first test and its tear-down after
// the last.
const auto* const GXvfb =
    ::testing::AddGlobalTestEnvironment(new TXvfbEnvironment({.Width = 640, .Height = 480}));

TEST(TTimer, IntervalTenTicksAHundredTimesASecond) {
  TTimer timer(nullptr);
  int ticks = 0;
  timer.SetInterval(10);
  timer.SetOnTimer([&](TObject* sender) {
    EXPECT_EQ(sender, &timer);
    ++ticks;
  });
  RunFor(2000ms);
  // 2000 ms at a 10 ms interval makes 200 ticks; the bounds allow a tenth fewer and two more.
  EXPECT_GE(ticks, 180);
  EXPECT_LE(ticks, 202);
}

TEST(TTimer, TicksOnlyWhileEnabledAndAlive) {
  int ticks = 0;
  auto* timer = new TTimer(nullptr);
  timer->SetInterval(10);
  timer->SetEnabled(false);
  timer->SetOnTimer([&](TObject*) { ++ticks; });
  RunFor(100ms);
  EXPECT_EQ(ticks, 0) << "disabled";
  timer->SetEnabled(true);
  RunFor(100ms);
  // 100 ms at 10 ms would give 10 ticks; at least 5 leaves room for a slow loop.
  EXPECT_GE(ticks, 5) << "enabled";
  delete timer;
  // Any tick from the deleted timer would raise the count past this.
  const int atDelete = ticks;
  RunFor(100ms);
  EXPECT_EQ(ticks, atDelete) << "destroyed";
}

}  // namespace
