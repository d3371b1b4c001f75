// The event loop's timers and its wait on the X connection, measured on the clock.
#include <gtest/gtest.h>
#include <time.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "tests/support/x_helpers.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

std::chrono::nanoseconds ProcessCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

TEST(EventLoop, TenMillisecondTimerTicksAHundredTimesASecond) {
  TXDisplay::Instance();
  TEventLoop& loop = TEventLoop::Instance();
  int ticks = 0;
  const auto id = loop.AddTimer(10, [&] { ++ticks; });
  RunFor(2000ms);
  loop.RemoveTimer(id);
  EXPECT_GE(ticks, 180);
  EXPECT_LE(ticks, 202);
}

// A tick that runs 50 ms long: the one tick that came due meanwhile fires once, right after
// it, and the next ones keep 10 ms from there; the four missed are not made up. A busy
// machine makes ticks late, never early, so the j-th tick after the long one comes no sooner
// than j intervals after its end.
TEST(EventLoop, ALateTickCausesNoBurst) {
  TXDisplay::Instance();
  TEventLoop& loop = TEventLoop::Instance();
  std::vector<TClock::time_point> starts;
  TClock::time_point lateEnd{};
  const auto id = loop.AddTimer(10, [&] {
    starts.push_back(TClock::now());
    if (starts.size() == 5) {
      std::this_thread::sleep_for(50ms);
      lateEnd = TClock::now();
    }
  });
  RunFor(300ms);
  loop.RemoveTimer(id);
  ASSERT_GT(starts.size(), 10u);
  for (size_t j = 0; j + 5 < starts.size(); ++j) {
    EXPECT_GE(starts[j + 5] - lateEnd, j * 10ms) << "tick " << j << " after the long one";
  }
}

TEST(EventLoop, IdleLoopDoesNotSpin) {
  TXDisplay::Instance();
  TEventLoop& loop = TEventLoop::Instance();
  const auto id = loop.AddTimer(10, [] {});
  const auto cpuBefore = ProcessCpuTime();
  RunFor(1000ms);
  const auto cpu = ProcessCpuTime() - cpuBefore;
  loop.RemoveTimer(id);
  EXPECT_LT(cpu, 100ms) << "a tenth of a core while idle";
}

// A round trip inside a handler pulls events into Xlib's queue, where a wait on the socket
// alone would not see them until the next timer.
TEST(EventLoop, EventsQueuedByAHandlerAreDispatchedAtOnce) {
  TEventLoop& loop = TEventLoop::Instance();
  Display* display = TXDisplay::Instance().Dpy();
  TTestWindow window(TXDisplay::Instance().Root(), 0, 0, 50, 50, 0x00FFFFFF);
  XSelectInput(display, window.Id(), StructureNotifyMask);
  TClock::time_point mappedAt{}, seenAt{};
  const auto observer = loop.AddObserver(window.Id(), [&](const XEvent& event) {
    if (event.type == MapNotify) seenAt = TClock::now();
  });
  const auto slow = loop.AddTimer(1000, [] {});
  TEventLoop::TTimerId once = 0;
  once = loop.AddTimer(10, [&] {
    loop.RemoveTimer(once);
    XMapWindow(display, window.Id());
    XSync(display, False);  // the MapNotify is in Xlib's queue now, not on the socket
    mappedAt = TClock::now();
  });
  const auto end = TClock::now() + 2s;
  loop.RunUntil([&] { return seenAt != TClock::time_point{} || TClock::now() >= end; });
  loop.RemoveTimer(slow);
  loop.RemoveObserver(observer);
  ASSERT_NE(seenAt, TClock::time_point{}) << "MapNotify never dispatched";
  EXPECT_LT(seenAt - mappedAt, 100ms);
}

// A handler that takes further events off the queue itself, as motion compression does, leaves
// the round fewer events than it counted: the round must not wait on the connection for the
// rest, which stalls every timer until the server sends something else.
TEST(EventLoop, EventsTakenOffTheQueueByAHandlerAreNotWaitedFor) {
  TEventLoop& loop = TEventLoop::Instance();
  Display* display = TXDisplay::Instance().Dpy();
  TTestWindow window(TXDisplay::Instance().Root(), 0, 0, 50, 50, 0x00FFFFFF);
  XSelectInput(display, window.Id(), StructureNotifyMask);
  int configures = 0;
  const auto observer = loop.AddObserver(window.Id(), [&](const XEvent&) {
    if (++configures > 1) return;
    XEvent later;
    while (XCheckWindowEvent(display, window.Id(), StructureNotifyMask, &later)) ++configures;
  });
  for (int i = 1; i <= 5; ++i) XMoveWindow(display, window.Id(), i, i);
  XSync(display, False);  // five ConfigureNotify in Xlib's queue
  // Should the round wait after all, moves from another connection end the wait.
  const std::string name = DisplayString(display);
  std::thread rescue([name, id = window.Id()] {
    std::this_thread::sleep_for(1500ms);
    Display* other = XOpenDisplay(name.c_str());
    for (int i = 1; i <= 10; ++i) XMoveWindow(other, id, 20 + i, 20);
    XCloseDisplay(other);
  });
  TClock::time_point firedAt{};
  const auto start = TClock::now();
  const auto id = loop.AddTimer(10, [&] { firedAt = TClock::now(); });
  loop.RunUntil([&] { return firedAt != TClock::time_point{}; });
  loop.RemoveTimer(id);
  rescue.join();
  loop.RunUntil([&] { return configures >= 15; });  // the other connection's moves
  loop.RemoveObserver(observer);
  EXPECT_LT(firedAt - start, 500ms) << "the timer waited for an event";
}

// Deferred work from a tick runs in the next round, after its wait and before its tick, so
// that its requests leave with the tick's first; cancelled work never runs.
TEST(EventLoop, DeferredWorkRunsBeforeTheNextTick) {
  TXDisplay::Instance();
  TEventLoop& loop = TEventLoop::Instance();
  std::vector<std::string> order;
  int ticks = 0;
  const auto id = loop.AddTimer(10, [&] {
    order.push_back("tick " + std::to_string(++ticks));
    if (ticks == 1) {
      loop.Defer([&] { order.push_back("deferred"); });
      loop.CancelDeferred(loop.Defer([&] { order.push_back("cancelled"); }));
    }
  });
  loop.RunUntil([&] { return ticks == 3; });
  loop.RemoveTimer(id);
  EXPECT_EQ(order, (std::vector<std::string>{"tick 1", "deferred", "tick 2", "tick 3"}));
}

// With nothing due soon the work does not wait for it: it runs before the loop sleeps.
TEST(EventLoop, DeferredWorkDoesNotWaitForASlowTimer) {
  TXDisplay::Instance();
  TEventLoop& loop = TEventLoop::Instance();
  const auto slow = loop.AddTimer(2000, [] {});
  bool ran = false;
  const auto start = TClock::now();
  loop.Defer([&] { ran = true; });
  loop.RunUntil([&] { return ran; });
  loop.RemoveTimer(slow);
  EXPECT_LT(TClock::now() - start, 500ms);
}

}  // namespace
