#pragma once
// An X server of the test's own: Xvfb on a free display (-displayfd), optionally with openbox,
// both ended by PID. Nothing here kills a process it did not start.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct TXvfbOptions {
  int32_t Width = 1280;
  int32_t Height = 1024;
  std::vector<std::string> ExtraArgs = {};  // e.g. {"+extension", "RANDR"}
  bool WindowManager = false;               // TXvfbEnvironment starts openbox too
};

class TXvfb {
 public:
  // Starts the server and waits until it accepts connections; throws std::runtime_error with
  // the server's own output when it cannot start.
  explicit TXvfb(TXvfbOptions options = {});
  ~TXvfb();
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  const std::string& DisplayName() const { return FDisplayName; }  // ":N"
  pid_t Pid() const { return FPid; }
  int32_t Width() const { return FOptions.Width; }
  int32_t Height() const { return FOptions.Height; }
  bool Running() const { return FPid > 0; }

  // Sets DISPLAY of this process to the server.
  void Export() const;

  // openbox with a clean temporary HOME and XDG folders; returns once it frames windows.
  void StartOpenbox();
  void StopOpenbox();
  pid_t OpenboxPid() const { return FOpenboxPid; }

  // Ends the window manager and the server (SIGTERM, SIGKILL after a grace period) and
  // reaps them. Idempotent.
  void Stop();
  // Ends the server at once with SIGKILL, as a crash would, and reaps it.
  void Kill();

 private:
  TXvfbOptions FOptions;
  std::string FDisplayName;
  std::string FTempDir;  // server log, openbox's HOME
  pid_t FPid = -1;
  pid_t FOpenboxPid = -1;
};

// One server for the whole test binary: the platform keeps one X connection per process.
// Register it from a test file:
//   const auto* const GXvfb = testing::AddGlobalTestEnvironment(new TXvfbEnvironment({...}));
class TXvfbEnvironment : public ::testing::Environment {
 public:
  explicit TXvfbEnvironment(TXvfbOptions options = {});
  void SetUp() override;
  // Closes the process's X connection first, so the server's end is no lost connection.
  void TearDown() override;

  // The server of the running test binary.
  static TXvfb& Server();

 private:
  TXvfbOptions FOptions;
};
