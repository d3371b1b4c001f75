#include "tests/wayland/session_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char* const Python = "/usr/bin/python3";  // where Debian's python3-dbus and python3-gi are

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run the test through tests/wayland/wayland_session.sh");
  }
  return value;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Runs a command to its end; its standard output, or an exception naming what went wrong.
std::string Run(const std::string& path, const std::vector<std::string>& args) {
  TChildProcess child(path, args);
  const std::optional<int> code = child.WaitForExit(10s);
  if (code != 0) {
    throw std::runtime_error(path + " " + (args.empty() ? "" : args[0]) + " failed (" +
                             (code ? std::to_string(*code) : "still running") + "): " + child.StandardError());
  }
  return child.StandardOutput();
}

}  // namespace

std::string SessionFile(const std::string& name) { return Environment("WL_BIN") + "/" + name; }

std::string OutputPath(const std::string& name) {
  static std::atomic<int> serial{0};
  return Environment("WL_OUT") + "/" + std::to_string(++serial) + "-" + name;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

uint32_t PatternOrBlack(const std::vector<TMonitor>& monitors, int32_t x, int32_t y) {
  for (const TMonitor& monitor : monitors) {
    if (monitor.Contains(x, y)) return CoordinateColour(x, y);
  }
  return 0;
}

TPatternClient::TPatternClient(TOptions options) {
  std::vector<std::string> args{"--output", std::to_string(options.Output)};
  if (options.Colour) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "%06x", *options.Colour);
    args.insert(args.end(), {"--colour", colour});
  }
  FProcess = std::make_unique<TChildProcess>(SessionFile("vizor_pattern_client"), args);
  std::string shown;
  const bool up = WaitFor(
      [&] {
        for (const std::string& line : SplitLines(FProcess->StandardOutput())) {
          if (StartsWith(line, "shown ")) shown = line;
        }
        return !shown.empty() || !FProcess->Running();
      },
      10s);
  if (!up || shown.empty()) {
    throw std::runtime_error("the pattern client did not come up: " + FProcess->StandardError());
  }
  std::istringstream in(shown.substr(6));
  in >> FShown.X >> FShown.Y >> FShown.Width >> FShown.Height;
}

void TPatternClient::Repaint() { kill(FProcess->Pid(), SIGUSR1); }

bool TPatternClient::Active() const {
  bool active = false;
  for (const std::string& line : SplitLines(FProcess->StandardOutput())) {
    if (line == "active" || line == "inactive") active = line == "active";
  }
  return active;
}

TRemotePointer::TRemotePointer() {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  const std::string script = SessionFile("remote_pointer.py");
  const pid_t parent = getpid();
  FPid = fork();
  if (FPid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (FPid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close_range(3, ~0U, 0);
    execl(Python, Python, script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  FIn = toChild[1];
  FOut = fromChild[0];
  const std::string first = Command("");
  if (first != "ready") throw std::runtime_error("the remote pointer did not come up: " + first);
}

TRemotePointer::~TRemotePointer() {
  close(FIn);  // its end of input ends it
  close(FOut);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(FPid, nullptr, WNOHANG) == FPid) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
}

// Sends a line (none when empty) and returns the next line the helper answers.
std::string TRemotePointer::Command(const std::string& line) {
  if (!line.empty()) {
    const std::string text = line + "\n";
    if (write(FIn, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("the remote pointer is gone");
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const size_t end = FPending.find('\n');
    if (end != std::string::npos) {
      std::string answer = FPending.substr(0, end);
      FPending.erase(0, end + 1);
      return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no answer from the remote pointer to " + line);
    pollfd fd{FOut, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(FOut, buffer, sizeof buffer);
    if (got <= 0) throw std::runtime_error("the remote pointer ended, at " + line);
    FPending.append(buffer, static_cast<size_t>(got));
  }
}

void TRemotePointer::Move(int32_t x, int32_t y) {
  const std::string answer = Command("move " + std::to_string(x) + " " + std::to_string(y));
  if (answer != "ok") throw std::runtime_error("move: " + answer);
}

void TRemotePointer::Press() {
  if (const std::string answer = Command("press"); answer != "ok") throw std::runtime_error("press: " + answer);
}

void TRemotePointer::Release() {
  if (const std::string answer = Command("release"); answer != "ok") throw std::runtime_error("release: " + answer);
}

void TRemotePointer::Click(int32_t x, int32_t y) {
  const std::string answer = Command("click " + std::to_string(x) + " " + std::to_string(y));
  if (answer != "ok") throw std::runtime_error("click: " + answer);
}

uint32_t TRemotePointer::MonitorNode() {
  const std::string answer = Command("node");
  if (!StartsWith(answer, "ok ")) throw std::runtime_error("node: " + answer);
  return static_cast<uint32_t>(std::stoul(answer.substr(3)));
}

TFrameGrab::TFrameGrab(const std::vector<std::string>& command, const std::string& framePath)
    : FFramePath(framePath) {
  std::vector<std::string> args(command.begin() + 1, command.end());
  FProcess = std::make_unique<TChildProcess>(command[0], args);
}

std::unique_ptr<TFrameGrab> TFrameGrab::ThroughPortal(uint32_t cursorMode, bool multiple) {
  const std::string frame = OutputPath("portal.ppm");
  std::vector<std::string> command{Python, SessionFile("portal_client.py"), "--cursor-mode",
                                   std::to_string(cursorMode)};
  if (multiple) command.push_back("--multiple");
  command.insert(command.end(), {"--", SessionFile("vizor_frame_grab"), "--fd", "{fd}", "--node", "{node}", "--out",
                                 frame});
  return std::unique_ptr<TFrameGrab>(new TFrameGrab(command, frame));
}

std::unique_ptr<TFrameGrab> TFrameGrab::OfNode(uint32_t node) {
  const std::string frame = OutputPath("node.ppm");
  return std::unique_ptr<TFrameGrab>(new TFrameGrab(
      {SessionFile("vizor_frame_grab"), "--node", std::to_string(node), "--out", frame}, frame));
}

std::vector<std::string> TFrameGrab::Lines() const { return SplitLines(FProcess->StandardOutput()); }

int TFrameGrab::Frames() const {
  int frames = 0;
  for (const std::string& line : Lines()) {
    if (StartsWith(line, "frame ")) frames = std::stoi(line.substr(6));
  }
  return frames;
}

TPixels TFrameGrab::Frame() const { return ReadPpm(FFramePath); }

bool TFrameGrab::WaitForFrames(int count, std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return Frames() >= count; }, timeout);
}

std::optional<TPoint> TFrameGrab::Cursor() const {
  std::optional<TPoint> cursor;
  for (const std::string& line : Lines()) {
    if (line == "cursor hidden") {
      cursor.reset();
    } else if (StartsWith(line, "cursor ")) {
      std::istringstream in(line.substr(7));
      TPoint at{};
      in >> at.X >> at.Y;
      cursor = at;
    }
  }
  return cursor;
}

bool TFrameGrab::CursorHidden() const {
  bool hidden = false;
  for (const std::string& line : Lines()) {
    if (StartsWith(line, "cursor ")) hidden = line == "cursor hidden";
  }
  return hidden;
}

bool TFrameGrab::StreamEnded() const {
  for (const std::string& line : Lines()) {
    if (line == "ended") return true;
  }
  return false;
}

bool TFrameGrab::SessionClosed() const {
  for (const std::string& line : Lines()) {
    if (line == "closed") return true;
  }
  return false;
}

std::vector<std::pair<uint32_t, TMonitor>> TFrameGrab::Streams() const {
  std::vector<std::pair<uint32_t, TMonitor>> streams;
  for (const std::string& line : Lines()) {
    if (!StartsWith(line, "stream ")) continue;
    std::istringstream in(line.substr(7));
    uint32_t node = 0;
    TMonitor at;
    in >> node >> at.X >> at.Y >> at.Width >> at.Height;
    streams.emplace_back(node, at);
  }
  return streams;
}

std::string TFrameGrab::Failure() const {
  for (const std::string& line : Lines()) {
    if (StartsWith(line, "response ") || StartsWith(line, "error ")) return line;
  }
  return "";
}

namespace Portal {

namespace {

std::string Call(const std::string& method, const std::vector<std::string>& args = {}) {
  std::vector<std::string> all{"--session", "--print-reply", "--dest=org.freedesktop.impl.portal.desktop.vizortest",
                               "/org/vizor/Test/Portal", "org.vizor.Test.Portal." + method};
  all.insert(all.end(), args.begin(), args.end());
  return Run("/usr/bin/dbus-send", all);
}

}  // namespace

void SetAnswer(const std::string& answer) { Call("SetAnswer", {"string:" + answer}); }

void EndStreams() { Call("EndStreams"); }

TCounts Counts() {
  std::vector<uint32_t> numbers;
  for (const std::string& line : SplitLines(Call("Counts"))) {
    const size_t at = line.find("uint32 ");
    if (at != std::string::npos) numbers.push_back(static_cast<uint32_t>(std::stoul(line.substr(at + 7))));
  }
  if (numbers.size() != 2) throw std::runtime_error("Counts: no two numbers in the reply");
  return TCounts{numbers[0], numbers[1]};
}

}  // namespace Portal

TPixels ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int32_t width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();  // the one white space before the pixels
  TPixels pixels;
  if (!in || magic != "P6" || max != 255 || width <= 0 || height <= 0) return pixels;
  std::vector<unsigned char> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return pixels;
  pixels.Width = width;
  pixels.Height = height;
  pixels.Data.reserve(bytes.size() / 3);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    pixels.Data.push_back(uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16);
  }
  return pixels;
}
