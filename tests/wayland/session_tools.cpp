/*
 * Drives the helper programs of a test desktop session and reads what they print, one line at a
 * time. The pattern client, the remote pointer and the frame grab are child processes. Each
 * frame-grab query splits the grab's whole standard output again, so the newest matching line
 * decides the answer (frame count, cursor, streams). The portal test backend and the permission
 * store are reached by running dbus-send. The share dialog is found by colour in frames of a
 * direct monitor grab, and that needs a live TRemotePointer to name the monitor's node. ReadPpm
 * decodes every saved frame.
 */
#include "tests/wayland/session_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Throws when the variable is unset or empty. Without this, a path built from it would quietly
// become "/name" outside the session script.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run the test through tests/wayland/wayland_session.sh");
  }
  return value;
}

// getline drops each newline but still returns a last line that has none, so a child's
// half-written final line can appear; empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// rfind from position 0 can only match at the start; an empty prefix matches any text.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Runs a command to its end; its standard output, or an exception naming what went wrong.
std::string Run(const std::string& path, const std::vector<std::string>& args) {
  // The child is waited on for at most 10 seconds.
  TChildProcess child(path, args);
  const std::optional<int> code = child.WaitForExit(10s);
  // Comparing the optional with 0 makes a timeout (no value) fail like a non-zero exit; the
  // message names only the first argument.
  if (code != 0) {
    throw std::runtime_error(path + " " + (args.empty() ? "" : args[0]) + " failed (" +
                             (code ? std::to_string(*code) : "still running") + "): " + child.StandardError());
  }
  return child.StandardOutput();
}

}  // namespace

std::string SessionFile(const std::string& name) { return Environment("WL_BIN") + "/" + name; }

// The counter is shared by all calls and threads, so names never collide: the first call gives
// "1-portal.ppm", the next "2-node.ppm".
std::string OutputPath(const std::string& name) {
  static std::atomic<int> serial{0};
  return Environment("WL_OUT") + "/" + std::to_string(++serial) + "-" + name;
}

// Only exactly "kde" counts; unset or any other value takes the other desktop's path.
bool OnKde() {
  const char* desktop = std::getenv("WL_DESKTOP");
  return desktop != nullptr && std::string(desktop) == "kde";
}

// The condition is always tried at least once, even with a zero timeout, and it is checked before
// the deadline is, so a last success still counts; it polls every 10 ms.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The first monitor that contains the point gives the pattern colour; a point that no monitor
// contains gives 0.
uint32_t PatternOrBlack(const std::vector<TMonitor>& monitors, int32_t x, int32_t y) {
  for (const TMonitor& monitor : monitors) {
    if (monitor.Contains(x, y)) return CoordinateColour(x, y);
  }
  return 0;
}

TPatternClient::TPatternClient(TOptions options) {
  std::vector<std::string> args{"--output", std::to_string(options.Output)};
  if (OnKde()) args.push_back("--maximized");
  // A scale of 1 is the client's own default and is not passed.
  if (options.BufferScale != 1) args.insert(args.end(), {"--buffer-scale", std::to_string(options.BufferScale)});
  if (options.Colour) {
    char colour[16];
    // Six hex digits at least; the 16-byte buffer also fits the full eight digits of any uint32_t.
    std::snprintf(colour, sizeof colour, "%06x", *options.Colour);
    args.insert(args.end(), {"--colour", colour});
  }
  FProcess = std::make_unique<TChildProcess>(SessionFile("vizor_pattern_client"), args);
  std::string shown;
  // Waits up to 10 seconds for a line beginning "shown ", taking the last one, and stops early if
  // the client has exited.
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
  // Skips the six characters of "shown " and reads X, Y, Width and Height in that order.
  std::istringstream in(shown.substr(6));
  in >> FShown.X >> FShown.Y >> FShown.Width >> FShown.Height;
}

// SIGUSR1 asks the running client to draw again; FrameThat sends it while it waits for a new
// frame.
void TPatternClient::Repaint() { kill(FProcess->Pid(), SIGUSR1); }

// The last "active" or "inactive" line decides; before either line appears the answer is false.
bool TPatternClient::Active() const {
  bool active = false;
  for (const std::string& line : SplitLines(FProcess->StandardOutput())) {
    if (line == "active" || line == "inactive") active = line == "active";
  }
  return active;
}

TRemotePointer::TRemotePointer() {
  int toChild[2], fromChild[2];
  // O_CLOEXEC keeps these ends out of any other program this process starts.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Paths and the desktop choice are worked out before fork, so the child only has to redirect and
  // exec.
  const std::string script = SessionFile("remote_pointer.py");
  const std::string helper = SessionFile("vizor_kde_helper");
  const bool kde = OnKde();
  const pid_t parent = getpid();
  FPid = fork();
  if (FPid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (FPid == 0) {
    // The child gets SIGTERM if this process dies; the getppid check covers a parent that died
    // between fork and prctl.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // Commands arrive on standard input and answers leave on standard output; close_range then
    // shuts every other descriptor from 3 up, including the original pipe ends.
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close_range(3, ~0U, 0);
    if (kde) {
      execl(helper.c_str(), helper.c_str(), "pointer", static_cast<char*>(nullptr));
    } else {
      execl(Python, Python, script.c_str(), static_cast<char*>(nullptr));
    }
    // Reached only if exec failed.
    _exit(127);
  }
  // The parent closes the child's ends, so a read sees end-of-file once the child is gone.
  close(toChild[0]);
  close(fromChild[1]);
  FIn = toChild[1];
  FOut = fromChild[0];
  // An empty command sends nothing and only reads the helper's greeting, which must be "ready".
  const std::string first = Command("");
  if (first != "ready") throw std::runtime_error("the remote pointer did not come up: " + first);
}

// Closing its input is the signal to stop; after 200 polls of 10 ms (2 seconds) it is killed and
// reaped.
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
  // One 10-second deadline covers the whole answer. Bytes after the first newline stay in FPending
  // for the next call, so answers pair with commands in order.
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
    // A poll timeout or interruption just loops; the deadline check above ends the wait.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(FOut, buffer, sizeof buffer);
    // A read of 0 is end-of-file: the helper has exited.
    if (got <= 0) throw std::runtime_error("the remote pointer ended, at " + line);
    FPending.append(buffer, static_cast<size_t>(got));
  }
}

void TRemotePointer::Move(int32_t x, int32_t y) {
  const std::string answer = Command("move " + std::to_string(x) + " " + std::to_string(y));
  if (answer != "ok") throw std::runtime_error("move: " + answer);
}

void TRemotePointer::MoveInStream(int monitor, int32_t x, int32_t y) {
  const std::string answer =
      Command("stream " + std::to_string(monitor) + " " + std::to_string(x) + " " + std::to_string(y));
  if (answer != "ok") throw std::runtime_error("stream move: " + answer);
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

// Monitor 0 sends a bare "node"; an answer "ok 57" gives 57, and a non-numeric rest makes stoul
// throw.
uint32_t TRemotePointer::MonitorNode(int monitor) {
  const std::string answer = Command(monitor == 0 ? "node" : "node " + std::to_string(monitor));
  if (!StartsWith(answer, "ok ")) throw std::runtime_error("node: " + answer);
  return static_cast<uint32_t>(std::stoul(answer.substr(3)));
}

TFrameGrab::TFrameGrab(const std::vector<std::string>& command, const std::string& framePath)
    : FFramePath(framePath) {
  // command[0] is the program and the rest its arguments, so the command must not be empty.
  std::vector<std::string> args(command.begin() + 1, command.end());
  FProcess = std::make_unique<TChildProcess>(command[0], args);
}

std::unique_ptr<TFrameGrab> TFrameGrab::ThroughPortal(uint32_t cursorMode, bool multiple) {
  const std::string frame = OutputPath("portal.ppm");
  // The Python portal client gets the cursor mode, and "--multiple" if asked; the frame-grab
  // command line follows "--".
  std::vector<std::string> command{Python, SessionFile("portal_client.py"), "--cursor-mode",
                                   std::to_string(cursorMode)};
  if (multiple) command.push_back("--multiple");
  // "{fd}" and "{node}" are passed as literal text to portal_client.py.
  command.insert(command.end(), {"--", SessionFile("vizor_frame_grab"), "--fd", "{fd}", "--node", "{node}", "--out",
                                 frame});
  return std::unique_ptr<TFrameGrab>(new TFrameGrab(command, frame));
}

// Grabs a PipeWire node directly, with no portal request and so no consent step.
std::unique_ptr<TFrameGrab> TFrameGrab::OfNode(uint32_t node) {
  const std::string frame = OutputPath("node.ppm");
  return std::unique_ptr<TFrameGrab>(new TFrameGrab(
      {SessionFile("vizor_frame_grab"), "--node", std::to_string(node), "--out", frame}, frame));
}

// Reads the child's output from the start on every call; every query below scans it all again.
std::vector<std::string> TFrameGrab::Lines() const { return SplitLines(FProcess->StandardOutput()); }

// The last "frame N" line gives N; before the first one the count is 0.
int TFrameGrab::Frames() const {
  int frames = 0;
  for (const std::string& line : Lines()) {
    if (StartsWith(line, "frame ")) frames = std::stoi(line.substr(6));
  }
  return frames;
}

// Reads the frame file from disk each time; a missing or partly written file gives an empty
// TPixels.
TPixels TFrameGrab::Frame() const { return ReadPpm(FFramePath); }

bool TFrameGrab::WaitForFrames(int count, std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return Frames() >= count; }, timeout);
}

// The last cursor line decides, and "cursor hidden" clears the point. No cursor line at all also
// gives an empty result, which only CursorHidden tells apart.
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

// False until some line starting "cursor " has appeared.
bool TFrameGrab::CursorHidden() const {
  bool hidden = false;
  for (const std::string& line : Lines()) {
    if (StartsWith(line, "cursor ")) hidden = line == "cursor hidden";
  }
  return hidden;
}

// A match on any line counts, however early, so once true it stays true.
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

// One entry per "stream node x y width height" line, in the order printed.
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

// The first line starting "response " or "error " wins; an empty string means neither has
// appeared.
std::string TFrameGrab::Failure() const {
  for (const std::string& line : Lines()) {
    if (StartsWith(line, "response ") || StartsWith(line, "error ")) return line;
  }
  return "";
}

namespace Portal {

namespace {

// dbus-send is called with --print-reply on the session bus; a failed call throws through Run.
std::string Call(const std::string& method, const std::vector<std::string>& args = {}) {
  std::vector<std::string> all{"--session", "--print-reply", "--dest=org.freedesktop.impl.portal.desktop.vizortest",
                               "/org/vizor/Test/Portal", "org.vizor.Test.Portal." + method};
  all.insert(all.end(), args.begin(), args.end());
  return Run("/usr/bin/dbus-send", all);
}

}  // namespace

void SetAnswer(const std::string& answer) { Call("SetAnswer", {"string:" + answer}); }

void EndStreams() { Call("EndStreams"); }

// Takes the number after "uint32 " on each reply line and requires exactly two, filling TCounts's
// fields in reply order.
TCounts Counts() {
  std::vector<uint32_t> numbers;
  for (const std::string& line : SplitLines(Call("Counts"))) {
    const size_t at = line.find("uint32 ");
    if (at != std::string::npos) numbers.push_back(static_cast<uint32_t>(std::stoul(line.substr(at + 7))));
  }
  if (numbers.size() != 2) throw std::runtime_error("Counts: no two numbers in the reply");
  return TCounts{numbers[0], numbers[1]};
}

// Keeps the text between the first `string "` and the last quote of a line; `string ""` gives
// nothing, because then close equals open + 8.
std::vector<std::string> Selections() {
  std::vector<std::string> selections;
  for (const std::string& line : SplitLines(Call("Selections"))) {
    const size_t open = line.find("string \""), close = line.rfind('"');
    if (open != std::string::npos && close > open + 8) selections.push_back(line.substr(open + 8, close - open - 8));
  }
  return selections;
}

}  // namespace Portal

namespace {

// The blue of GNOME's suggested-action button (Share) and of a ticked checkbox, 0x00BBGGRR.
constexpr uint32_t ActionBlue = 0xE48435;

// The size of an area in pixels and the integer mean of its coordinates.
struct TBlob {
  int64_t Pixels = 0;
  TPoint Centre{};
};

// The connected areas of one colour (each channel within 12), largest first.
std::vector<TBlob> Blobs(const TPixels& frame, uint32_t colour) {
  // Compares only the three low bytes, so the top byte is ignored.
  const auto near = [colour](uint32_t pixel) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int a = static_cast<int>((pixel >> shift) & 0xFF), b = static_cast<int>((colour >> shift) & 0xFF);
      if (std::abs(a - b) > 12) return false;
    }
    return true;
  };
  const size_t count = frame.Data.size();
  std::vector<char> seen(count, 0);
  std::vector<TBlob> blobs;
  // An explicit stack, so a large area cannot overflow the call stack; a pixel is marked when
  // pushed, so it is taken once.
  std::vector<size_t> stack;
  for (size_t start = 0; start < count; ++start) {
    if (seen[start] || !near(frame.Data[start])) continue;
    TBlob blob;
    int64_t sumX = 0, sumY = 0;
    stack.push_back(start);
    seen[start] = 1;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      // Data is read as Width × Height pixels, row by row.
      const int32_t x = static_cast<int32_t>(i % frame.Width), y = static_cast<int32_t>(i / frame.Width);
      ++blob.Pixels;
      sumX += x;
      sumY += y;
      const int64_t around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& at : around) {
        if (at[0] < 0 || at[1] < 0 || at[0] >= frame.Width || at[1] >= frame.Height) continue;
        const size_t j = static_cast<size_t>(at[1] * frame.Width + at[0]);
        if (!seen[j] && near(frame.Data[j])) {
          seen[j] = 1;
          stack.push_back(j);
        }
      }
    }
    // An integer mean: for a ring-shaped area the centre can fall outside it.
    blob.Centre = TPoint{static_cast<int32_t>(sumX / blob.Pixels), static_cast<int32_t>(sumY / blob.Pixels)};
    blobs.push_back(blob);
  }
  // std::sort is not stable, so areas of equal size may come in either order.
  std::sort(blobs.begin(), blobs.end(), [](const TBlob& a, const TBlob& b) { return a.Pixels > b.Pixels; });
  return blobs;
}

// Its light body: the coordinate pattern has no such colour (its blue byte stays below 0x41),
// and Vizor's window is far smaller.
bool ShowsDialog(const TPixels& frame) {
  // Counts pixels whose three channels are all at least 0xF0.
  const auto light = static_cast<int64_t>(std::count_if(frame.Data.begin(), frame.Data.end(), [](uint32_t pixel) {
    return (pixel & 0xFF) >= 0xF0 && ((pixel >> 8) & 0xFF) >= 0xF0 && ((pixel >> 16) & 0xFF) >= 0xF0;
  }));
  // 60000 pixels is, for example, a 300 × 200 area.
  return light >= 60000;
}

}  // namespace

// The dialog is watched through a direct grab of the node the pointer helper names for its first
// monitor; construction throws if no frame arrives.
TShareDialog::TShareDialog(TRemotePointer& pointer) : FPointer(pointer), FScreen(TFrameGrab::OfNode(pointer.MonitorNode())) {
  FFramePath = FScreen->FramePath();
  if (!FScreen->WaitForFrames(1)) throw std::runtime_error("no picture of the monitor: " + FScreen->Log());
}

// Decodes the current frame file on every call.
bool TShareDialog::Shown() const { return ShowsDialog(FScreen->Frame()); }

bool TShareDialog::WaitShown(std::chrono::milliseconds timeout) { return WaitFor([&] { return Shown(); }, timeout); }

bool TShareDialog::WaitGone(std::chrono::milliseconds timeout) { return WaitFor([&] { return !Shown(); }, timeout); }

// A hand's click: GTK takes a press right behind a move as no click on the row.
void TShareDialog::SlowClick(int32_t x, int32_t y) {
  FPointer.Move(x, y);
  std::this_thread::sleep_for(300ms);
  FPointer.Press();
  std::this_thread::sleep_for(100ms);
  FPointer.Release();
}

// Only the largest area counts, and only with at least 1500 pixels.
std::optional<TPoint> TShareDialog::ShareButton() {
  const std::vector<TBlob> blobs = Blobs(FScreen->Frame(), ActionBlue);
  // The button is some 80 x 32; the checkbox's tick some 18 x 18.
  if (!blobs.empty() && blobs[0].Pixels >= 1500) return blobs[0].Centre;
  return std::nullopt;
}

// Any area of 150 to 1499 pixels counts as the tick.
bool TShareDialog::RememberTicked() const {
  for (const TBlob& blob : Blobs(FScreen->Frame(), ActionBlue)) {
    if (blob.Pixels >= 150 && blob.Pixels < 1500) return true;
  }
  return false;
}

void TShareDialog::SetRemember(bool remember) {
  // At most three clicks; the loop stops as soon as the state matches.
  for (int attempt = 0; attempt < 3 && RememberTicked() != remember; ++attempt) {
    // Where the tick is, or was: the checkbox's place, found while ticked.
    std::optional<TPoint> box;
    // The box is known only from a tick-sized area, and the last such area wins.
    for (const TBlob& blob : Blobs(FScreen->Frame(), ActionBlue)) {
      if (blob.Pixels >= 150 && blob.Pixels < 1500) box = blob.Centre;
    }
    if (!box) throw std::runtime_error("no checkbox in the dialog (see " + FFramePath + ")");
    SlowClick(box->X, box->Y);
    // The wait's result is not checked; the loop condition reads the state again.
    WaitFor([&] { return RememberTicked() == remember; }, 2000ms);
  }
  if (RememberTicked() != remember) throw std::runtime_error("the checkbox does not change (see " + FFramePath + ")");
}

void TShareDialog::Share() {
  std::optional<TPoint> button;
  // Up to four clicks on the first row. The lambda assigns button, so the loop sees a found
  // button.
  for (int attempt = 0; attempt < 4 && !button; ++attempt) {
    // The first monitor's row, in the middle below the checkbox.
    const TPixels frame = FScreen->Frame();
    // On a 1280 × 1024 frame this is (640, 538).
    SlowClick(frame.Width / 2, frame.Height * 538 / 1024);
    WaitFor([&] { return (button = ShareButton()).has_value(); }, 2000ms);
  }
  if (!button) throw std::runtime_error("Share never became clickable (see " + FFramePath + ")");
  SlowClick(button->X, button->Y);
  // Share counts only once the light body has gone within 5 seconds.
  if (!WaitGone(5000ms)) throw std::runtime_error("the dialog stays after Share (see " + FFramePath + ")");
}

void TShareDialog::Cancel() {
  // Cancel mirrors Share in the header of a dialog in the middle; Share shows once a row is
  // chosen.
  std::optional<TPoint> button = ShareButton();
  for (int attempt = 0; attempt < 4 && !button; ++attempt) {
    const TPixels frame = FScreen->Frame();
    SlowClick(frame.Width / 2, frame.Height * 538 / 1024);
    WaitFor([&] { return (button = ShareButton()).has_value(); }, 2000ms);
  }
  if (!button) throw std::runtime_error("no Share button to find Cancel by (see " + FFramePath + ")");
  // Mirrors Share across the frame: with Share at x 1100 on a 1280-wide frame, Cancel is clicked
  // at x 180 on the same row.
  SlowClick(FScreen->Frame().Width - button->X, button->Y);
  if (!WaitGone(5000ms)) throw std::runtime_error("the dialog stays after Cancel (see " + FFramePath + ")");
}

namespace ScreenCastGrants {

namespace {

// Talks to the permission store on the session bus; a failed call throws through Run.
std::string Call(const std::string& method, const std::vector<std::string>& args) {
  std::vector<std::string> all{"--session", "--print-reply", "--dest=org.freedesktop.impl.portal.PermissionStore",
                               "/org/freedesktop/impl/portal/PermissionStore",
                               "org.freedesktop.impl.portal.PermissionStore." + method};
  all.insert(all.end(), args.begin(), args.end());
  return Run("/usr/bin/dbus-send", all);
}

}  // namespace

// Lists the ids in the "screencast" table, parsed like Selections.
std::vector<std::string> Tokens() {
  std::vector<std::string> tokens;
  for (const std::string& line : SplitLines(Call("List", {"string:screencast"}))) {
    const size_t open = line.find("string \""), close = line.rfind('"');
    if (open != std::string::npos && close > open + 8) tokens.push_back(line.substr(open + 8, close - open - 8));
  }
  return tokens;
}

// Deletes each listed id in turn; the first failure throws, leaving the rest in place.
void RevokeAll() {
  for (const std::string& token : Tokens()) Call("Delete", {"string:screencast", "string:" + token});
}

}  // namespace ScreenCastGrants

// Asks the helper for its "windows" list. Each "window pid state x y width height app-id" line is
// kept in the order printed, with the app id read as one word.
std::vector<TKdeWindow> KdeStacking() {
  std::vector<TKdeWindow> windows;
  for (const std::string& line : SplitLines(Run(SessionFile("vizor_kde_helper"), {"windows"}))) {
    if (!StartsWith(line, "window ")) continue;
    std::istringstream in(line.substr(7));
    TKdeWindow window;
    in >> window.Pid >> window.State >> window.Place.X >> window.Place.Y >> window.Place.Width >> window.Place.Height >>
        window.AppId;
    windows.push_back(window);
  }
  return windows;
}

// Only binary P6 with a maximum of 255 is read; a bad header or short data gives a default
// TPixels.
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
    // Red goes in the low byte and blue in the third: bytes 0x35, 0x84, 0xE4 give 0xE48435, the
    // layout ActionBlue uses.
    pixels.Data.push_back(uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16);
  }
  return pixels;
}
