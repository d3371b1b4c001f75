// Vizor under a long session of what a user and the window manager do, all through the real
// server: the pointer always moving, clicks on every button, resizes, maximise and restore,
// iconify and restore, moves. After a warm-up its resident memory and the X resources of its
// connection must stay flat, no X error may reach the handler outside a trap, and the timer
// must still tick at its rate at the end.
//
// VIZOR_SOAK_SECONDS sets the length (60 by default; make soak: SOAK_SECONDS, 600).
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "tests/ui/main_window.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The resources the server holds for the connection that owns the window, as X-Resource counts
// them: windows, pixmaps, GCs, pictures, glyph sets, fonts, ...
long XResources(Window owned) {
  Display* display = TXDisplay::Instance().Dpy();
  int clients = 0;
  XResClient* list = nullptr;
  if (!XResQueryClients(display, &clients, &list)) return -1;
  long total = -1;
  for (int i = 0; i < clients; ++i) {
    if ((owned & ~list[i].resource_mask) != list[i].resource_base) continue;
    int types = 0;
    XResType* counts = nullptr;
    if (XResQueryClientResources(display, list[i].resource_base, &types, &counts)) {
      total = 0;
      for (int t = 0; t < types; ++t) total += static_cast<long>(counts[t].count);
      XFree(counts);
    }
  }
  XFree(list);
  return total;
}

void SendWmState(Window window, bool add, const char* first, const char* second) {
  TXDisplay& x = TXDisplay::Instance();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x.InternAtom("_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = add ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(x.InternAtom(first));
  event.xclient.data.l[2] = static_cast<long>(x.InternAtom(second));
  event.xclient.data.l[3] = 2;  // a pager or the user
  XSendEvent(x.Dpy(), x.Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(x.Dpy(), False);
}

struct TSample {
  double Seconds;
  long ResidentKb;
  long XResources;
  unsigned long XErrors;
  uint64_t Ticks;
};

class TSoak {
 public:
  explicit TSoak(TForm1& form) : FForm(form), FStart(TClock::now()) { FSamples.reserve(4096); }

  double Elapsed() const { return std::chrono::duration<double>(TClock::now() - FStart).count(); }
  const std::vector<TSample>& Samples() const { return FSamples; }

  // Runs the program for the time given with the pointer going round below the window (never
  // over the tool panel, whose hints would come and go), sampling once a second.
  void RunFor(std::chrono::milliseconds duration) {
    TEventLoop& loop = TEventLoop::Instance();
    const auto until = TClock::now() + duration;
    while (TClock::now() < until) {
      const double t = Elapsed();
      MovePointer(650 + static_cast<int32_t>(std::lround(330 * std::sin(t * 1.3))),
                  620 + static_cast<int32_t>(std::lround(130 * std::sin(t * 2.1))));
      loop.ProcessOnce();  // waits for the next tick at most
      Sample();
    }
  }

  void Sample() {
    const double t = Elapsed();
    if (!FSamples.empty() && t - FSamples.back().Seconds < 1) return;
    FSamples.push_back(TSample{t, ResidentKb(), XResources(FForm.Handle()), IgnoredXErrorCount(), Ticks()});
  }

 private:
  TForm1& FForm;
  TClock::time_point FStart;
  std::vector<TSample> FSamples;
};

TEST(Soak, MemoryAndXResourcesStayFlatNoXErrorTicksKeepTheirRate) {
  const char* setting = std::getenv("VIZOR_SOAK_SECONDS");
  const double seconds = setting != nullptr ? std::atof(setting) : 60;
  ASSERT_GE(seconds, 20) << "VIZOR_SOAK_SECONDS: at least 20";
  const double warmUp = std::min(60.0, seconds / 5);

  TForm1& form = MainWindow();
  RestoreStart();
  const Window window = form.Handle();
  MoveFrameTo(window, 0, 0);
  TSoak soak(form);

  // What the user does, in turn, each followed by some plain magnifying.
  const std::vector<std::pair<const char*, std::function<void()>>> actions = {
      {"zoom in", [&] { ClickOn(*form.SpeedButton1); }},
      {"crosshair", [&] { ClickOn(*form.SpeedButton7); }},
      {"zoom in twice", [&] { ClickOn(*form.SpeedButton1); ClickOn(*form.SpeedButton1); }},
      {"resize larger", [&] { ResizeClientTo(window, 600, 450); }},
      {"zoom out", [&] { ClickOn(*form.SpeedButton3); }},
      {"maximise", [&] {
         SendWmState(window, true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
         WaitUntil([&] { return ClientGeometry(window).Width == 1024; });
       }},
      {"restore", [&] {
         SendWmState(window, false, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
         WaitUntil([&] { return ClientGeometry(window).Width == 600; });
       }},
      {"resize to no picture", [&] { ResizeClientTo(window, 200, 44); }},
      {"iconify", [&] {
         XIconifyWindow(TXDisplay::Instance().Dpy(), window, TXDisplay::Instance().ScreenNumber());
         WaitUntil([&] { return !Viewable(window); });
       }},
      {"restore from icon", [&] {
         Activate(window);
         WaitUntil([&] { return Viewable(window); });
       }},
      {"resize small", [&] { ResizeClientTo(window, 120, 90); }},
      {"original size", [&] { ClickOn(*form.SpeedButton2); }},
      {"resize back", [&] { ResizeClientTo(window, 265, 231); }},
      {"move", [&] { MoveFrameTo(window, 40, 30); }},
      {"crosshair again", [&] { ClickOn(*form.SpeedButton7); }},
      {"move back", [&] { MoveFrameTo(window, 0, 0); }},
  };

  // Whole rounds of the actions until the time is nearly up, the start state after each.
  const double end = seconds - 5;
  size_t rounds = 0;
  while (soak.Elapsed() < end) {
    for (const auto& [name, action] : actions) {
      SCOPED_TRACE(name);
      ASSERT_NO_THROW(action());
      soak.RunFor(250ms);
    }
    ++rounds;
  }
  // The last seconds: magnifying only, as most of a user's time is.
  const uint64_t ticksBefore = Ticks();
  const auto quietStart = TClock::now();
  soak.RunFor(4s);
  const double quietSeconds = std::chrono::duration<double>(TClock::now() - quietStart).count();
  const double rate = static_cast<double>(Ticks() - ticksBefore) / quietSeconds;
  soak.Sample();

  const std::vector<TSample>& samples = soak.Samples();
  auto settled = std::find_if(samples.begin(), samples.end(), [&](const TSample& s) { return s.Seconds >= warmUp; });
  ASSERT_NE(settled, samples.end());
  long rssHigh = 0, resourcesLow = settled->XResources, resourcesHigh = settled->XResources;
  for (auto s = settled; s != samples.end(); ++s) {
    rssHigh = std::max(rssHigh, s->ResidentKb);
    resourcesLow = std::min(resourcesLow, s->XResources);
    resourcesHigh = std::max(resourcesHigh, s->XResources);
  }
  const TSample& last = samples.back();
  std::printf("soak: %.0f s, %zu rounds of %zu actions, %zu samples; after %.0f s of warm-up: resident %ld kB,"
              " up to %ld kB, at the end %ld kB; X resources %ld, %ld to %ld, at the end %ld; X errors %lu;"
              " %.1f ticks/s at the end\n",
              last.Seconds, rounds, actions.size(), samples.size(), warmUp, settled->ResidentKb, rssHigh,
              last.ResidentKb, settled->XResources, resourcesLow, resourcesHigh, last.XResources, last.XErrors, rate);

  EXPECT_GE(rounds, 1u);
  // Flat: a page or two of slack for the allocator, nothing that grows with the rounds.
  EXPECT_LE(rssHigh - settled->ResidentKb, 256) << "resident memory grew after the warm-up";
  EXPECT_EQ(resourcesHigh, settled->XResources) << "X resources grew after the warm-up";
  EXPECT_EQ(resourcesLow, settled->XResources) << "X resources changed after the warm-up";
  EXPECT_EQ(last.XErrors, 0u) << "X errors reached the handler outside any trap";
  EXPECT_GE(rate, 95) << "the timer no longer keeps its rate";
  RestoreStart();
}

}  // namespace
