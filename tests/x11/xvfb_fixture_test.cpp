// The test fixture's own promises, which later test folders rely on: openbox comes up on our
// server and goes when told, by its PID.
#include <gtest/gtest.h>
#include <signal.h>

#include <X11/Xlib.h>

#include "tests/support/xvfb.h"

namespace {

bool ManagedByAWindowManager(const TXvfb& server) {
  Display* display = XOpenDisplay(server.DisplayName().c_str());
  if (display == nullptr) return false;
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)) != None;
  XCloseDisplay(display);
  return owned;
}

TEST(XvfbFixture, OpenboxStartsAndStopsByPid) {
  TXvfb& server = TXvfbEnvironment::Server();
  ASSERT_FALSE(ManagedByAWindowManager(server));
  server.StartOpenbox();
  const pid_t openbox = server.OpenboxPid();
  ASSERT_GT(openbox, 0);
  EXPECT_TRUE(ManagedByAWindowManager(server));
  server.StopOpenbox();
  EXPECT_EQ(server.OpenboxPid(), -1);
  EXPECT_FALSE(ManagedByAWindowManager(server));
  EXPECT_EQ(kill(openbox, 0), -1) << "openbox is gone and reaped";
}

}  // namespace
