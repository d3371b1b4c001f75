// The tests run inside the session of wayland_session.sh, which says where everything is; run
// any other way, they say how to run them and fail.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/x11/display.h"

namespace {

class TSessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"WL_BIN", "WL_OUT", "WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == '\0') {
        FAIL() << name << " is not set: these tests run inside tests/wayland/wayland_session.sh (see CMakeLists.txt)";
      }
    }
  }
  // The X connection, opened by the first test that reads a window, ends before XWayland does.
  void TearDown() override {
    if (TXDisplay::IsOpen()) TXDisplay::Close();
  }
};

const auto* const GSession = ::testing::AddGlobalTestEnvironment(new TSessionEnvironment);

}  // namespace
