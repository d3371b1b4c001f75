#include "tests/support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/x11/display.h"

namespace {

using TClock = std::chrono::steady_clock;

TXvfb* GServer = nullptr;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// fork + exec with stdout and stderr into logPath; keepFd, when given, becomes fd 3 of the
// child and every other descriptor is closed, so no server or window manager holds on to a
// connection of ours. The child dies with us (PR_SET_PDEATHSIG), so a crashed test leaves no
// server behind.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
            const std::string& logPath, int keepFd) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid > 0) return pid;

  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  const int devNull = open("/dev/null", O_RDONLY);
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (devNull < 0 || log < 0) _exit(127);
  dup2(devNull, 0);
  dup2(log, 1);
  dup2(log, 2);
  int firstToClose = 3;
  if (keepFd >= 0) {
    if (keepFd != 3) dup2(keepFd, 3);
    firstToClose = 4;
  }
  close_range(static_cast<unsigned int>(firstToClose), ~0U, 0);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  execvp(argv[0], argv.data());
  _exit(127);
}

// SIGTERM, then SIGKILL when the process has not gone within the grace period; always reaped.
void EndProcess(pid_t& pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = TClock::now() + grace;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (TClock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid = -1;
}

bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

TXvfb::TXvfb(TXvfbOptions options) : FOptions(std::move(options)) {
  char dir[] = "/tmp/vizor-xvfb-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  FTempDir = dir;
  const std::string log = FTempDir + "/xvfb.log";

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0",
                                   std::to_string(FOptions.Width) + "x" + std::to_string(FOptions.Height) + "x24",
                                   "-nolisten", "tcp",
                                   "-noreset",  // no server reset when the last client leaves
                                   "-extension", "GLX"};  // nothing here uses it; starts in half the time
  args.insert(args.end(), FOptions.ExtraArgs.begin(), FOptions.ExtraArgs.end());
  try {
    FPid = Spawn(args, {}, log, fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[1]);

  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = TClock::now() + std::chrono::seconds(15);
  bool done = false;
  while (!done && TClock::now() < deadline) {
    pollfd fd{fds[0], POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the server ended before it was ready
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') done = true;
      else number += buffer[i];
    }
  }
  close(fds[0]);
  if (!done || number.empty()) {
    EndProcess(FPid, std::chrono::milliseconds(500));
    const std::string output = ReadFile(log);
    std::filesystem::remove_all(FTempDir);
    throw std::runtime_error("Xvfb did not start: " + output);
  }
  FDisplayName = ":" + number;
}

TXvfb::~TXvfb() { Stop(); }

void TXvfb::Export() const { setenv("DISPLAY", FDisplayName.c_str(), 1); }

void TXvfb::StartOpenbox() {
  if (FOpenboxPid > 0) return;
  const std::string home = FTempDir + "/home";
  std::filesystem::create_directories(home + "/.config");
  std::filesystem::create_directories(home + "/.cache");
  std::filesystem::create_directories(home + "/.local/share");
  FOpenboxPid = Spawn({"openbox", "--sm-disable"},
                      {{"DISPLAY", FDisplayName},
                       {"HOME", home},
                       {"XDG_CONFIG_HOME", home + "/.config"},
                       {"XDG_CACHE_HOME", home + "/.cache"},
                       {"XDG_DATA_HOME", home + "/.local/share"}},
                      FTempDir + "/openbox.log", -1);

  // A window manager owns WM_S0 once it manages screen 0, but openbox takes a while more before
  // it handles requests, and one that reaches it in between can sit unread until more come. So
  // map a probe window, nudging openbox with property changes on the root, until it is framed
  // and shown.
  Display* display = XOpenDisplay(FDisplayName.c_str());
  if (display == nullptr) throw std::runtime_error("cannot connect to " + FDisplayName);
  const Window root = DefaultRootWindow(display);
  const Atom selection = XInternAtom(display, "WM_S0", False);
  const Atom nudge = XInternAtom(display, "_VIZOR_TEST_NUDGE", False);
  const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
  const auto deadline = TClock::now() + std::chrono::seconds(10);
  bool owned = false, framed = false, exited = false;
  Window frame = 0;
  while (!framed && TClock::now() < deadline && !(exited = Exited(FOpenboxPid))) {
    if (!owned && (owned = XGetSelectionOwner(display, selection) != None)) XMapWindow(display, probe);
    if (owned) {
      long value = 0;
      XChangeProperty(display, root, nudge, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    }
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!owned) continue;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, probe, &rootReturn, &parent, &children, &count)) {
      XWindowAttributes attributes{};
      // Shown is the last step of openbox's taking a window on.
      framed = parent != root && XGetWindowAttributes(display, probe, &attributes) &&
               attributes.map_state == IsViewable;
      frame = parent;
    }
    if (children != nullptr) XFree(children);
  }
  XDestroyWindow(display, probe);
  // Until openbox has let go of the probe it may still act on the probe's window id, and the
  // next client to connect gets the same ids: its first window would be placed and sized as the
  // probe was. The probe's frame goes once openbox has forgotten it.
  bool forgotten = !framed;
  while (!forgotten && TClock::now() < deadline && !(exited = Exited(FOpenboxPid))) {
    long value = 0;
    XChangeProperty(display, root, nudge, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XSync(display, False);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    forgotten = true;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) forgotten = forgotten && children[i] != frame;
    }
    if (children != nullptr) XFree(children);
    if (!forgotten) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XDeleteProperty(display, root, nudge);
  XCloseDisplay(display);
  if (!framed) {
    const std::string log = ReadFile(FTempDir + "/openbox.log");
    if (exited) FOpenboxPid = -1;  // reaped already: its PID may be another process's by now
    StopOpenbox();
    throw std::runtime_error("openbox did not start managing windows: " + log);
  }
}

void TXvfb::StopOpenbox() { EndProcess(FOpenboxPid, std::chrono::milliseconds(2000)); }

void TXvfb::Stop() {
  StopOpenbox();
  EndProcess(FPid, std::chrono::milliseconds(3000));
  if (!FTempDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(FTempDir, ignored);
    FTempDir.clear();
  }
}

void TXvfb::Kill() {
  if (FPid <= 0) return;
  kill(FPid, SIGKILL);
  int status = 0;
  waitpid(FPid, &status, 0);
  FPid = -1;
}

TXvfbEnvironment::TXvfbEnvironment(TXvfbOptions options) : FOptions(std::move(options)) {}

void TXvfbEnvironment::SetUp() {
  try {
    GServer = new TXvfb(FOptions);
    if (FOptions.WindowManager) GServer->StartOpenbox();
  } catch (const std::exception& e) {
    // FAIL() here would leave every test of the binary skipped, which ctest counts as no
    // failure: a server that cannot start must fail the run.
    std::fprintf(stderr, "no X server for the tests: %s\n", e.what());
    std::exit(1);
  }
  GServer->Export();
}

void TXvfbEnvironment::TearDown() {
  if (TXDisplay::IsOpen()) TXDisplay::Close();
  delete GServer;
  GServer = nullptr;
}

TXvfb& TXvfbEnvironment::Server() {
  if (GServer == nullptr) throw std::logic_error("no Xvfb: register TXvfbEnvironment in the test binary");
  return *GServer;
}
