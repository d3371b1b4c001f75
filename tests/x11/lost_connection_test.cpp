// A server that goes away ends the program with a message and exit code 1. The program is a
// helper process on a server of this test's own, so the binary's shared server lives on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/xvfb.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TChild {
  pid_t Pid = -1;
  int Out = -1;
  int Err = -1;
};

TChild StartHelper(const std::string& display, const char* mode) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close_range(3, ~0U, 0);  // none of our X connection goes along
    setenv("DISPLAY", display.c_str(), 1);
    execl(VIZOR_LOST_CONNECTION_HELPER, VIZOR_LOST_CONNECTION_HELPER, mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Everything the descriptor gives until it closes or the deadline passes.
std::string ReadUntil(int fd, TClock::time_point deadline, const std::string& stopAfter = "") {
  std::string text;
  while (TClock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (!stopAfter.empty() && text.find(stopAfter) != std::string::npos) break;
  }
  return text;
}

struct TLossCase {
  const char* Mode;
  bool Crash;  // SIGKILL, or an orderly SIGTERM end of the server
};

TEST(LostConnection, EndsTheProgramWithAMessageAndExitCodeOne) {
  const TLossCase cases[] = {{"idle", true}, {"busy", true}, {"idle", false}};
  for (const TLossCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + (c.Crash ? ", server killed" : ", server ended"));
    TXvfb server({.Width = 320, .Height = 240});
    TChild child = StartHelper(server.DisplayName(), c.Mode);
    ASSERT_GT(child.Pid, 0);
    const std::string out = ReadUntil(child.Out, TClock::now() + std::chrono::seconds(10), "ready\n");
    ASSERT_EQ(out, "ready\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the loop's wait
    if (c.Crash) {
      server.Kill();
    } else {
      server.Stop();
    }

    const std::string err = ReadUntil(child.Err, TClock::now() + std::chrono::seconds(5));
    int status = 0;
    pid_t done = 0;
    const auto deadline = TClock::now() + std::chrono::seconds(5);
    while ((done = waitpid(child.Pid, &status, WNOHANG)) == 0 && TClock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {  // still running: ours to end
      kill(child.Pid, SIGKILL);
      waitpid(child.Pid, &status, 0);
      ADD_FAILURE() << "the program went on without its X server";
    }
    close(child.Out);
    close(child.Err);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    EXPECT_EQ(err, "Vizor: lost the connection to the X display\n");
  }
}

}  // namespace
