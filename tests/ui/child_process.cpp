/*
 * Starts a program as a forked child and gives the test handles on its exit and output. The child
 * reads stdin from /dev/null and writes stdout and stderr into files in a fresh temporary
 * directory. WaitForExit polls the child and stores its code in FExitCode, so the child is reaped
 * at most once; Running and End both rely on that cached value. The destructor ends the child
 * before removing the directory, so the files outlive every read made while the object exists.
 */
#include "tests/ui/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Maps a wait status to one number, for example a child ended by SIGTERM (15) gives 128 + 15 =
// 143; any other status gives -1.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

TChildProcess::TChildProcess(const std::string& path, const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env) {
  char dir[] = "/tmp/vizor-child-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  FDir = dir;
  const std::string out = FDir + "/stdout", err = FDir + "/stderr";

  std::vector<std::string> argvText{path};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into argvText, so argvText must outlive execv; both are built before fork,
  // so the child copies them whole.
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Taken before fork so that the child can tell whether its parent has already gone.
  const pid_t parent = getpid();
  FPid = fork();
  if (FPid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (FPid > 0) return;

  prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves no Vizor behind
  // If the parent died between fork and prctl, no death signal will ever come, so the child quits
  // rather than run unowned.
  if (getppid() != parent) _exit(127);
  const int devNull = open("/dev/null", O_RDONLY);
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (devNull < 0 || outFd < 0 || errFd < 0) _exit(127);
  dup2(devNull, 0);
  dup2(outFd, 1);
  dup2(errFd, 2);
  close_range(3, ~0U, 0);  // not our X connection, nor anything else of ours
  for (const auto& [name, value] : env) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  execv(path.c_str(), argv.data());
  // Reached only when execv fails, which then shows as exit code 127.
  _exit(127);
}

TChildProcess::~TChildProcess() {
  End();
  std::error_code ignored;
  std::filesystem::remove_all(FDir, ignored);
}

std::optional<int> TChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  // A reaped PID cannot be waited for again, so the stored code is the only answer after the first
  // success.
  if (FExitCode) return FExitCode;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(FPid, &status, WNOHANG);
    if (done == FPid) {
      FExitCode = ExitCodeOf(status);
      return FExitCode;
    }
    // With a zero timeout this gives exactly one non-blocking poll, which is what Running uses.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool TChildProcess::Running() { return !WaitForExit(std::chrono::milliseconds(0)); }

std::string TChildProcess::StandardError() const { return ReadAll(FDir + "/stderr"); }

std::string TChildProcess::StandardOutput() const { return ReadAll(FDir + "/stdout"); }

void TChildProcess::End() {
  // Nothing is sent when there is no child or when it has already been reaped.
  if (FPid <= 0 || FExitCode) return;
  kill(FPid, SIGTERM);
  // SIGTERM gets two seconds to work before the child is killed outright.
  if (WaitForExit(std::chrono::milliseconds(2000))) return;
  kill(FPid, SIGKILL);
  int status = 0;
  // After SIGKILL a blocking wait is enough, and it reaps the child so no zombie stays.
  waitpid(FPid, &status, 0);
  FExitCode = ExitCodeOf(status);
}
