#pragma once
// Another program run by a test: xclip, a clipboard manager, our own owner helper. Its output
// is collected while the test process's event loop keeps running, so a clipboard of ours goes
// on answering it. Ended by PID, never by name.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

class TChild {
 public:
  // Starts args (PATH searched) with DISPLAY and the extra variables set; input goes to its
  // standard input, which is then closed.
  TChild(const std::vector<std::string>& args, const std::string& display,
         const std::string& input = "",
         const std::vector<std::pair<std::string, std::string>>& env = {});
  // Ends it (SIGTERM, SIGKILL after a grace period) when it still runs, and reaps it.
  ~TChild();
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // Until it exits or the timeout passes; true when it exited.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Until its standard output holds text, it exits or the timeout passes.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  void Stop();

  pid_t Pid() const { return FPid; }
  // Looks whether it has ended meanwhile (and collects its output so far).
  bool Alive() {
    Pump(0);
    return FPid > 0;
  }
  // The exit code once it exited by itself; -1 otherwise (killed, or still running).
  int ExitCode() const { return FExitCode; }
  const std::string& Out() const { return FOut; }
  const std::string& Err() const { return FErr; }

 private:
  // Reads what is there, runs our loop once, and reaps the child if it has ended.
  void Pump(int waitMs);

  pid_t FPid = -1;
  int FOutFd = -1;
  int FErrFd = -1;
  int FExitCode = -1;
  std::string FOut;
  std::string FErr;
};

// Runs a command to its end (at most the timeout) and gives its standard output.
struct TRun {
  bool Exited = false;
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};
TRun Run(const std::vector<std::string>& args, const std::string& display,
         const std::string& input = "",
         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
