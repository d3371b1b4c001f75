#pragma once
// A program run as a child of the test: its environment as given, standard error kept in a
// file, ended by its PID (SIGTERM, then SIGKILL) and reaped if it is still running when the
// object goes.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

class TChildProcess {
 public:
  // env: variables to set; an empty optional removes the variable.
  TChildProcess(const std::string& path, const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& env = {});
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // The exit code once the child has ended (128 + the signal when a signal ended it), or
  // nothing when it is still running at the timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  bool Running();
  std::string StandardError() const;
  std::string StandardOutput() const;

 private:
  void End();

  pid_t FPid = -1;
  std::optional<int> FExitCode;
  std::string FDir;
};
