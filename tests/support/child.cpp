/*
 * Runs a program as a child with its standard input fed from a string and its standard output and
 * error gathered through pipes, while keeping the test's own X connection served. Pump is the
 * single step: it polls both pipes and the X connection, appends what arrived and reaps the child
 * once it has ended. Wait and WaitForOutput repeat Pump until their condition or a deadline. Stop,
 * also called by the destructor, ends a child still running. Run bundles start, wait and
 * collection.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"

namespace {
using TClock = std::chrono::steady_clock;
}  // namespace

TChild::TChild(const std::vector<std::string>& args, const std::string& display,
               const std::string& input,
               const std::vector<std::pair<std::string, std::string>>& env) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Taken before fork, so the child can tell its parent died before the death signal was set up.
  const pid_t parent = getpid();
  FPid = fork();
  if (FPid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (FPid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves nothing running
    // A changed parent means the death signal came too late to matter, so the child leaves at
    // once.
    if (getppid() != parent) _exit(127);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Closes every descriptor from 3 upward; the pipe ends already sit on 0, 1 and 2.
    close_range(3, ~0U, 0);  // none of our X connection goes along
    setenv("DISPLAY", display.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execvp(argv[0], argv.data());
    // Reached only when execvp failed.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Tiny inputs: the pipe holds them whole, so the write never waits for the child.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    close(in[1]);
    throw std::runtime_error(std::string("write: ") + std::strerror(errno));
  }
  close(in[1]);
  FOutFd = out[0];
  FErrFd = err[0];
}

TChild::~TChild() {
  Stop();
  if (FOutFd >= 0) close(FOutFd);
  if (FErrFd >= 0) close(FErrFd);
}

void TChild::Pump(int waitMs) {
  pollfd fds[3] = {{FOutFd, POLLIN, 0}, {FErrFd, POLLIN, 0}, {-1, POLLIN, 0}};
  if (TXDisplay::IsOpen()) fds[2].fd = ConnectionNumber(TXDisplay::Instance().Dpy());
  // Serves pending X events first, so a child waiting on the test's X client is not stalled.
  if (TXDisplay::IsOpen()) TEventLoop::Instance().ProcessPending();  // also flushes our requests
  poll(fds, 3, waitMs);
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[512];
    // At most 512 bytes per pipe each Pump; a read of 0 at end of file adds nothing.
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) (i == 0 ? FOut : FErr).append(buffer, static_cast<size_t>(n));
  }
  if (TXDisplay::IsOpen()) TEventLoop::Instance().ProcessPending();
  if (FPid > 0) {
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      // A child ended by a signal gets -1.
      FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
}

bool TChild::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (FPid > 0 && TClock::now() < deadline) Pump(2);
  // On a timeout the child is left running for Stop or the destructor.
  if (FPid > 0) return false;
  // Ten pumps without waiting gather at most 5120 more bytes per pipe.
  for (int i = 0; i < 10; ++i) Pump(0);  // what it wrote just before it ended
  return true;
}

bool TChild::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (FOut.find(text) == std::string::npos && FPid > 0 && TClock::now() < deadline) Pump(2);
  // One last look, for text that arrived as the loop ended.
  if (FOut.find(text) == std::string::npos) Pump(0);
  return FOut.find(text) != std::string::npos;
}

void TChild::Stop() {
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  const auto deadline = TClock::now() + std::chrono::seconds(2);
  int status = 0;
  // Checks every 5 ms; after 2 seconds SIGKILL and a blocking wait.
  while (waitpid(FPid, &status, WNOHANG) == 0) {
    if (TClock::now() >= deadline) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FPid = -1;
}

TRun Run(const std::vector<std::string>& args, const std::string& display,
         const std::string& input, std::chrono::milliseconds timeout) {
  TChild child(args, display, input);
  TRun run;
  // A child still running when Run returns is stopped by TChild's destructor.
  run.Exited = child.Wait(timeout);
  run.ExitCode = child.ExitCode();
  run.Out = child.Out();
  run.Err = child.Err();
  return run;
}
