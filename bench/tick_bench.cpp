// One refresh tick's work against a real X server, timed: the screen copied into a form-sized
// window, the probe pixel read, the crosshair drawn. Ticks run back to back; the pixel read
// is a round trip, so each tick waits for the server to have done the copy.
// Usage: vizor_tick_bench <X server pid>   (prints Markdown table rows)
#include <X11/Xlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/view_geometry.h"
#include "platform/gdi.h"
#include "platform/x11/copy.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"

namespace {

using TClock = std::chrono::steady_clock;

// CPU time of a process in nanoseconds: schedstat is exact, stat counts clock ticks.
int64_t ProcessCpuNs(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  int64_t onCpu = 0;
  if (schedstat >> onCpu) return onCpu;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  int64_t utime = 0, stime = 0;
  // Fields 14 and 15; the command name (field 2) has no blanks for Xvfb.
  for (int i = 1; i <= 15 && stat >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return (utime + stime) * (1000000000LL / sysconf(_SC_CLK_TCK));
}

int64_t OwnCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The form's shape from plain windows: a tool panel over the top 25 rows, a status bar over
// the bottom 19, the picture between them.
class TBenchForm {
 public:
  TBenchForm(int32_t pictureWidth, int32_t pictureHeight) {
    TXDisplay& x = TXDisplay::Instance();
    Display* display = x.Dpy();
    const unsigned int width = static_cast<unsigned int>(pictureWidth);
    const unsigned int height = static_cast<unsigned int>(pictureHeight + PictureTop + 19);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = x.PixelOf(0x00C8D0D4);
    FWindow = XCreateWindow(display, x.Root(), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XCreateSimpleWindow(display, FWindow, 0, 0, width, PictureTop, 0, 0, x.PixelOf(0x00C8D0D4));
    XCreateSimpleWindow(display, FWindow, 0, static_cast<int>(height) - 19, width, 19, 0, 0,
                        x.PixelOf(0x00C8D0D4));
    XMapSubwindows(display, FWindow);
    FDc = CreateWindowDC(FWindow);
    XMapWindow(display, FWindow);
    XSync(display, False);
    TEventLoop::Instance().ProcessPending();  // the context learns it is mapped
  }
  ~TBenchForm() {
    DestroyWindowDC(FDc);
    XDestroyWindow(TXDisplay::Instance().Dpy(), FWindow);
    XSync(TXDisplay::Instance().Dpy(), False);
    TEventLoop::Instance().ProcessPending();
  }
  TBenchForm(const TBenchForm&) = delete;
  TBenchForm& operator=(const TBenchForm&) = delete;
  HDC Dc() const { return FDc; }

 private:
  Window FWindow = 0;
  HDC FDc = nullptr;
};

// What Timer1Timer does, with the crosshair on.
uint32_t Tick(HDC window, HDC screen, int32_t zoom) {
  POINT cursor;
  GetCursorPos(&cursor);
  TRect clip;
  GetClipBox(window, &clip);
  const TArea source = SourceArea(cursor.x, cursor.y, clip.Right, clip.Bottom, zoom,
                                  GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  const TArea picture = PictureArea(clip.Right, clip.Bottom);
  StretchBlt(window, picture.X, picture.Y, picture.Width, picture.Height, screen, source.X, source.Y,
             source.Width, source.Height, SRCCOPY);
  const TPoint probe = ProbePoint(clip.Right, clip.Bottom);
  const uint32_t colour = GetPixel(window, probe.X, probe.Y);
  SetDCPenColor(window, clBlue);
  for (const TSegment& stroke : CrosshairSegments(clip.Right, clip.Bottom)) {
    MoveToEx(window, stroke.From.X, stroke.From.Y, nullptr);
    LineTo(window, stroke.To.X, stroke.To.Y);
  }
  return colour;
}

struct TCase {
  int32_t Width;
  int32_t Height;
  int32_t Zoom;
  double TargetUs;  // client + server CPU per tick
};

// How the picture is scaled: as Vizor chooses by its size, or always one way.
struct TWay {
  const char* Name;
  int64_t Limit;  // the client copy limit
};

void Run(const TCase& c, const TWay& way, HDC screen, pid_t server) {
  const int64_t chosen = ClientCopyLimit();
  if (way.Limit >= 0) SetClientCopyLimit(way.Limit);
  TBenchForm form(c.Width, c.Height);
  Display* display = TXDisplay::Instance().Dpy();
  for (int i = 0; i < 50; ++i) Tick(form.Dc(), screen, c.Zoom);  // warm up: plans, caches
  XSync(display, False);

  const int64_t serverBefore = ProcessCpuNs(server), clientBefore = OwnCpuNs();
  const auto start = TClock::now();
  int ticks = 0;
  uint32_t sink = 0;
  while (TClock::now() - start < std::chrono::milliseconds(1500)) {
    sink ^= Tick(form.Dc(), screen, c.Zoom);
    ++ticks;
  }
  XSync(display, False);
  const double wallNs = std::chrono::duration<double, std::nano>(TClock::now() - start).count();
  const double clientNs = static_cast<double>(OwnCpuNs() - clientBefore);
  const double serverNs = static_cast<double>(ProcessCpuNs(server) - serverBefore);

  const double wall = wallNs / ticks / 1000, client = clientNs / ticks / 1000, serverUs = serverNs / ticks / 1000;
  const double total = client + serverUs;
  std::printf("| %d x %d | %d | %s | %d | %.1f | %.1f | %.1f | %.1f | %s %.0f |\n", c.Width, c.Height, c.Zoom,
              way.Name, ticks, wall, client, serverUs, total, total < c.TargetUs ? "met, <" : "MISSED, <", c.TargetUs);
  if (sink == 0x12345678) std::puts("");  // keeps the reads
  SetClientCopyLimit(chosen);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <X server pid>\n", argv[0]);
    return 2;
  }
  const pid_t server = static_cast<pid_t>(std::atoi(argv[1]));
  TXDisplay& x = TXDisplay::Instance();
  // The cursor in the middle of the screen, as a user would leave it.
  XWarpPointer(x.Dpy(), None, x.Root(), 0, 0, 0, 0, x.ScreenWidth() / 2, x.ScreenHeight() / 2);
  HDC screen = GetDC(nullptr);

  // The design size, twice it (a desktop at 192 pixels per inch), full HD.
  const TCase cases[] = {{265, 187, 2, 100}, {265, 187, 13, 100}, {530, 374, 2, 400}, {1920, 1030, 2, 1500},
                         {1920, 1030, 13, 1500}, {1920, 1030, 1, 1500}};
  // Vizor's choice, and each way alone: what the choice is made from.
  const TWay ways[] = {{"as Vizor does", -1}, {"by Vizor", INT64_MAX}, {"by the server", 0}};
  std::puts("| picture | zoom | scaled | ticks | wall us/tick | client CPU us/tick | server CPU us/tick | client + server us/tick | target |");
  std::puts("|---|---|---|---|---|---|---|---|---|");
  for (const TCase& c : cases) {
    for (const TWay& way : ways) Run(c, way, screen, server);
  }
  ReleaseDC(nullptr, screen);
  TXDisplay::Close();
  return 0;
}
