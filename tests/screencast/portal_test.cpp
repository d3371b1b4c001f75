// The portal client against a stand-in portal (fake_portal.py) on a D-Bus daemon of the test's
// own: what it asks for, what it makes of the answers, and how each failure reads. No
// compositor is needed for any of it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/screencast/portal.h"

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Returns the child's pid to the parent, or -1 if fork fails. In the child, stdout goes to
// stdoutFd when one is given and otherwise to the log, and stderr always goes to the log. Exit
// code 127 means the log could not be opened or execvp found no program.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, int stdoutFd = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::FILE* out = std::fopen(log.c_str(), "a");
  if (out == nullptr) _exit(127);
  // SetUp passes the write end of a pipe here, so whatever the daemon prints on fd 1 reaches the
  // parent and not the log.
  dup2(stdoutFd >= 0 ? stdoutFd : fileno(out), 1);
  dup2(fileno(out), 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

void End(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
  // One last non-blocking check after the polls, so a process that exited on the final poll is not
  // sent SIGKILL.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  pid = -1;
}

// A session bus of our own, with nothing to activate: a missing portal stays missing.
class TBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() / ("vizor-portal-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir);
    const std::string config = (FDir / "bus.conf").string();
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << FDir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // --nofork keeps the daemon as this child, so End can stop it. --print-address=1 writes the
    // bus address into the pipe.
    FDaemon = Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
                    (FDir / "dbus.log").string(), pipeFds[1]);
    // The parent closes its copy of the write end. If the daemon exits without printing, read then
    // sees end-of-file instead of blocking forever.
    close(pipeFds[1]);
    std::string address;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') address += c;
    close(pipeFds[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    // Code in this process that finds the session bus through this variable, such as the portal
    // client, connects to this daemon.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    Address = address;
  }
  void TearDown() override {
    End(FDaemon);
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  // These are static so the fixture can reach the address and directory without a pointer to the
  // environment object.
  static inline std::string Address;
  static inline std::filesystem::path FDir;

 private:
  pid_t FDaemon = -1;
};

// gtest takes ownership of the environment. It runs its SetUp before the first test and its
// TearDown after the last.
const auto* const GBus = ::testing::AddGlobalTestEnvironment(new TBusEnvironment);

class TPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    FBus = g_dbus_connection_new_for_address_sync(
        TBusEnvironment::Address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(FBus, nullptr) << (error != nullptr ? error->message : "");
    FRemote = (TBusEnvironment::FDir / "remote").string();
    // SharesEveryMonitorWithThePointerAsMetadata reads this exact text back through the descriptor
    // the client receives.
    std::ofstream(FRemote) << "the PipeWire remote";
  }
  void TearDown() override {
    End(FFake);
    // The next test's stand-in takes the name: wait until this one has let go.
    WaitFor([&] { return !HasPortal(); }, 5s);
    g_object_unref(FBus);
  }

  // Asks the daemon whether anyone owns the portal name. If the call fails or takes longer than 2
  // s, the reply is null and the answer is false.
  bool HasPortal() {
    GVariant* reply = g_dbus_connection_call_sync(FBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }

  // Checks the condition before looking at the deadline, so even a zero timeout checks it once. It
  // polls every 10 ms.
  static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    while (!condition()) {
      if (TClock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  void StartFake(std::vector<std::string> options = {}) {
    // The system's Python, where Debian's python3-dbus lives.
    std::vector<std::string> args{"/usr/bin/python3", VIZOR_FAKE_PORTAL, "--remote-file", FRemote};
    args.insert(args.end(), options.begin(), options.end());
    const std::string log = (TBusEnvironment::FDir / "fake.log").string();
    FFake = Spawn(args, log);
    int status = 0;
    const bool up = WaitFor([&] { return HasPortal() || waitpid(FFake, &status, WNOHANG) == FFake; }, 10s) && HasPortal();
    if (!up) {
      std::ifstream in(log);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      FAIL() << "the stand-in portal did not come up: " << text;
    }
  }

  // What the stand-in was asked, one call a line.
  std::string Calls() {
    GVariant* reply = g_dbus_connection_call_sync(FBus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                  "org.vizor.FakePortal", "Calls", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return "";
    const gchar* text = nullptr;
    // "&s" borrows the string inside the reply, so the text is copied into calls before the reply
    // is unreferenced.
    g_variant_get(reply, "(&s)", &text);
    std::string calls = text;
    g_variant_unref(reply);
    return calls;
  }

  void Control(const char* method) {
    GVariant* reply = g_dbus_connection_call_sync(FBus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                  "org.vizor.FakePortal", method, nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  2000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }

  // Runs the portal's context until condition() or the timeout.
  static bool Pump(TScreenCastPortal& portal, const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = TClock::now() + timeout;
    while (!condition()) {
      if (TClock::now() >= deadline) return false;
      while (g_main_context_iteration(portal.Context(), FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // If nothing is thrown, the result is "(no failure)", which contains none of the expected
  // messages, so the caller's find-based check fails.
  static std::string FailureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "(no failure)";
  }

  GDBusConnection* FBus = nullptr;
  pid_t FFake = -1;
  std::string FRemote;
};

TEST_F(TPortalTest, WithoutAPortalTheMessageSaysSo) {
  const std::string message = FailureOf([] { TScreenCastPortal portal; });
  EXPECT_NE(message.find("org.freedesktop.portal.Desktop is not on the session bus"), std::string::npos) << message;
}

TEST_F(TPortalTest, WhatThePortalLacksIsNamed) {
  struct TCase {
    std::vector<std::string> Options;
    const char* Message;
  };
  const TCase cases[] = {
      {{"--no-screencast"}, "it has no org.freedesktop.portal.ScreenCast"},
      // wlroots' portal: the pointer is in the picture, its position nowhere.
      {{"--cursor-modes", "3"}, "no metadata cursor mode"},
      // A version 1 portal has no cursor modes at all.
      {{"--version", "1", "--cursor-modes", "0"}, "no metadata cursor mode"},
      {{"--source-types", "2"}, "cannot share whole monitors"},
  };
  for (const TCase& c : cases) {
    StartFake(c.Options);
    const std::string message = FailureOf([] { TScreenCastPortal portal; });
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    End(FFake);
    ASSERT_TRUE(WaitFor([&] { return !HasPortal(); }, 5s));
  }
}

TEST_F(TPortalTest, SharesEveryMonitorWithThePointerAsMetadata) {
  // Each stream is written as node:x,y,width,height, and streams are separated by semicolons. The
  // second one becomes bounds right = 1280 + 1920 = 3200 and bottom = -100 + 1080 = 980.
  StartFake({"--streams", "41:0,0,1280,1024;42:1280,-100,1920,1080"});
  TScreenCastPortal portal;
  EXPECT_EQ(portal.Version(), 4u);
  TPortalShare share = portal.StartAndWait("x11:3a00005");
  ASSERT_EQ(share.Streams().size(), 2u);
  EXPECT_EQ(share.Streams()[0].NodeId, 41u);
  EXPECT_EQ(share.Streams()[0].Bounds, (TRect{0, 0, 1280, 1024}));
  EXPECT_TRUE(share.Streams()[0].HasPosition);
  EXPECT_EQ(share.Streams()[1].NodeId, 42u);
  EXPECT_EQ(share.Streams()[1].Bounds, (TRect{1280, -100, 3200, 980}));
  // The descriptor is the one the portal sent.
  char text[64] = {};
  ASSERT_GE(share.Fd(), 0);
  // One byte of the buffer is kept back, so the zero-filled array always ends in a terminator for
  // EXPECT_STREQ.
  ASSERT_GT(pread(share.Fd(), text, sizeof(text) - 1, 0), 0);
  EXPECT_STREQ(text, "the PipeWire remote");

  const std::string calls = Calls();
  EXPECT_NE(calls.find("SelectSources cursor_mode=4 handle_token="), std::string::npos) << calls;
  EXPECT_NE(calls.find(" multiple=true persist_mode=2 types=1"), std::string::npos) << calls;
  // The parent window string passed to StartAndWait must reach Start unchanged.
  EXPECT_NE(calls.find("Start parent_window=x11:3a00005"), std::string::npos) << calls;
  EXPECT_NE(calls.find("OpenPipeWireRemote"), std::string::npos) << calls;
  // No token was asked for with, and the desktop gave none.
  EXPECT_EQ(calls.find("restore_token"), std::string::npos) << calls;
  EXPECT_EQ(share.RestoreToken(), "");
}

// The share is asked to be remembered: the token of one answer goes back with the next request,
// and the new answer's token is handed on.
TEST_F(TPortalTest, TheRestoreTokenGoesBackAndTheNewOneComesOut) {
  StartFake({"--restore-token", "0f8c7a52-6a56-4a11-9d3e-2f7c5b0e9a41"});
  TScreenCastPortal portal;
  TPortalShare first = portal.StartAndWait("");
  EXPECT_EQ(first.RestoreToken(), "0f8c7a52-6a56-4a11-9d3e-2f7c5b0e9a41");
  TPortalShare second = portal.StartAndWait("", first.RestoreToken());
  EXPECT_EQ(second.RestoreToken(), "0f8c7a52-6a56-4a11-9d3e-2f7c5b0e9a41");
  const std::string calls = Calls();
  // The second search starts just past the first match, so it finds the second request's line.
  const size_t firstSelect = calls.find("SelectSources"), secondSelect = calls.find("SelectSources", firstSelect + 1);
  ASSERT_NE(secondSelect, std::string::npos) << calls;
  // If there is no newline after the match, find returns npos and substr takes the rest of the
  // text.
  const std::string firstLine = calls.substr(firstSelect, calls.find('\n', firstSelect) - firstSelect);
  const std::string secondLine = calls.substr(secondSelect, calls.find('\n', secondSelect) - secondSelect);
  EXPECT_EQ(firstLine.find("restore_token"), std::string::npos) << firstLine;
  // The trailing space means the token must appear whole, with another option after it.
  EXPECT_NE(secondLine.find("persist_mode=2 restore_token=0f8c7a52-6a56-4a11-9d3e-2f7c5b0e9a41 "), std::string::npos)
      << secondLine;
}

TEST_F(TPortalTest, APortalBeforePersistenceIsNotAskedForIt) {
  StartFake({"--version", "3", "--no-position", "--restore-token", "a-token-of-a-newer-portal"});
  TScreenCastPortal portal;
  TPortalShare share = portal.StartAndWait("", "a-token-kept-from-elsewhere");
  ASSERT_EQ(share.Streams().size(), 1u);
  EXPECT_EQ(share.RestoreToken(), "");
  EXPECT_FALSE(share.Streams()[0].HasPosition);
  const std::string calls = Calls();
  EXPECT_EQ(calls.find("persist_mode"), std::string::npos) << calls;
  EXPECT_NE(calls.find("SelectSources cursor_mode=4"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("restore_token"), std::string::npos) << calls;
}

TEST_F(TPortalTest, EveryRefusalReadsAsWhatHappened) {
  struct TCase {
    std::vector<std::string> Options;
    const char* Message;
  };
  const TCase cases[] = {
      {{"--start-response", "1"}, "the screen was not shared: the request to share it was declined"},
      {{"--start-response", "2"}, "the desktop did not share the screen (its portal ended Start with 2)"},
      {{"--create-response", "2"}, "could not make a session (CreateSession answered 2)"},
      {{"--streams", ""}, "the desktop shared no monitor"},
      // Places no screen has, which would overflow the screen's arithmetic.
      {{"--streams", "41:2147483000,0,1280,1024"}, "placed a monitor where no screen reaches (at 2147483000,0, size 1280x1024)"},
      {{"--streams", "41:0,-2000000,1280,1024"}, "placed a monitor where no screen reaches"},
      {{"--streams", "41:0,0,1280,1024;42:0,0,2147483647,10"}, "placed a monitor where no screen reaches"},
      {{"--streams", "41:0,0,-1280,1024"}, "placed a monitor where no screen reaches"},
      {{"--streams", "100:0,0,100,100;101:100,0,100,100;102:200,0,100,100;103:300,0,100,100;104:400,0,100,100;105:500,0,100,100;106:600,0,100,100;107:700,0,100,100;108:800,0,100,100;109:900,0,100,100;110:1000,0,100,100;111:1100,0,100,100;112:1200,0,100,100;113:1300,0,100,100;114:1400,0,100,100;115:1500,0,100,100;116:1600,0,100,100;117:1700,0,100,100;118:1800,0,100,100;119:1900,0,100,100;120:2000,0,100,100;121:2100,0,100,100;122:2200,0,100,100;123:2300,0,100,100;124:2400,0,100,100;125:2500,0,100,100;126:2600,0,100,100;127:2700,0,100,100;128:2800,0,100,100;129:2900,0,100,100;130:3000,0,100,100;131:3100,0,100,100;132:3200,0,100,100;133:3300,0,100,100;134:3400,0,100,100;135:3500,0,100,100;136:3600,0,100,100;137:3700,0,100,100;138:3800,0,100,100;139:3900,0,100,100;140:4000,0,100,100;141:4100,0,100,100;142:4200,0,100,100;143:4300,0,100,100;144:4400,0,100,100;145:4500,0,100,100;146:4600,0,100,100;147:4700,0,100,100;148:4800,0,100,100;149:4900,0,100,100;150:5000,0,100,100;151:5100,0,100,100;152:5200,0,100,100;153:5300,0,100,100;154:5400,0,100,100;155:5500,0,100,100;156:5600,0,100,100;157:5700,0,100,100;158:5800,0,100,100;159:5900,0,100,100;160:6000,0,100,100;161:6100,0,100,100;162:6200,0,100,100;163:6300,0,100,100;164:6400,0,100,100"}, "shared 65 monitors, more than any desk has"},
  };
  for (const TCase& c : cases) {
    StartFake(c.Options);
    TScreenCastPortal portal;
    const std::string message = FailureOf([&] { portal.StartAndWait(""); });
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    // After a refused share, the portal must hold no pending start.
    EXPECT_FALSE(portal.Starting());
    End(FFake);
    ASSERT_TRUE(WaitFor([&] { return !HasPortal(); }, 5s));
  }
}

// Where nobody is asked anything, an answer that does not come is a failure...
TEST_F(TPortalTest, ASilentPortalTimesOut) {
  StartFake({"--silent", "SelectSources"});
  // The constructor argument is a timeout in milliseconds. The message gives it as 0.3 s, and the
  // elapsed time is checked to be at least that long but well under 5 s.
  TScreenCastPortal portal(300);
  const auto start = TClock::now();
  const std::string message = FailureOf([&] { portal.StartAndWait(""); });
  const auto took = TClock::now() - start;
  EXPECT_NE(message.find("did not answer SelectSources within 0.3 s"), std::string::npos) << message;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
}

// ...but the user answers the sharing dialog when the user is ready; given up, the dialog goes.
TEST_F(TPortalTest, TheUserIsNotHurried) {
  StartFake({"--silent", "Start"});
  // The 200 ms timeout would end any other call. Pumping for a full second shows that Start waits
  // past it.
  TScreenCastPortal portal(200);
  bool done = false;
  portal.Start("", "", [&](std::optional<TPortalShare>, std::optional<Exception>) { done = true; });
  EXPECT_FALSE(Pump(portal, [&] { return done; }, 1000ms)) << "Start must not time out";
  EXPECT_TRUE(portal.Starting());
  portal.Close();
  EXPECT_FALSE(portal.Starting());
  EXPECT_TRUE(WaitFor([&] { return Calls().find("Request.Close") != std::string::npos; }, 3s)) << Calls();
  EXPECT_TRUE(WaitFor([&] { return Calls().find("Session.Close") != std::string::npos; }, 3s)) << Calls();
  EXPECT_FALSE(done);
}

TEST_F(TPortalTest, TheDesktopEndingTheSessionIsTold) {
  StartFake();
  TScreenCastPortal portal;
  int closed = 0;
  portal.SetOnClosed([&] { ++closed; });
  TPortalShare share = portal.StartAndWait("");
  Control("CloseSession");
  EXPECT_TRUE(Pump(portal, [&] { return closed > 0; }, 3000ms));
  EXPECT_EQ(closed, 1);
}

}  // namespace
