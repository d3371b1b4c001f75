// vizor_probe: starts a magnifier, finds its window and watches it from outside through the
// X server, the way a user's desktop sees it: frames delivered (DAMAGE), CPU time and context
// switches of the program and CPU time of the X server (/proc/PID/schedstat, /proc/PID/status),
// memory, the X resources it holds (X-Resource), the requests it sends (RECORD) and how long a
// change under the pointer takes to show in its window. It can drive the session as a user
// would, all through the server: clicks (XTest), a maximise request to the window manager, a
// pointer moving in a circle or resting still.
//
//   vizor_probe [--name N] [--seconds S] [--warmup W] [--server-pid P] [--frame-origin X,Y]
//               [--move X,Y] [--click X,Y]... [--maximize] [--resize WxH]
//               [--pointer CX,CY,R | --still X,Y] [--patch WxH+X+Y] [--band TOP,BOTTOM]
//               [--requests S] [--changes N] [--moves N] [--trace]
//               -- command args...
//   vizor_probe --idle [--seconds S] [--warmup W] [--server-pid P] [--pointer CX,CY,R | --still X,Y]
//               [--patch WxH+X+Y]
//
// Prints key=value lines. A frame is a damage rectangle of the window that starts at the
// frame origin (client coordinates, default 0,25: where the picture starts): one per copy, the
// copy being the one request that draws there. The first frame is the first such rectangle
// after the program was started. --trace lists every damage rectangle on standard error, and
// each look at the picture band after a change.
// --idle starts nothing and measures the server alone (the
// scene and the pointer), for the part of its load that belongs to neither magnifier.
//
// After the measured seconds: --requests counts the program's requests for S seconds more
// (apart, because recording them costs the server time of its own). --patch puts up a window
// of two colours side by side, the second one changing, for the pointer to rest on at their
// edge (--still); --changes then repaints the second colour N times and --moves moves the
// pointer N times, 3 pixels each way, each change after the last has shown and a pause of 30
// to 50 ms (at random, so that the magnifier's timer is met at every phase). A change has shown
// when the window's picture band (client rows from TOP to BOTTOM rows above the bottom edge,
// default 25,19) is damaged and one of its rows, read back, shows it: the new colour only, or
// the edge at a new place. Its latency runs from the request's leaving the probe to the
// damage report that came before the read; one that has not shown after a second counts as a
// second.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/record.h>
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
#include <random>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int PictureTop = 25;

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
  bool Still = false;
  int StillX = 0, StillY = 0;
  bool Patch = false;
  int PatchX = 0, PatchY = 0, PatchWidth = 0, PatchHeight = 0;
  int BandTop = PictureTop, BandBottom = 19;
  double RequestSeconds = 0;
  int Changes = 0, Moves = 0;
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

// Context switches of every thread, voluntary and not: each is a wake-up of the program, the
// voluntary ones from a wait it went into, the others from being pre-empted.
uint64_t ContextSwitches(pid_t pid) {
  uint64_t total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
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
    } else if (a == "--still") ok = options.Still = ParsePair(next(), options.StillX, options.StillY);
    else if (a == "--patch") {
      options.Patch = std::sscanf(next(), "%dx%d+%d+%d", &options.PatchWidth, &options.PatchHeight,
                                  &options.PatchX, &options.PatchY) == 4 && options.PatchWidth > 1 &&
                      options.PatchHeight > 0;
      ok = options.Patch;
    } else if (a == "--band") ok = ParsePair(next(), options.BandTop, options.BandBottom);
    else if (a == "--requests") options.RequestSeconds = std::atof(next());
    else if (a == "--changes") ok = (options.Changes = std::atoi(next())) > 0;
    else if (a == "--moves") ok = (options.Moves = std::atoi(next())) > 0;
    else if (a == "--idle") options.Idle = true;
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
  if (options.Pointer && options.Still) return false;
  // A change is looked for at the edge, under a pointer that stays there.
  if ((options.Changes > 0 || options.Moves > 0) && (!options.Patch || !options.Still)) return false;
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

// Two colours side by side on a window of the probe's own, no window manager's: the left one
// fixed, the right one changing. Their backgrounds are the colours too, so that the server
// repaints them alone after an exposure.
class TPatch {
 public:
  static constexpr uint32_t LeftColour = 0xC03030;
  static constexpr uint32_t RightColours[2] = {0x30A030, 0xD0B020};

  TPatch(Display* display, const TOptions& options) : FDisplay(display) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = LeftColour;
    FWindow = XCreateWindow(display, RootWindow(display, screen), options.PatchX, options.PatchY,
                            static_cast<unsigned>(options.PatchWidth), static_cast<unsigned>(options.PatchHeight), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    FRightWidth = options.PatchWidth - options.PatchWidth / 2;
    FRightHeight = options.PatchHeight;
    FRight = XCreateSimpleWindow(display, FWindow, options.PatchWidth / 2, 0, static_cast<unsigned>(FRightWidth),
                                 static_cast<unsigned>(FRightHeight), 0, 0, RightColours[0]);
    FGc = XCreateGC(display, FRight, 0, nullptr);
    XStoreName(display, FWindow, "vizor_probe patch");
    XMapSubwindows(display, FWindow);
    XMapRaised(display, FWindow);
    XSync(display, False);
  }
  ~TPatch() {
    XFreeGC(FDisplay, FGc);
    XDestroyWindow(FDisplay, FWindow);
    XSync(FDisplay, False);
  }
  TPatch(const TPatch&) = delete;
  TPatch& operator=(const TPatch&) = delete;

  uint32_t Right() const { return RightColours[FRightIndex]; }
  uint32_t NextRight() const { return RightColours[1 - FRightIndex]; }
  // The other right colour: the background first, which draws nothing, then one fill, sent now.
  void SwapRight() {
    FRightIndex = 1 - FRightIndex;
    XSetWindowBackground(FDisplay, FRight, Right());
    XSetForeground(FDisplay, FGc, Right());
    XFillRectangle(FDisplay, FRight, FGc, 0, 0, static_cast<unsigned>(FRightWidth), static_cast<unsigned>(FRightHeight));
    XFlush(FDisplay);
  }

 private:
  Display* FDisplay;
  Window FWindow = 0, FRight = 0;
  GC FGc = nullptr;
  int FRightWidth = 0, FRightHeight = 0;
  int FRightIndex = 0;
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
  // While a change is on its way: whether the picture band has been damaged since the last
  // look, and when the latest such report came in.
  bool Watching = false;
  bool BandDamaged = false;
  TClock::time_point BandDamagedAt;
  int Width = 0, Height = 0;  // the window's, while a change is on its way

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
      if (Watching && notify.area.width > 0 && notify.area.height > 0 && notify.area.y < Height - Options.BandBottom &&
          notify.area.y + notify.area.height > Options.BandTop) {
        BandDamaged = true;
        BandDamagedAt = TClock::now();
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

  // One row of the picture band, a quarter of the way down (clear of the crosshair), as pixel
  // values: 0xRRGGBB at depth 24.
  bool ReadRow(std::vector<uint32_t>& row) {
    const int y = Options.BandTop + (Height - Options.BandTop - Options.BandBottom) / 4;
    XImage* image = XGetImage(Dpy, Target, 0, y, static_cast<unsigned>(Width), 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    row.resize(static_cast<size_t>(Width));
    for (int x = 0; x < Width; ++x) row[static_cast<size_t>(x)] = static_cast<uint32_t>(XGetPixel(image, x, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return true;
  }

  // Milliseconds from sent until the picture band's damage that came before a row passing
  // shown; a second when none has by then.
  template <typename TShown>
  double WaitShown(TClock::time_point sent, TShown shown) {
    const auto until = sent + 1s;
    const int fd = ConnectionNumber(Dpy);
    std::vector<uint32_t> row;
    for (;;) {
      while (XPending(Dpy) > 0) {
        XEvent event;
        XNextEvent(Dpy, &event);
        Handle(event);
      }
      if (BandDamaged) {
        BandDamaged = false;
        const auto at = BandDamagedAt;
        const bool ok = ReadRow(row) && shown(row);
        const double ms = std::chrono::duration<double, std::milli>(at - sent).count();
        if (Options.Trace) {
          std::fprintf(stderr, "%9.3f band damaged %.3f ms after the change, %s\n",
                       std::chrono::duration<double, std::milli>(at - Started).count(), ms, ok ? "shown" : "not shown yet");
        }
        if (ok) return ms;
        continue;  // the read may have brought events in
      }
      const auto now = TClock::now();
      if (now >= until) return 1000;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    }
  }

  // Everything the server had to say is in and handled; what damage it reported is forgotten.
  void Settle() {
    XSync(Dpy, False);
    Pump(TClock::now());
    BandDamaged = false;
  }

  template <typename TRandom>
  void Pause(TRandom& random) {
    std::uniform_int_distribution<int> us(30000, 50000);
    Pump(TClock::now() + std::chrono::microseconds(us(random)));
  }

  std::vector<double> ScreenChanges(TPatch& patch, std::mt19937& random) {
    std::vector<double> latencies;
    Viewable(Dpy, Target, &Width, &Height);
    for (int i = 0; i < Options.Changes; ++i) {
      Pause(random);
      Settle();
      const uint32_t before = patch.Right(), after = patch.NextRight();
      Watching = true;
      const auto sent = TClock::now();
      patch.SwapRight();
      latencies.push_back(WaitShown(sent, [&](const std::vector<uint32_t>& row) {
        bool seen = false;
        for (uint32_t pixel : row) {
          if (pixel == before) return false;
          seen = seen || pixel == after;
        }
        return seen;
      }));
      Watching = false;
    }
    return latencies;
  }

  // The first column in the colour: where the edge is in the picture.
  static int EdgeColumn(const std::vector<uint32_t>& row, uint32_t colour) {
    for (size_t x = 0; x < row.size(); ++x) {
      if (row[x] == colour) return static_cast<int>(x);
    }
    return -1;
  }

  std::vector<double> PointerMoves(const TPatch& patch, std::mt19937& random) {
    std::vector<double> latencies;
    Viewable(Dpy, Target, &Width, &Height);
    Pump(TClock::now() + 100ms);
    std::vector<uint32_t> row;
    int edge = ReadRow(row) ? EdgeColumn(row, patch.Right()) : -1;
    if (edge < 0) {
      std::fprintf(stderr, "vizor_probe: the picture shows no edge to move\n");
      return latencies;
    }
    const int screen = DefaultScreen(Dpy);
    for (int i = 0; i < Options.Moves; ++i) {
      Pause(random);
      Settle();
      Watching = true;
      const auto sent = TClock::now();
      XTestFakeMotionEvent(Dpy, screen, Options.StillX + (i % 2 == 0 ? 3 : 0), Options.StillY, CurrentTime);
      XFlush(Dpy);
      latencies.push_back(WaitShown(sent, [&](const std::vector<uint32_t>& seen) {
        const int now = EdgeColumn(seen, patch.Right());
        if (now < 0 || now == edge) return false;
        edge = now;
        return true;
      }));
      Watching = false;
    }
    XTestFakeMotionEvent(Dpy, screen, Options.StillX, Options.StillY, CurrentTime);
    XFlush(Dpy);
    return latencies;
  }
};

void OnRecorded(XPointer closure, XRecordInterceptData* data) {
  if (data->category == XRecordFromClient) ++*reinterpret_cast<uint64_t*>(closure);
  XRecordFreeData(data);
}

// Requests the client that made the window sends over the seconds, recorded (RECORD) on a
// connection of their own; -1 when the server cannot.
long long CountRequests(TRun& run, double seconds) {
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(run.Dpy, &major, &minor)) return -1;
  Display* data = XOpenDisplay(nullptr);
  if (data == nullptr) return -1;
  XRecordRange* range = XRecordAllocRange();
  range->core_requests.first = 1;
  range->core_requests.last = 127;
  range->ext_requests.ext_major.first = 128;
  range->ext_requests.ext_major.last = 255;
  range->ext_requests.ext_minor.first = 0;
  range->ext_requests.ext_minor.last = 0xFFFF;
  XRecordClientSpec client = run.Target;  // any resource of a client names the client
  const XRecordContext context = XRecordCreateContext(run.Dpy, 0, &client, 1, &range, 1);
  XFree(range);
  XSync(run.Dpy, False);
  uint64_t count = 0;
  long long result = -1;
  if (context != 0 && XRecordEnableContextAsync(data, context, OnRecorded, reinterpret_cast<XPointer>(&count))) {
    const auto until = TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
    for (auto now = TClock::now(); now < until; now = TClock::now()) {
      XRecordProcessReplies(data);
      run.Pump(now);
      pollfd p[2] = {{ConnectionNumber(data), POLLIN, 0}, {ConnectionNumber(run.Dpy), POLLIN, 0}};
      poll(p, 2, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    }
    XRecordDisableContext(run.Dpy, context);
    XSync(run.Dpy, False);
    XRecordProcessReplies(data);
    result = static_cast<long long>(count);
  }
  if (context != 0) XRecordFreeContext(run.Dpy, context);
  XSync(run.Dpy, False);
  XCloseDisplay(data);
  return result;
}

void PrintLatencies(const char* key, const std::vector<double>& latencies) {
  std::printf("%s=", key);
  for (size_t i = 0; i < latencies.size(); ++i) std::printf("%s%.3f", i == 0 ? "" : ",", latencies[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: vizor_probe [--name N] [--seconds S] [--warmup W] [--server-pid P] [--frame-origin X,Y]\n"
                 "                   [--move X,Y] [--click X,Y]... [--maximize] [--resize WxH]\n"
                 "                   [--pointer CX,CY,R | --still X,Y] [--patch WxH+X+Y] [--band TOP,BOTTOM]\n"
                 "                   [--requests S] [--changes N] [--moves N] [--trace] -- command...\n"
                 "       vizor_probe --idle [--seconds S] [--warmup W] [--server-pid P] [--pointer CX,CY,R | --still X,Y]\n"
                 "                   [--patch WxH+X+Y]\n"
                 "       (--changes and --moves need --patch and --still)\n");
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
  if (options.Pointer || options.Still) run.Pointer.Park();
  std::optional<TPatch> patch;
  if (options.Patch) patch.emplace(display, options);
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
  if (options.Still) {
    XTestFakeMotionEvent(display, DefaultScreen(display), options.StillX, options.StillY, CurrentTime);
    XFlush(display);
  }
  run.Pump(TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(options.Warmup)));
  run.Frames = 0;
  const auto measureStart = TClock::now();
  const uint64_t clientStart = run.Child > 0 ? ScheduledNs(run.Child) : 0;
  const uint64_t switchesStart = run.Child > 0 ? ContextSwitches(run.Child) : 0;
  const uint64_t serverStart = options.ServerPid > 0 ? ScheduledNs(options.ServerPid) : 0;
  run.Pump(measureStart + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(options.Seconds)));
  // Damage reported up to here belongs to the measured time.
  XSync(display, False);
  run.Pump(TClock::now());
  const uint64_t clientNs = run.Child > 0 ? ScheduledNs(run.Child) - clientStart : 0;
  const uint64_t switches = run.Child > 0 ? ContextSwitches(run.Child) - switchesStart : 0;
  const uint64_t serverNs = options.ServerPid > 0 ? ScheduledNs(options.ServerPid) - serverStart : 0;
  const double seconds = std::chrono::duration<double>(TClock::now() - measureStart).count();
  const uint64_t frames = run.Frames;

  long long requests = -1;
  if (run.Child > 0 && options.RequestSeconds > 0) requests = CountRequests(run, options.RequestSeconds);
  std::mt19937 random(std::random_device{}());
  std::vector<double> changes, moves;
  if (run.Child > 0 && options.Changes > 0) changes = run.ScreenChanges(*patch, random);
  if (run.Child > 0 && options.Moves > 0) moves = run.PointerMoves(*patch, random);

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
  std::printf("frames=%llu\nseconds=%.3f\nfps=%.1f\n", static_cast<unsigned long long>(frames), seconds,
              static_cast<double>(frames) / seconds);
  std::printf("client_cpu_ns=%llu\nserver_cpu_ns=%llu\n", static_cast<unsigned long long>(clientNs),
              static_cast<unsigned long long>(serverNs));
  std::printf("client_switches=%llu\n", static_cast<unsigned long long>(switches));
  if (options.RequestSeconds > 0) std::printf("requests=%lld\nrequest_seconds=%.3f\n", requests, options.RequestSeconds);
  if (options.Changes > 0) PrintLatencies("change_ms", changes);
  if (options.Moves > 0) PrintLatencies("move_ms", moves);
  std::printf("client_width=%d\nclient_height=%d\n", width, height);
  std::printf("rss_kb=%ld\nhwm_kb=%ld\nx_resources=%ld\n", rss, hwm, resources);
  std::printf("alive=%d\n", alive ? 1 : 0);
  patch.reset();
  XCloseDisplay(display);
  return alive ? 0 : 1;
}
