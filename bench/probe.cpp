// vizor_probe: starts a magnifier, finds its window and watches it from outside through the
// X server, the way a user's desktop sees it: frames delivered (DAMAGE), CPU time of the
// program and of the X server (/proc/PID/schedstat), memory (/proc/PID/status) and the X
// resources it holds (X-Resource). It can drive the session as a user would, all through the
// server: clicks (XTest), a maximise request to the window manager, a pointer moving in a circle.
//
//   vizor_probe [--name N] [--seconds S] [--warmup W] [--server-pid P] [--frame-origin X,Y]
//               [--move X,Y] [--click X,Y]... [--maximize] [--resize WxH] [--pointer CX,CY,R]
//               [--trace]
//               -- command args...
//   vizor_probe --idle [--seconds S] [--warmup W] [--server-pid P] [--pointer CX,CY,R]
//
// Prints key=value lines. A frame is a damage rectangle of the window that starts at the
// frame origin (client coordinates, default 0,25: where the picture starts): one per copy, the
// copy being the one request that draws there. The first frame is the first such rectangle
// after the program was started. --trace lists every damage rectangle on standard error.
// --idle starts nothing and measures the server alone (the
// scene and the pointer), for the part of its load that belongs to neither magnifier.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct TOptions {
  std::string Name = "Vizor";
  double Seconds = 5;
  double Warmup = 1;
  pid_t ServerPid = 0;
  int FrameX = 0, FrameY = 25;
  std::vector<std::pair<int, int>> Clicks;
  bool Maximize = false;
  int ResizeWidth = 0, ResizeHeight = 0;
  bool Move = false;
  int MoveX = 0, MoveY = 0;
  bool Pointer = false;
  int PointerX = 0, PointerY = 0, PointerRadius = 0;
  bool Idle = false;
  bool Trace = false;
  std::vector<char*> Command;
};

// Time on a CPU of every thread of the process: a library may run threads of its own.
uint64_t ScheduledNs(pid_t pid) {
  uint64_t total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    uint64_t ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

long StatusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

std::optional<std::string> WindowName(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    std::string result(name);
    XFree(name);
    return result;
  }
  return std::nullopt;
}

pid_t WindowPid(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success && data != nullptr) {
    if (count == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

bool IsOurs(Display* display, Window window, const TOptions& options, pid_t child) {
  const auto name = WindowName(display, window);
  if (!name || *name != options.Name) return false;
  const pid_t owner = WindowPid(display, window);
  return owner == 0 || owner == child;
}

long XResourceCount(Display* display, Window window) {
  int clients = 0;
  XResClient* list = nullptr;
  if (!XResQueryClients(display, &clients, &list)) return -1;
  long total = -1;
  for (int i = 0; i < clients; ++i) {
    if ((window & ~list[i].resource_mask) == list[i].resource_base) {
      int types = 0;
      XResType* counts = nullptr;
      if (XResQueryClientResources(display, list[i].resource_base, &types, &counts)) {
        total = 0;
        for (int t = 0; t < types; ++t) total += counts[t].count;
        XFree(counts);
      }
    }
  }
  XFree(list);
  return total;
}

bool Viewable(Display* display, Window window, int* width = nullptr, int* height = nullptr) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  if (width != nullptr) *width = attributes.width;
  if (height != nullptr) *height = attributes.height;
  return attributes.map_state == IsViewable;
}

int ErrorHandler(Display*, XErrorEvent*) { return 0; }  // windows may go away under us

bool ParsePair(const char* text, int& a, int& b, char separator = ',') {
  const std::string format = std::string("%d") + separator + "%d";
  return std::sscanf(text, format.c_str(), &a, &b) == 2;
}

bool Parse(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    bool ok = true;
    if (a == "--name") options.Name = next();
    else if (a == "--seconds") options.Seconds = std::atof(next());
    else if (a == "--warmup") options.Warmup = std::atof(next());
    else if (a == "--server-pid") options.ServerPid = std::atoi(next());
    else if (a == "--frame-origin") ok = ParsePair(next(), options.FrameX, options.FrameY);
    else if (a == "--click") {
      int x = 0, y = 0;
      ok = ParsePair(next(), x, y);
      options.Clicks.emplace_back(x, y);
    } else if (a == "--maximize") options.Maximize = true;
    else if (a == "--move") ok = options.Move = ParsePair(next(), options.MoveX, options.MoveY);
    else if (a == "--resize") ok = ParsePair(next(), options.ResizeWidth, options.ResizeHeight, 'x');
    else if (a == "--pointer") {
      options.Pointer = std::sscanf(next(), "%d,%d,%d", &options.PointerX, &options.PointerY,
                                    &options.PointerRadius) == 3;
      ok = options.Pointer;
    } else if (a == "--idle") options.Idle = true;
    else if (a == "--trace") options.Trace = true;
    else if (a == "--") {
      for (++i; i < argc; ++i) options.Command.push_back(argv[i]);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "vizor_probe: bad option %s\n", a.c_str());
      return false;
    }
  }
  if (options.Command.empty() != options.Idle) return false;
  options.Command.push_back(nullptr);
  return true;
}

// The pointer goes round the circle once every two seconds, one step each 10 ms, as a hand
// moving steadily would: every tick of a magnifier sees a new position.
class TPointerPath {
 public:
  TPointerPath(Display* display, const TOptions& options) : FDisplay(display), FOptions(options) {}
  // Until then the pointer rests in the top-left corner, where the window manager puts a
  // window that comes up under the pointer: clear of the scene in the middle of the screen.
  void Start() { FStarted = true; }
  void Park() {
    XTestFakeMotionEvent(FDisplay, DefaultScreen(FDisplay), 100, 100, CurrentTime);
    XFlush(FDisplay);
  }
  void Step(TClock::time_point now) {
    if (!FOptions.Pointer || !FStarted || now < FNext) return;
    FNext = now + 10ms;
    const double angle = 2 * M_PI * static_cast<double>(FStep++ % 200) / 200;
    const int x = FOptions.PointerX + static_cast<int>(std::lround(FOptions.PointerRadius * std::cos(angle)));
    const int y = FOptions.PointerY + static_cast<int>(std::lround(FOptions.PointerRadius * std::sin(angle)));
    XTestFakeMotionEvent(FDisplay, DefaultScreen(FDisplay), x, y, CurrentTime);
    XFlush(FDisplay);
  }
  TClock::time_point Next() const { return FOptions.Pointer && FStarted ? FNext : TClock::time_point::max(); }

 private:
  Display* FDisplay;
  const TOptions& FOptions;
  TClock::time_point FNext = TClock::now();
  uint64_t FStep = 0;
  bool FStarted = false;
};

void Click(Display* display, Window window, int x, int y) {
  Window child = 0;
  int rootX = 0, rootY = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

void RequestMaximize(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  event.xclient.data.l[2] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  event.xclient.data.l[3] = 2;  // a pager or a user's tool
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

struct TRun {
  Display* Dpy;
  const TOptions& Options;
  TPointerPath Pointer;
  int DamageEvent = 0;
  pid_t Child = 0;
  Window Target = 0;
  Damage Watch = 0;
  TClock::time_point Started;
  double FirstFrameMs = -1;
  uint64_t Frames = 0;  // frames since the count was last reset
  uint64_t Rectangles = 0;

  TRun(Display* display, const TOptions& options) : Dpy(display), Options(options), Pointer(display, options) {}

  // Waits for events until the deadline, moving the pointer on its way; watches for the
  // program's window and counts the frames.
  void Pump(TClock::time_point until) {
    const int fd = ConnectionNumber(Dpy);
    for (;;) {
      while (XPending(Dpy) > 0) {
        XEvent event;
        XNextEvent(Dpy, &event);
        Handle(event);
      }
      const auto now = TClock::now();
      Pointer.Step(now);
      if (now >= until) return;
      const auto wake = std::min(until, Pointer.Next());
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::max<int64_t>(0, wait.count())));
    }
  }

  void Handle(const XEvent& event) {
    if (event.type == DamageEvent + XDamageNotify) {
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      ++Rectangles;
      if (Options.Trace) {
        std::fprintf(stderr, "%9.3f damage %d,%d %dx%d\n",
                     std::chrono::duration<double, std::milli>(TClock::now() - Started).count(), notify.area.x,
                     notify.area.y, notify.area.width, notify.area.height);
      }
      if (notify.area.x == Options.FrameX && notify.area.y == Options.FrameY && notify.area.width > 0 &&
          notify.area.height > 0) {
        if (FirstFrameMs < 0) {
          FirstFrameMs = std::chrono::duration<double, std::milli>(TClock::now() - Started).count();
        }
        ++Frames;
      }
      return;
    }
    if (Target != 0 || Child == 0) return;
    // A new top-level window, or a name set on one: ours once it has the name and our PID.
    Window window = 0;
    if (event.type == CreateNotify && event.xcreatewindow.parent == DefaultRootWindow(Dpy)) {
      window = event.xcreatewindow.window;
      XSelectInput(Dpy, window, PropertyChangeMask);
    } else if (event.type == PropertyNotify) {
      window = event.xproperty.window;
    }
    if (window != 0 && IsOurs(Dpy, window, Options, Child)) {
      Target = window;
      XSelectInput(Dpy, window, StructureNotifyMask);
      Watch = XDamageCreate(Dpy, window, XDamageReportRawRectangles);
      XFlush(Dpy);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: vizor_probe [--name N] [--seconds S] [--warmup W] [--server-pid P] [--frame-origin X,Y]\n"
                 "                   [--move X,Y] [--click X,Y]... [--maximize] [--resize WxH] [--pointer CX,CY,R] -- command...\n"
                 "       vizor_probe --idle [--seconds S] [--warmup W] [--server-pid P] [--pointer CX,CY,R]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "vizor_probe: no X display\n");
    return 2;
  }
  XSetErrorHandler(ErrorHandler);
  int damageError = 0, xtest = 0;
  TRun run(display, options);
  if (!XDamageQueryExtension(display, &run.DamageEvent, &damageError)) {
    std::fprintf(stderr, "vizor_probe: the X server has no DAMAGE extension\n");
    return 2;
  }
  if (!XTestQueryExtension(display, &xtest, &xtest, &xtest, &xtest)) {
    std::fprintf(stderr, "vizor_probe: the X server has no XTEST extension\n");
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  if (options.Pointer) run.Pointer.Park();
  XSync(display, False);

  run.Started = TClock::now();
  if (!options.Idle) {
    run.Child = fork();
    if (run.Child == 0) {
      close(ConnectionNumber(display));
      execvp(options.Command[0], options.Command.data());
      std::perror("vizor_probe: exec");
      _exit(127);
    }
    // The window, then its being on the screen, then what the user does to it.
    const auto giveUp = run.Started + 10s;
    while (run.Target == 0 && TClock::now() < giveUp) run.Pump(std::min(giveUp, TClock::now() + 5ms));
    while (run.Target != 0 && !Viewable(display, run.Target) && TClock::now() < giveUp) {
      run.Pump(TClock::now() + 5ms);
    }
    if (run.Target == 0 || !Viewable(display, run.Target)) {
      std::fprintf(stderr, "vizor_probe: no window named %s came up\n", options.Name.c_str());
      kill(run.Child, SIGTERM);
      waitpid(run.Child, nullptr, 0);
      return 1;
    }
    // The first frame may still be on its way: wait for it before moving anything.
    while (run.FirstFrameMs < 0 && TClock::now() < giveUp) run.Pump(TClock::now() + 5ms);
    if (options.Move) {
      XMoveWindow(display, run.Target, options.MoveX, options.MoveY);
      run.Pump(TClock::now() + 100ms);  // the window manager moves the frame
    }
    if (options.Maximize || options.ResizeWidth > 0) {
      int width = 0, height = 0;
      Viewable(display, run.Target, &width, &height);
      if (options.Maximize) RequestMaximize(display, run.Target);
      else XResizeWindow(display, run.Target, static_cast<unsigned>(options.ResizeWidth),
                         static_cast<unsigned>(options.ResizeHeight));
      const auto until = TClock::now() + 3s;
      int nowWidth = width, nowHeight = height;
      while (nowWidth == width && nowHeight == height && TClock::now() < until) {
        run.Pump(TClock::now() + 10ms);
        Viewable(display, run.Target, &nowWidth, &nowHeight);
      }
    }
    for (const auto& [x, y] : options.Clicks) {
      Click(display, run.Target, x, y);
      run.Pump(TClock::now() + 50ms);  // the program handles the press and the release
    }
  }

  // Warm-up from now, not from the start: clicks and resizes are behind us.
  run.Pointer.Start();
  run.Pump(TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(options.Warmup)));
  run.Frames = 0;
  const auto measureStart = TClock::now();
  const uint64_t clientStart = run.Child > 0 ? ScheduledNs(run.Child) : 0;
  const uint64_t serverStart = options.ServerPid > 0 ? ScheduledNs(options.ServerPid) : 0;
  run.Pump(measureStart + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(options.Seconds)));
  // Damage reported up to here belongs to the measured time.
  XSync(display, False);
  run.Pump(TClock::now());
  const uint64_t clientNs = run.Child > 0 ? ScheduledNs(run.Child) - clientStart : 0;
  const uint64_t serverNs = options.ServerPid > 0 ? ScheduledNs(options.ServerPid) - serverStart : 0;
  const double seconds = std::chrono::duration<double>(TClock::now() - measureStart).count();

  int width = 0, height = 0;
  long rss = -1, hwm = -1, resources = -1;
  bool alive = true;
  if (run.Child > 0) {
    Viewable(display, run.Target, &width, &height);
    rss = StatusKb(run.Child, "VmRSS:");
    hwm = StatusKb(run.Child, "VmHWM:");
    resources = XResourceCount(display, run.Target);
    alive = waitpid(run.Child, nullptr, WNOHANG) == 0;
    kill(run.Child, SIGTERM);
    waitpid(run.Child, nullptr, 0);
  }

  std::printf("first_frame_ms=%.1f\n", run.FirstFrameMs);
  std::printf("frames=%llu\nseconds=%.3f\nfps=%.1f\n", static_cast<unsigned long long>(run.Frames), seconds,
              static_cast<double>(run.Frames) / seconds);
  std::printf("client_cpu_ns=%llu\nserver_cpu_ns=%llu\n", static_cast<unsigned long long>(clientNs),
              static_cast<unsigned long long>(serverNs));
  std::printf("client_width=%d\nclient_height=%d\n", width, height);
  std::printf("rss_kb=%ld\nhwm_kb=%ld\nx_resources=%ld\n", rss, hwm, resources);
  std::printf("alive=%d\n", alive ? 1 : 0);
  XCloseDisplay(display);
  return alive ? 0 : 1;
}
