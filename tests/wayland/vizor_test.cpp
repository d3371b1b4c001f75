// Vizor on a GNOME-on-Wayland desktop, the real binary in the session of wayland_session.sh:
// its X window on XWayland, the screen shared through the portal (the tests' backend approves
// at once), a native Wayland window showing the coordinate pattern fullscreen, the pointer
// moved by the compositor (RemoteDesktop), which XWayland cannot see over Wayland windows.
// Vizor's picture is read from its own X window (XGetImage works on an XWayland window, not
// on the root) and compared pixel for pixel with the nearest-neighbour copy worked out here.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/view_geometry.h"
#include "platform/x11/display.h"
#include "tests/ui/desktop.h"
#include "tests/support/damage_watch.h"
#include "tests/ui/picture.h"
#include "tests/wayland/session_tools.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t ClientWidth = 265;
constexpr int32_t ClientHeight = 231;
constexpr int32_t ClipBottom = 212;  // the top of the status bar
const TMonitor FirstMonitor{0, 0, 1280, 1024};
// mutter draws shadows around window frames, this far out at most.
constexpr int32_t ShadowReach = 40;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The top-level windows of Vizor of the given window type that mutter manages; main windows of
// the given process only (the error box carries no _NET_WM_PID: the tests run one Vizor at a
// time).
std::vector<Window> VizorWindows(pid_t pid, const char* type) {
  const bool normal = std::string(type) == "_NET_WM_WINDOW_TYPE_NORMAL";
  std::vector<Window> found;
  for (const Window client : ClientList()) {
    const std::vector<unsigned long> owner = CardinalProperty(client, "_NET_WM_PID");
    if (WmClass(client) == "vizor/Vizor" && Contains(AtomProperty(client, "_NET_WM_WINDOW_TYPE"), type) &&
        (!normal || (!owner.empty() && static_cast<pid_t>(owner[0]) == pid)) && Viewable(client))
      found.push_back(client);
  }
  return found;
}

// The real binary, started as a user starts it; its main window once it is up.
class TVizor {
 public:
  TVizor() : FProcess(SessionFile("vizor"), {}) {}

  TChildProcess& Process() { return FProcess; }
  // The main window, or 0 when none came up in time (the process may have ended).
  Window WaitForMainWindow(std::chrono::milliseconds timeout = 10s) {
    Window window = 0;
    WaitUntil(
        [&] {
          const std::vector<Window> found = VizorWindows(FProcess.Pid(), "_NET_WM_WINDOW_TYPE_NORMAL");
          if (!found.empty()) window = found[0];
          return window != 0 || !FProcess.Running();
        },
        timeout);
    return window;
  }
  // The error box, or 0.
  Window WaitForErrorBox(std::chrono::milliseconds timeout) {
    Window box = 0;
    WaitUntil(
        [&] {
          const std::vector<Window> found = VizorWindows(FProcess.Pid(), "_NET_WM_WINDOW_TYPE_DIALOG");
          if (!found.empty()) box = found[0];
          return box != 0 || !FProcess.Running();
        },
        timeout);
    return box;
  }

 private:
  TChildProcess FProcess;
};

TScreenRect FrameRect(Window window) {
  const TScreenRect client = ClientGeometry(window);
  const TFrameExtents frame = FrameExtents(window);
  return TScreenRect{client.X - frame.Left, client.Y - frame.Top, client.Width + frame.Left + frame.Right,
                     client.Height + frame.Top + frame.Bottom};
}

TScreenRect WithShadow(const TScreenRect& frame) {
  return TScreenRect{frame.X - ShadowReach, frame.Y - ShadowReach, frame.Width + 2 * ShadowReach,
                     frame.Height + 2 * ShadowReach};
}

// Moves the window's frame into a corner of the monitor where neither it nor its shadow covers
// anything of area: the picture shows what the compositor shows, Vizor's own window included.
void PlaceClearOf(Window window, const TArea& area, const TMonitor& monitor = FirstMonitor) {
  const TScreenRect frame = FrameRect(window);
  const TScreenRect source{area.X, area.Y, area.Width, area.Height};
  const int32_t right = monitor.X + monitor.Width - frame.Width, bottom = monitor.Y + monitor.Height - frame.Height;
  for (const TScreenRect corner : {TScreenRect{monitor.X, monitor.Y, frame.Width, frame.Height},
                                   TScreenRect{right, monitor.Y, frame.Width, frame.Height},
                                   TScreenRect{monitor.X, bottom, frame.Width, frame.Height},
                                   TScreenRect{right, bottom, frame.Width, frame.Height}}) {
    if (WithShadow(corner).Intersects(source)) continue;
    if (frame.X != corner.X || frame.Y != corner.Y) MoveFrameTo(window, corner.X, corner.Y);
    return;
  }
  throw std::logic_error("no corner of the monitor is clear of the area");
}

// Where XWayland has the pointer. It learns of it only while the pointer is over one of its
// windows: a position equal to the one the pointer was sent to says an X window is there on the
// compositor's screen, not only in XWayland's idea of it (a window just moved is there first).
TPoint PointerSeenByX() {
  Display* display = TXDisplay::Instance().Dpy();
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, TXDisplay::Instance().Root(), &root, &child, &rootX, &rootY, &x, &y, &mask);
  return TPoint{rootX, rootY};
}

std::string PositionText(TPoint at) { return std::to_string(at.X) + ";" + std::to_string(at.Y); }

// Moves the compositor's pointer onto a point of an X window's client area and returns once
// XWayland has it there and, with readout, once that window's position text shows it. A still
// pointer is not looked at again when a window comes to lie under it (a move, the end of the
// map animation): it is moved again until both have it. A text that is late is said
// (VizorOnWaylandQuickInput holds Vizor to showing every move without a further event).
TPoint PointOnto(TRemotePointer& pointer, Window window, int32_t x, int32_t y, Window readout = 0) {
  const TScreenRect client = ClientGeometry(window);
  const TPoint at{client.X + x, client.Y + y};
  int rounds = 0;
  bool unshown = false;
  const bool seen = WaitFor(
      [&] {
        ++rounds;
        pointer.Move(at.X, at.Y + 1);
        pointer.Move(at.X, at.Y);
        if (!WaitUntil([&] { return PointerSeenByX() == at; }, 250ms)) return false;
        if (readout == 0 || WaitUntil([&] { return ShowsText(readout, PositionText(at)); }, 1000ms)) return true;
        unshown = true;
        return false;
      },
      8000ms);
  if (!seen) throw std::runtime_error("the pointer does not get to " + PositionText(at) + " over an X window");
  // Said, for the record of how often it happens.
  if (unshown) std::fprintf(stderr, "note: Vizor showed the pointer at %s only after %d rounds of moves\n",
                            PositionText(at).c_str(), rounds);
  return at;
}

// A click on a point of an X window's client area; with readout as above.
void ClickAt(TRemotePointer& pointer, Window window, int32_t x, int32_t y, Window readout = 0) {
  PointOnto(pointer, window, x, y, readout);
  pointer.Press();
  pointer.Release();
}

std::string ZoomText(int32_t factor) { return "1 : " + std::to_string(factor) + " "; }

// By clicks on the tool buttons, as a user does: original size, then zoom in. Here, where the
// picture is the point, a zoom text that is late gets one more move, and is said
// (VizorOnWaylandQuickInput holds Vizor to showing every click without a further event).
void SetZoom(TRemotePointer& pointer, Window window, int32_t factor) {
  for (int32_t n = 1; n <= factor; ++n) {
    const TPoint button = n == 1 ? TPoint{38, 12} : TPoint{14, 12};  // original size, zoom in
    ClickAt(pointer, window, button.X, button.Y, window);
    if (WaitUntil([&] { return ShowsText(window, ZoomText(n)); }, 2000ms)) continue;
    std::fprintf(stderr, "note: the zoom text %s showed only after a further move\n", ZoomText(n).c_str());
    PointOnto(pointer, window, button.X, button.Y, window);
    if (!WaitUntil([&] { return ShowsText(window, ZoomText(n)); }, 3000ms)) {
      throw std::runtime_error("the click to " + ZoomText(n) + "did not reach Vizor");
    }
  }
}

// Every picture pixel against the nearest-neighbour copy of source from a screen that shows
// colourAt; names the first few that differ.
::testing::AssertionResult PictureShows(const TPixels& client, const TArea& source,
                                        const std::function<uint32_t(int32_t, int32_t)>& colourAt) {
  TPictureSetting setting;
  setting.Source = source;
  setting.ClipRight = ClientWidth;
  setting.ClipBottom = ClipBottom;
  if (client.Width < ClientWidth || client.Height < ClipBottom) {
    return ::testing::AssertionFailure() << "read " << client.Width << " x " << client.Height;
  }
  int64_t wrong = 0;
  std::ostringstream first;
  for (int32_t y = PictureTop; y < ClipBottom; ++y) {
    for (int32_t x = 0; x < ClientWidth; ++x) {
      const TPoint from = SourcePixelAt(setting, x, y);
      const uint32_t want = colourAt(from.X, from.Y);
      if (client.At(x, y) == want) continue;
      if (++wrong <= 5) {
        const TDecoded got = DecodeCoordinate(client.At(x, y));
        first << "\n  (" << x << ", " << y << ") shows 0x" << std::hex << client.At(x, y) << std::dec << " (screen "
              << got.X << ", " << got.Y << "), not 0x" << std::hex << want << std::dec << " (screen " << from.X
              << ", " << from.Y << ")";
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " picture pixels differ from source (" << source.X << ", "
                                       << source.Y << ", " << source.Width << ", " << source.Height << ")"
                                       << first.str();
}

TPixels ReadClient(Window window) { return ReadPixels(window, 0, 0, ClientWidth, ClientHeight); }

// The part of a compositor frame that a rectangle of the screen covers.
TPixels Crop(const TPixels& frame, const TScreenRect& rect) {
  TPixels part;
  part.Width = rect.Width;
  part.Height = rect.Height;
  for (int32_t y = rect.Y; y < rect.Y + rect.Height; ++y)
    for (int32_t x = rect.X; x < rect.X + rect.Width; ++x) part.Data.push_back(frame.At(x, y));
  return part;
}

// How often something drew on the picture area since the last call: each scaled copy is one
// rectangle.
int PictureDraws(TDamageWatch& watch) {
  const std::vector<TRect> drawn = watch.Take();
  return static_cast<int>(std::count_if(drawn.begin(), drawn.end(), [](const TRect& rect) {
    return rect.Top < ClipBottom && rect.Bottom > PictureTop;
  }));
}

// One Vizor, one pattern window and the pointer for the whole suite, in the order a user has
// them: the desktop first, then Vizor.
class VizorOnWayland : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GPattern = new TPatternClient();
    GPointer = new TRemotePointer();
    GPointer->Move(640, 512);
    GVizor = new TVizor();
    GWindow = GVizor->WaitForMainWindow();
  }
  static void TearDownTestSuite() {
    delete GVizor;
    delete GPointer;
    delete GPattern;
  }
  void SetUp() override {
    ASSERT_NE(GWindow, 0u) << "Vizor's window did not come up: " << GVizor->Process().StandardError();
    ASSERT_TRUE(GVizor->Process().Running());
  }

  // The pointer moved to (x, y) at the zoom, Vizor clear of the area it must show; then its
  // picture, position and colour as they must be.
  static void ExpectFollows(int32_t x, int32_t y, int32_t zoom) {
    SCOPED_TRACE("pointer at " + std::to_string(x) + ", " + std::to_string(y) + ", zoom " + std::to_string(zoom));
    const TArea source = SourceArea(x, y, ClientWidth, ClipBottom, zoom, FirstMonitor.Width, FirstMonitor.Height);
    PlaceClearOf(GWindow, source);
    GPointer->Move(x, y);
    const auto colour = [](int32_t sx, int32_t sy) { return PatternOrBlack({FirstMonitor}, sx, sy); };
    EXPECT_TRUE(WaitUntil([&] { return PictureShows(ReadClient(GWindow), source, colour); }, 5000ms))
        << PictureShows(ReadClient(GWindow), source, colour).message();
    EXPECT_TRUE(WaitUntil([&] { return ShowsText(GWindow, PositionText(TPoint{x, y})); })) << "the position text";
    TPictureSetting setting;
    setting.Source = source;
    const TPoint probe = ProbePoint(ClientWidth, ClipBottom);
    const TPoint probed = SourcePixelAt(setting, probe.X, probe.Y);
    const std::string colourText = ExpectedColourText(colour(probed.X, probed.Y));
    EXPECT_TRUE(WaitUntil([&] { return ShowsText(GWindow, colourText); })) << "the colour text " << colourText;
  }

  // Places Vizor clear of what it shows at zoom 2 around at, and clicks its tool panel (clear
  // of the buttons) to focus it; that area. Whether Vizor has the focus then: VizorFocused.
  static TArea FocusVizorClearOf(TPoint at) {
    const TArea source = SourceArea(at.X, at.Y, ClientWidth, ClipBottom, 2, FirstMonitor.Width, FirstMonitor.Height);
    PlaceClearOf(GWindow, source);
    ClickAt(*GPointer, GWindow, 150, 12, GWindow);
    return source;
  }
  static bool VizorFocused() {
    return WaitUntil([] { return !GPattern->Active() && ActiveWindow() == GWindow; });
  }

  static TPatternClient* GPattern;
  static TRemotePointer* GPointer;
  static TVizor* GVizor;
  static Window GWindow;
};

TPatternClient* VizorOnWayland::GPattern = nullptr;
TRemotePointer* VizorOnWayland::GPointer = nullptr;
TVizor* VizorOnWayland::GVizor = nullptr;
Window VizorOnWayland::GWindow = 0;

TEST_F(VizorOnWayland, ComesUpAboveOthersMagnifyingAtZoom2) {
  EXPECT_EQ(WmName(GWindow), "Vizor");
  EXPECT_TRUE(Contains(AtomProperty(GWindow, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"));
  const TScreenRect client = ClientGeometry(GWindow);
  EXPECT_EQ(client.Width, ClientWidth);
  EXPECT_EQ(client.Height, ClientHeight);
  EXPECT_TRUE(WaitUntil([] { return ShowsText(GWindow, ZoomText(2)); }));
  ExpectFollows(640, 512, 2);
}

// Nearest-neighbour copies at zoom 1, 2 and 20, in the middle and against every edge and corner
// of the monitor, where the source area is held inside the screen.
TEST_F(VizorOnWayland, PictureIsThePatternAtEveryZoomUpToTheEdges) {
  struct TCase {
    int32_t Zoom, X, Y;
  };
  const TCase cases[] = {
      {1, 640, 512}, {1, 0, 1023},    {1, 1279, 500},  {1, 700, 3},
      {2, 0, 0},     {2, 1279, 1023}, {2, 5, 600},     {2, 1100, 1020},
      {20, 640, 512}, {20, 1279, 0},  {20, 3, 1020},   {20, 1278, 1022},
  };
  int32_t zoom = 0;
  for (const TCase& c : cases) {
    if (c.Zoom != zoom) {
      SetZoom(*GPointer, GWindow, c.Zoom);
      zoom = c.Zoom;
    }
    ExpectFollows(c.X, c.Y, c.Zoom);
  }
  SetZoom(*GPointer, GWindow, 2);
}

// XQueryPointer under XWayland keeps the last position over X windows; the readout must follow
// the compositor's pointer over the Wayland window, step by step.
TEST_F(VizorOnWayland, ReadoutFollowsThePointerAcrossTheWaylandWindow) {
  for (const TPoint at : {TPoint{300, 700}, TPoint{301, 700}, TPoint{1000, 150}, TPoint{0, 0}, TPoint{1279, 1023},
                          TPoint{555, 333}}) {
    ExpectFollows(at.X, at.Y, 2);
  }
}

// The screen still and only the pointer moving, place after place: every move reaches the
// picture and the readout without a further one. A desktop sends each such move in a buffer of
// its own and drops the move when it finds none free (kwin does), so this holds only while
// Vizor leaves it buffers enough.
TEST_F(VizorOnWayland, EveryPointerOnlyMoveReachesThePicture) {
  std::vector<TPoint> places;
  for (int i = 0; i < 16; ++i) places.push_back(TPoint{150 + (i % 4) * 140 + i * 3, 150 + (i / 4) * 90 + (i % 2) * 7});
  TArea around = SourceArea(places[0].X, places[0].Y, ClientWidth, ClipBottom, 2, FirstMonitor.Width, FirstMonitor.Height);
  for (const TPoint at : places) {
    const TArea source = SourceArea(at.X, at.Y, ClientWidth, ClipBottom, 2, FirstMonitor.Width, FirstMonitor.Height);
    const int32_t right = std::max(around.X + around.Width, source.X + source.Width);
    const int32_t bottom = std::max(around.Y + around.Height, source.Y + source.Height);
    around.X = std::min(around.X, source.X);
    around.Y = std::min(around.Y, source.Y);
    around.Width = right - around.X;
    around.Height = bottom - around.Y;
  }
  // Placed once, clear of every place: moving Vizor's window would change the screen.
  PlaceClearOf(GWindow, around);
  const auto colour = [](int32_t sx, int32_t sy) { return PatternOrBlack({FirstMonitor}, sx, sy); };
  int lost = 0;
  std::ostringstream which;
  for (size_t i = 0; i < places.size(); ++i) {
    const TPoint at = places[i];
    const TArea source = SourceArea(at.X, at.Y, ClientWidth, ClipBottom, 2, FirstMonitor.Width, FirstMonitor.Height);
    GPointer->Move(at.X, at.Y);
    if (WaitUntil([&] { return ShowsText(GWindow, PositionText(at)) && PictureShows(ReadClient(GWindow), source, colour); },
                  3000ms))
      continue;
    ++lost;
    which << "\n  move " << i + 1 << " to " << PositionText(at) << ": " << PictureShows(ReadClient(GWindow), source, colour).message();
  }
  EXPECT_EQ(lost, 0) << lost << " of " << places.size() << " moves never reached Vizor's picture:" << which.str();
}

// Every drawing of Vizor's window comes back in the stream as a new picture of the monitor: a
// move of a resting pointer draws the picture once, and the pictures that drawing brings (the
// rest of the monitor unchanged) draw nothing more, nor does a still screen.
TEST_F(VizorOnWayland, AMoveDrawsThePictureOnceAndAStillScreenNothing) {
  const TPoint from{300, 700}, to{340, 700};
  const TArea around = SourceArea(320, 700, ClientWidth, ClipBottom, 2, FirstMonitor.Width, FirstMonitor.Height);
  PlaceClearOf(GWindow, TArea{around.X - 40, around.Y, around.Width + 80, around.Height});
  GPointer->Move(from.X, from.Y);
  ASSERT_TRUE(WaitUntil([&] { return ShowsText(GWindow, PositionText(from)); }));
  TDamageWatch draws(GWindow, "");
  for (int round = 0; round < 4; ++round) {
    const TPoint at = round % 2 == 0 ? to : from;
    SCOPED_TRACE("move " + std::to_string(round + 1) + " to " + PositionText(at));
    std::this_thread::sleep_for(300ms);
    PictureDraws(draws);
    GPointer->Move(at.X, at.Y);
    ASSERT_TRUE(WaitUntil([&] { return ShowsText(GWindow, PositionText(at)); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(PictureDraws(draws), 1) << "picture drawings for one move";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(PictureDraws(draws), 0) << "picture drawings while nothing moves";
  }
}

// Vizor cannot move the compositor's pointer: there the arrows hold the view where the pointer
// is and move the held point (Shift: ten); the view stays there, live, while the pointer goes
// elsewhere, and Escape lets it follow the pointer again.
TEST_F(VizorOnWayland, ArrowsHoldTheViewAndMoveTheHeldPoint) {
  const TPoint start{500, 600}, held{502, 610}, away{560, 640};
  const TArea source = SourceArea(held.X, held.Y, ClientWidth, ClipBottom, 2, FirstMonitor.Width, FirstMonitor.Height);
  const TArea around = SourceArea(start.X, start.Y, ClientWidth, ClipBottom, 2, FirstMonitor.Width, FirstMonitor.Height);
  // The keys go to the focused window: a click on the tool panel, clear of its buttons.
  ClickAt(*GPointer, GWindow, 150, 12, GWindow);
  ASSERT_TRUE(WaitUntil([] { return ActiveWindow() == GWindow; })) << "the click did not focus Vizor";
  PlaceClearOf(GWindow, TArea{around.X, around.Y, around.Width + 80, around.Height + 60});
  GPointer->Move(start.X, start.Y);
  ASSERT_TRUE(WaitUntil([&] { return ShowsText(GWindow, PositionText(start)); }));
  EXPECT_EQ(Utf8Property(GWindow, "_NET_WM_NAME"), "Vizor");

  TypeKey(XK_Right);
  TypeKey(XK_Right);
  TypeKey(XK_Down, ShiftMask);
  EXPECT_TRUE(WaitUntil([&] { return ShowsText(GWindow, PositionText(held)); })) << "the held point's position";
  EXPECT_TRUE(WaitUntil([] { return Utf8Property(GWindow, "_NET_WM_NAME") == "Vizor (held)"; }));

  GPointer->Move(away.X, away.Y);
  std::this_thread::sleep_for(300ms);  // pictures of the pointer there have come by now
  const auto colour = [](int32_t sx, int32_t sy) { return PatternOrBlack({FirstMonitor}, sx, sy); };
  EXPECT_TRUE(WaitUntil([&] { return PictureShows(ReadClient(GWindow), source, colour); }, 5000ms))
      << PictureShows(ReadClient(GWindow), source, colour).message();
  EXPECT_TRUE(ShowsText(GWindow, PositionText(held))) << "the position text left the held point";
  EXPECT_FALSE(ShowsText(GWindow, PositionText(away)));

  TypeKey(XK_Escape);
  EXPECT_TRUE(WaitUntil([&] { return ShowsText(GWindow, PositionText(away)); })) << "released, the view follows";
  EXPECT_TRUE(WaitUntil([] { return Utf8Property(GWindow, "_NET_WM_NAME") == "Vizor"; }));
}

// Vizor sets _NET_WM_STATE_ABOVE; a Wayland window raised by a click stays below it. What the
// compositor shows is read from a stream of our own: Vizor's window there, the raised window all
// around.
TEST_F(VizorOnWayland, StaysAboveARaisedWaylandWindow) {
  if (OnKde()) GTEST_SKIP() << "kwin's virtual outputs cast no pictures: StaysAboveTheRaisedPatternOnKde";
  constexpr uint32_t Orange = 0xFF8000;  // 0xRRGGBB
  constexpr uint32_t OrangeBgr = 0x0080FF;
  const TPoint click{900, 800};
  // A new window that does not get the focus goes just below the focused one: with Vizor
  // focused, that is above the pattern, where a click reaches it.
  const TArea source = FocusVizorClearOf(click);
  ASSERT_TRUE(VizorFocused()) << "the click did not focus Vizor";
  TPatternClient raised(TPatternClient::TOptions{.Colour = Orange});
  std::unique_ptr<TFrameGrab> screen = TFrameGrab::OfNode(GPointer->MonitorNode());
  // Its first frame callback may come before mutter has stacked it: wait until it shows.
  const auto frameShows = [&](const std::function<bool(const TPixels&)>& holds) {
    return WaitFor(
        [&] {
          const int frames = screen->Frames();
          raised.Repaint();
          screen->WaitForFrames(frames + 1, 1000ms);
          const TPixels frame = screen->Frame();
          return frame.Width == FirstMonitor.Width && holds(frame);
        },
        8000ms);
  };
  ASSERT_TRUE(frameShows([&](const TPixels& frame) { return frame.At(click.X, click.Y) == OrangeBgr; }))
      << "the new window never showed above the pattern: " << screen->Log();

  GPointer->Click(click.X, click.Y);  // raises and focuses the window under it
  EXPECT_TRUE(WaitFor([&] { return raised.Active(); }, 3000ms)) << "the click did not reach the new window";
  EXPECT_TRUE(WaitUntil(
      [&] { return PictureShows(ReadClient(GWindow), source, [](int32_t, int32_t) { return OrangeBgr; }); }, 5000ms))
      << "Vizor does not magnify the raised window";
  EXPECT_TRUE(Contains(AtomProperty(GWindow, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"));

  const TScreenRect client = ClientGeometry(GWindow);
  const TScreenRect around = WithShadow(FrameRect(GWindow));
  TPixels frame;
  EXPECT_TRUE(frameShows([&](const TPixels& shown) {
    frame = shown;
    return Crop(shown, client).Data == ReadClient(GWindow).Data;
  })) << "the compositor shows something else where Vizor's window is";
  int64_t orange = 0, outside = 0;
  for (int32_t y = 0; y < frame.Height; ++y) {
    for (int32_t x = 0; x < frame.Width; ++x) {
      if (around.Intersects(TScreenRect{x, y, 1, 1})) continue;
      ++outside;
      if (frame.At(x, y) == OrangeBgr) ++orange;
    }
  }
  EXPECT_EQ(orange, outside) << "all around Vizor's frame and its shadow the raised window shows";
}

// On KDE the stream is the pattern window's own (kwin 5.27's virtual outputs cast no pictures), so
// the stacking is kwin's own word: a click raises and activates the maximized pattern window, and
// Vizor stays above it, magnifying it. (kwin puts an active fullscreen window above those that
// keep above: the pattern is maximized there.)
TEST_F(VizorOnWayland, StaysAboveTheRaisedPatternOnKde) {
  if (!OnKde()) GTEST_SKIP() << "on GNOME StaysAboveARaisedWaylandWindow reads what mutter composes";
  const TPoint click{900, 800};
  FocusVizorClearOf(click);
  ASSERT_TRUE(VizorFocused()) << "the click did not focus Vizor";
  GPointer->Click(click.X, click.Y);
  EXPECT_TRUE(WaitFor([&] { return GPattern->Active(); }, 3000ms)) << "the click did not reach the pattern window";
  // Bottom to top; the place in it of each.
  std::vector<TKdeWindow> stacking;
  const auto level = [&](pid_t pid) {
    for (size_t i = 0; i < stacking.size(); ++i)
      if (stacking[i].Pid == pid) return static_cast<int>(i);
    return -1;
  };
  const bool raised = WaitFor(
      [&] {
        stacking = KdeStacking();
        const int pattern = level(GPattern->Pid());
        return pattern >= 0 && (stacking[pattern].State & TKdeWindow::Active) != 0;
      },
      3000ms);
  std::ostringstream seen;
  for (const TKdeWindow& window : stacking)
    seen << "\n  pid " << window.Pid << " " << window.AppId << " state 0x" << std::hex << window.State << std::dec;
  ASSERT_TRUE(raised) << "kwin does not have the pattern window active:" << seen.str();
  EXPECT_GT(level(GVizor->Process().Pid()), level(GPattern->Pid())) << "Vizor is not above the pattern window:" << seen.str();
  EXPECT_EQ(stacking[level(GPattern->Pid())].Place.Width, FirstMonitor.Width);
  EXPECT_TRUE(Contains(AtomProperty(GWindow, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"));
  ExpectFollows(click.X, click.Y, 2);
}

// The desktop's buffers are only read: every mapping of its screen-cast memory in Vizor is
// read-only (PipeWire's own memory, the buffers' metadata, is not the desktop's pictures).
TEST_F(VizorOnWayland, TheDesktopsPicturesAreMappedReadOnly) {
  ExpectFollows(400, 300, 2);
  std::ifstream maps("/proc/" + std::to_string(GVizor->Process().Pid()) + "/maps");
  std::string line;
  int pictures = 0;
  while (std::getline(maps, line)) {
    if (line.find("/memfd:") == std::string::npos || line.find("/memfd:pipewire-memfd") != std::string::npos) continue;
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    EXPECT_EQ(permissions, "r--s") << line;
    ++pictures;
  }
  EXPECT_GT(pictures, 0) << "no mapping of the desktop's memory";
}

TEST_F(VizorOnWayland, EndsWith0OnClose) {
  RequestClose(GWindow);
  EXPECT_EQ(GVizor->Process().WaitForExit(5000ms), std::optional(0)) << GVizor->Process().StandardError();
}

// Quick input, as a hand moves onto a button and clicks at once, click after click: what the
// last events changed must show without any further event, the zoom the click made and the
// position the pointer stopped at. Twice original size, then zoom in up to 20, each click right
// behind a move onto the button, a row lower every other time.
TEST(VizorOnWaylandQuickInput, EveryClickAndMoveShowsWithoutAFurtherEvent) {
  TPatternClient pattern;
  TRemotePointer pointer;
  TVizor vizor;
  const Window window = vizor.WaitForMainWindow();
  ASSERT_NE(window, 0u) << vizor.Process().StandardError();
  PlaceClearOf(window, TArea{600, 400, 10, 10});
  const TScreenRect client = ClientGeometry(window);
  std::ostringstream late;
  int lateCount = 0, clicks = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t zoom = 1; zoom <= 20; ++zoom) {
      const TPoint button{zoom == 1 ? 38 : 14, 12 + zoom % 2};  // original size, zoom in
      const TPoint at{client.X + button.X, client.Y + button.Y};
      ClickAt(pointer, window, button.X, button.Y);
      ++clicks;
      const bool zoomShown = WaitUntil([&] { return ShowsText(window, ZoomText(zoom)); }, 2000ms);
      const bool positionShown = WaitUntil([&] { return ShowsText(window, PositionText(at)); }, 500ms);
      if (zoomShown && positionShown) continue;
      ++lateCount;
      late << "\n  click " << clicks << " (to " << zoom << "):" << (zoomShown ? "" : " zoom")
           << (positionShown ? "" : " position");
      // Any further event lets it show: the next click starts from there.
      PointOnto(pointer, window, button.X, button.Y, window);
      ASSERT_TRUE(WaitUntil([&] { return ShowsText(window, ZoomText(zoom)); }, 3000ms))
          << "click " << clicks << " to " << zoom << " was lost";
    }
  }
  EXPECT_EQ(lateCount, 0) << lateCount << " of " << clicks
                          << " clicks showed their zoom or position only after a further event (a pointer move):"
                          << late.str();
}

// What Vizor said at a start-up that failed: one line on standard error, and the error box
// (there is a display); OK ends it with 1. No main window comes up.
void ExpectStartUpError(TVizor& vizor, const std::vector<std::string>& anyOf) {
  TRemotePointer pointer;
  const Window box = vizor.WaitForErrorBox(10s);
  const std::string said = vizor.Process().StandardError();
  EXPECT_EQ(said.rfind("Vizor: ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(std::any_of(anyOf.begin(), anyOf.end(), [&](const std::string& word) {
    return said.find(word) != std::string::npos;
  })) << "the message does not name the cause: " << said;
  EXPECT_TRUE(VizorWindows(vizor.Process().Pid(), "_NET_WM_WINDOW_TYPE_NORMAL").empty()) << "a main window came up";
  ASSERT_NE(box, 0u) << "no error box came up";
  if (said.size() > 8) {
    const std::string message = said.substr(7, said.size() - 8);
    EXPECT_TRUE(WaitUntil([&] { return ShowsText(box, message + "."); })) << "the box does not say " << message << ".";
  }
  // OK: the middle of the button along the bottom of the box.
  const TScreenRect geometry = ClientGeometry(box);
  ClickAt(pointer, box, geometry.Width / 2, geometry.Height - 12 - 11);
  EXPECT_EQ(vizor.Process().WaitForExit(5000ms), std::optional(1)) << said;
}

TEST(VizorOnWaylandConsent, DeclinedSharingIsAStartUpErrorWithExit1) {
  TPatternClient pattern;
  Portal::SetAnswer("decline");
  {
    SCOPED_TRACE("declined");
    TVizor vizor;
    ExpectStartUpError(vizor, {"declined"});
  }
  // The same start, approved, comes up: the refusal was the fault.
  Portal::SetAnswer("approve");
  TVizor vizor;
  EXPECT_NE(vizor.WaitForMainWindow(), 0u) << vizor.Process().StandardError();
}

// Run with the backend offering cursor modes 3: no metadata cursor, so no pointer position over
// Wayland windows.
TEST(VizorOnWaylandNoMetadata, PortalWithoutMetadataCursorIsAStartUpErrorWithExit1) {
  TPatternClient pattern;
  TVizor vizor;
  ExpectStartUpError(vizor, {"pointer", "cursor"});
  EXPECT_EQ(Portal::Counts().Approved, 0u) << "Vizor shared the screen all the same";
}

// The desktop ends the sharing (the user's "stop sharing"): the error box, Vizor still alive
// behind it, and after OK it asks again and magnifies again.
TEST(VizorOnWaylandStreamEnd, ErrorBoxWhenSharingEndsAndSharingAgainAfterOk) {
  TPatternClient pattern;
  TRemotePointer pointer;
  TVizor vizor;
  const Window window = vizor.WaitForMainWindow();
  ASSERT_NE(window, 0u) << vizor.Process().StandardError();
  const auto colour = [](int32_t x, int32_t y) { return PatternOrBlack({FirstMonitor}, x, y); };
  const auto shows = [&](int32_t x, int32_t y) {
    const TArea source = SourceArea(x, y, ClientWidth, ClipBottom, 2, FirstMonitor.Width, FirstMonitor.Height);
    PlaceClearOf(window, source);
    pointer.Move(x, y);
    return WaitUntil([&] { return PictureShows(ReadClient(window), source, colour); }, 5000ms);
  };
  ASSERT_TRUE(shows(640, 512));
  EXPECT_EQ(Portal::Counts().Casting, 1u);

  Portal::EndStreams();
  const Window box = vizor.WaitForErrorBox(5s);
  ASSERT_NE(box, 0u) << "no error box; Vizor " << (vizor.Process().Running() ? "runs" : "ended") << ": "
                     << vizor.Process().StandardError();
  EXPECT_TRUE(vizor.Process().Running());
  EXPECT_EQ(WmName(box), "Vizor");
  EXPECT_EQ(TransientFor(box), std::optional<Window>(window));
  EXPECT_TRUE(WaitUntil([&] { return ShowsText(box, "the screen is no longer shared"); }))
      << "the box does not say what happened";

  const TScreenRect geometry = ClientGeometry(box);
  ClickAt(pointer, box, geometry.Width / 2, geometry.Height - 12 - 11);
  EXPECT_TRUE(WaitFor(
      [] {
        const Portal::TCounts counts = Portal::Counts();
        return counts.Approved == 2 && counts.Casting == 1;
      },
      10s))
      << "Vizor did not share the screen again";
  EXPECT_TRUE(WaitUntil([&] { return VizorWindows(vizor.Process().Pid(), "_NET_WM_WINDOW_TYPE_DIALOG").empty(); }));
  // Asked to be remembered both times; asking again passed the first share's token back.
  const std::vector<std::string> selections = Portal::Selections();
  ASSERT_GE(selections.size(), 2u);
  EXPECT_EQ(selections[selections.size() - 2].substr(0, 14), "persist_mode=2");
  EXPECT_EQ(selections.back(), "persist_mode=2 restored=yes");
  EXPECT_TRUE(shows(300, 300)) << "no picture after sharing again";
  EXPECT_TRUE(shows(1279, 1023));
  EXPECT_TRUE(vizor.Process().Running());
}

// Asked again after the end, the desktop declines: Vizor ends as a declined start does (the
// message on standard error and in the box, exit 1), rather than freezing on its last picture.
TEST(VizorOnWaylandStreamEnd, DeclinedSecondRequestEndsVizorWithExit1) {
  TPatternClient pattern;
  TRemotePointer pointer;
  TVizor vizor;
  const Window window = vizor.WaitForMainWindow();
  ASSERT_NE(window, 0u) << vizor.Process().StandardError();
  // Until the box has gone: a box still being placed by mutter may move away from a click.
  const auto clickOk = [&](Window box) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const TScreenRect geometry = ClientGeometry(box);
      ClickAt(pointer, box, geometry.Width / 2, geometry.Height - 12 - 11);
      if (WaitUntil([&] { return VizorWindows(vizor.Process().Pid(), "_NET_WM_WINDOW_TYPE_DIALOG").empty(); }, 2000ms)) return;
    }
    ADD_FAILURE() << "the box did not close on OK";
  };
  Portal::EndStreams();
  const Window ended = vizor.WaitForErrorBox(5s);
  ASSERT_NE(ended, 0u) << vizor.Process().StandardError();
  ASSERT_TRUE(WaitUntil([&] { return ShowsText(ended, "the screen is no longer shared"); }));
  Portal::SetAnswer("decline");
  clickOk(ended);

  // Vizor's own lines (PipeWire's warnings about its second context come on the same stream).
  const auto vizorLines = [&] {
    std::vector<std::string> lines;
    std::istringstream all(vizor.Process().StandardError());
    for (std::string line; std::getline(all, line);) {
      if (line.rfind("Vizor: ", 0) == 0) lines.push_back(line.substr(7));
    }
    return lines;
  };
  ASSERT_TRUE(WaitFor([&] { return !vizorLines().empty(); }, 10s))
      << "Vizor did not say that asking again was declined: " << vizor.Process().StandardError();
  const std::vector<std::string> lines = vizorLines();
  ASSERT_EQ(lines.size(), 1u) << vizor.Process().StandardError();
  const std::string said = lines[0];
  EXPECT_NE(said.find("declined"), std::string::npos) << said;
  const Window box = vizor.WaitForErrorBox(5s);
  ASSERT_NE(box, 0u) << "no error box for the refusal";
  EXPECT_TRUE(WaitUntil([&] { return ShowsText(box, said + "."); }))
      << "the box does not say " << said;
  EXPECT_TRUE(vizor.Process().Running()) << "ended before the message was read";
  clickOk(box);
  EXPECT_EQ(vizor.Process().WaitForExit(5000ms), std::optional(1)) << said;
  Portal::SetAnswer("approve");
}

// Run with two monitors side by side, 1280x1024 and 800x600 (on KDE, whose virtual monitors are
// all of one size, two of 1280x1024): the screen is their bounding box, 2080 x 1024, black where
// no monitor is. Each monitor is a stream of its own, which has the pointer only while it is on
// that monitor (kwin sends -1,-1 otherwise).
TEST(VizorOnWaylandTwoMonitors, ScreenIsTheBoundingBoxOfTheMonitors) {
  TRemotePointer pointer;
  TPatternClient left;
  // kwin maximizes a new window on the monitor that has the pointer.
  if (OnKde()) pointer.Move(FirstMonitor.Width + 10, 10);
  TPatternClient right(TPatternClient::TOptions{.Colour = {}, .Output = 1});
  const std::vector<TMonitor> monitors{left.Shown(), right.Shown()};
  const int32_t width = right.Shown().X + right.Shown().Width, height = std::max(left.Shown().Height, right.Shown().Height);
  ASSERT_EQ(right.Shown().X, FirstMonitor.Width) << "the second monitor is not right of the first";
  TVizor vizor;
  const Window window = vizor.WaitForMainWindow();
  ASSERT_NE(window, 0u) << vizor.Process().StandardError();
  const auto colour = [&](int32_t x, int32_t y) { return PatternOrBlack(monitors, x, y); };
  for (const TPoint at : {TPoint{1500, 300}, TPoint{width - 1, right.Shown().Height - 1}, TPoint{1279, 1023},
                          TPoint{1270, 580}}) {
    SCOPED_TRACE("pointer at " + std::to_string(at.X) + ", " + std::to_string(at.Y));
    const TArea source = SourceArea(at.X, at.Y, ClientWidth, ClipBottom, 2, width, height);
    PlaceClearOf(window, source);
    pointer.Move(at.X, at.Y);
    // A still screen may give a stream no new frame for a damage (mutter 43 with two monitors,
    // seen with our own consumer too): said, and the patterns drawn again until one comes.
    bool noted = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
          if (WaitUntil([&] { return PictureShows(ReadClient(window), source, colour); }, 1500ms)) return true;
          if (!noted) std::fprintf(stderr, "note: no right picture in 1.5 s at %d, %d; drawn again\n", at.X, at.Y);
          noted = true;
          left.Repaint();
          right.Repaint();
          return false;
        },
        8000ms))
        << PictureShows(ReadClient(window), source, colour).message();
    EXPECT_TRUE(WaitUntil([&] { return ShowsText(window, PositionText(at)); }));
  }
}

}  // namespace

// --- The share remembered: run with the desktop's real portal (--portal gnome) --------------
//
// xdg-desktop-portal-gnome's dialog asks once; its grant lives in the permission store (table
// screencast, an entry per token) and Vizor's token in $HOME/.local/state/vizor/restore-token
// (the session sets no XDG_STATE_HOME).

std::string StateFolder() { return std::string(std::getenv("HOME")) + "/.local/state/vizor"; }
std::string TokenPath() { return StateFolder() + "/restore-token"; }

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// As at the first start ever: no token, no grant.
void ForgetEverything() {
  chmod(StateFolder().c_str(), 0700);
  unlink(TokenPath().c_str());
  ScreenCastGrants::RevokeAll();
}

std::vector<std::string> VizorLines(TVizor& vizor) {
  std::vector<std::string> lines;
  std::istringstream all(vizor.Process().StandardError());
  for (std::string line; std::getline(all, line);) {
    if (line.rfind("Vizor: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Starts Vizor and answers the dialog with Share when it comes (remember as the dialog has it);
// whether it came. The main window, once up, is in window.
bool StartAnswering(TVizor& vizor, TShareDialog& dialog, Window& window) {
  bool asked = false;
  window = 0;
  WaitFor(
      [&] {
        const std::vector<Window> found = VizorWindows(vizor.Process().Pid(), "_NET_WM_WINDOW_TYPE_NORMAL");
        if (!found.empty()) window = found[0];
        asked = window == 0 && dialog.Shown();
        return window != 0 || asked || !vizor.Process().Running();
      },
      15s);
  if (asked) {
    dialog.Share();
    window = vizor.WaitForMainWindow(10s);
  }
  return asked;
}

// Vizor magnifies the pattern around a point: it has the screen.
::testing::AssertionResult Magnifies(TRemotePointer& pointer, Window window) {
  if (window == 0) return ::testing::AssertionFailure() << "no main window";
  const TPoint at{700, 500};
  const TArea source = SourceArea(at.X, at.Y, ClientWidth, ClipBottom, 2, FirstMonitor.Width, FirstMonitor.Height);
  PlaceClearOf(window, source);
  pointer.Move(at.X, at.Y);
  const auto colour = [](int32_t x, int32_t y) { return PatternOrBlack({FirstMonitor}, x, y); };
  if (WaitUntil([&] { return PictureShows(ReadClient(window), source, colour); }, 5000ms)) {
    return ::testing::AssertionSuccess();
  }
  return PictureShows(ReadClient(window), source, colour);
}

void Close(TVizor& vizor, Window window) {
  if (window != 0) RequestClose(window);
  EXPECT_EQ(vizor.Process().WaitForExit(5000ms), std::optional(0)) << vizor.Process().StandardError();
}

// Three starts in a row: the dialog at the first only. A revoked grant brings it back once.
TEST(VizorOnWaylandRemembered, AskedOnceThenSharedWithoutAskingUntilRevoked) {
  TPatternClient pattern;
  TRemotePointer pointer;
  TShareDialog dialog(pointer);
  ForgetEverything();
  int asked = 0;
  std::string token;
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    TVizor vizor;
    Window window = 0;
    if (StartAnswering(vizor, dialog, window)) ++asked;
    ASSERT_NE(window, 0u) << vizor.Process().StandardError();
    EXPECT_TRUE(Magnifies(pointer, window));
    EXPECT_FALSE(dialog.Shown());
    token = FileText(TokenPath());
    ASSERT_FALSE(token.empty()) << "no token kept";
    EXPECT_EQ(ModeOf(TokenPath()), S_IFREG | 0600);
    EXPECT_EQ(ModeOf(StateFolder()), S_IFDIR | 0700);
    token.pop_back();  // its newline
    const std::vector<std::string> grants = ScreenCastGrants::Tokens();
    EXPECT_NE(std::find(grants.begin(), grants.end(), token), grants.end()) << "the desktop has no grant for the kept token";
    EXPECT_EQ(vizor.Process().StandardError().find(token), std::string::npos) << "the token was printed";
    EXPECT_TRUE(VizorLines(vizor).empty()) << vizor.Process().StandardError();
    Close(vizor, window);
  }
  EXPECT_EQ(asked, 1) << "three starts in a row asked " << asked << " times";

  ScreenCastGrants::RevokeAll();
  for (const bool askedBack : {true, false}) {
    SCOPED_TRACE(askedBack ? "revoked" : "after the new grant");
    TVizor vizor;
    Window window = 0;
    EXPECT_EQ(StartAnswering(vizor, dialog, window), askedBack);
    ASSERT_NE(window, 0u) << vizor.Process().StandardError();
    EXPECT_TRUE(Magnifies(pointer, window));
    const std::vector<std::string> grants = ScreenCastGrants::Tokens();
    EXPECT_EQ(grants.size(), 1u);
    EXPECT_EQ(FileText(TokenPath()), (grants.empty() ? "" : grants[0]) + "\n") << "the new grant's token is not kept";
    Close(vizor, window);
  }
}

// "Remember this selection" unticked: the desktop answers with no token, Vizor forgets what it
// had, and the next start asks again; declined there, Vizor ends as it always has.
TEST(VizorOnWaylandRemembered, UntickedRememberAsksAgainAndADeclineIsTheStartUpError) {
  TPatternClient pattern;
  TRemotePointer pointer;
  TShareDialog dialog(pointer);
  ForgetEverything();
  {
    TVizor vizor;
    ASSERT_TRUE(dialog.WaitShown(15s)) << vizor.Process().StandardError();
    EXPECT_TRUE(dialog.RememberTicked()) << "GNOME's dialog starts with remember ticked (see " << dialog.FramePath() << ")";
    dialog.SetRemember(false);
    dialog.Share();
    const Window window = vizor.WaitForMainWindow();
    ASSERT_NE(window, 0u) << vizor.Process().StandardError();
    EXPECT_TRUE(Magnifies(pointer, window));
    EXPECT_EQ(ModeOf(TokenPath()), 0u) << "a token was kept: " << FileText(TokenPath()).size() << " bytes";
    EXPECT_TRUE(ScreenCastGrants::Tokens().empty());
    Close(vizor, window);
  }
  // A token kept from before is dropped too: the desktop answered without one.
  {
    TVizor vizor;
    Window window = 0;
    EXPECT_TRUE(StartAnswering(vizor, dialog, window));  // remembered this time
    Close(vizor, window);
  }
  ASSERT_FALSE(FileText(TokenPath()).empty());
  ScreenCastGrants::RevokeAll();
  {
    TVizor vizor;
    ASSERT_TRUE(dialog.WaitShown(15s)) << vizor.Process().StandardError();
    dialog.SetRemember(false);
    dialog.Share();
    const Window window = vizor.WaitForMainWindow();
    ASSERT_NE(window, 0u) << vizor.Process().StandardError();
    EXPECT_EQ(ModeOf(TokenPath()), 0u) << "the spent token was kept";
    Close(vizor, window);
  }
  TVizor vizor;
  ASSERT_TRUE(dialog.WaitShown(15s)) << "not asked again: " << vizor.Process().StandardError();
  dialog.Cancel();
  ExpectStartUpError(vizor, {"declined"});
}

// Whatever is wrong with the token's file, Vizor asks (the dialog) and then works; it never
// follows a link, and a folder it cannot write costs one line on standard error.
TEST(VizorOnWaylandRememberedFaults, ABadTokenFileCostsOnlyTheDialog) {
  TPatternClient pattern;
  TRemotePointer pointer;
  TShareDialog dialog(pointer);
  const std::string elsewhere = std::string(std::getenv("HOME")) + "/elsewhere-token";
  struct TCase {
    const char* Name;
    std::function<void()> Make;
    std::function<void(TVizor&)> Check;
  };
  const TCase cases[] = {
      {"a read-only state folder",
       [] {
         mkdir(StateFolder().c_str(), 0700);
         chmod(StateFolder().c_str(), 0500);
       },
       [](TVizor& vizor) {
         EXPECT_EQ(ModeOf(TokenPath()), 0u);
         const std::vector<std::string> lines = VizorLines(vizor);
         ASSERT_EQ(lines.size(), 1u) << vizor.Process().StandardError();
         EXPECT_NE(lines[0].find("not remembered"), std::string::npos) << lines[0];
         EXPECT_NE(lines[0].find(StateFolder()), std::string::npos) << lines[0];
         chmod(StateFolder().c_str(), 0700);
       }},
      {"garbled",
       [] {
         mkdir((std::string(std::getenv("HOME")) + "/.local").c_str(), 0700);
         mkdir((std::string(std::getenv("HOME")) + "/.local/state").c_str(), 0700);
         mkdir(StateFolder().c_str(), 0700);
         std::ofstream(TokenPath(), std::ios::binary) << std::string(5000, '\x01') << "\n";
         chmod(TokenPath().c_str(), 0600);
       },
       [](TVizor& vizor) {
         const std::string text = FileText(TokenPath());
         EXPECT_TRUE(text.size() > 1 && text.size() < 100 && text.back() == '\n') << text.size() << " bytes";
         EXPECT_TRUE(VizorLines(vizor).empty()) << vizor.Process().StandardError();
       }},
      // A link to a file holding a token the desktop knows: followed, it would skip the dialog.
      {"a link to a good token",
       [&] {
         ASSERT_EQ(rename(TokenPath().c_str(), elsewhere.c_str()), 0) << "no token from the case before";
         std::string token = FileText(elsewhere);
         token.pop_back();
         const std::vector<std::string> grants = ScreenCastGrants::Tokens();
         ASSERT_NE(std::find(grants.begin(), grants.end(), token), grants.end()) << "the desktop does not know it";
         ASSERT_EQ(symlink(elsewhere.c_str(), TokenPath().c_str()), 0);
       },
       [&](TVizor& vizor) {
         EXPECT_EQ(ModeOf(TokenPath()), S_IFREG | 0600) << "the link was not replaced by a file";
         const std::string before = FileText(elsewhere);
         EXPECT_FALSE(before.empty());
         const std::vector<std::string> lines = VizorLines(vizor);
         ASSERT_EQ(lines.size(), 1u) << vizor.Process().StandardError();
         EXPECT_NE(lines[0].find("not using"), std::string::npos) << lines[0];
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The link's case takes the grant of the case before (the garbled one's new token).
    if (std::string(c.Name) != "a link to a good token") ForgetEverything();
    const std::string linkedBefore = FileText(TokenPath());
    c.Make();
    TVizor vizor;
    Window window = 0;
    EXPECT_TRUE(StartAnswering(vizor, dialog, window)) << "no dialog";
    ASSERT_NE(window, 0u) << vizor.Process().StandardError();
    EXPECT_TRUE(Magnifies(pointer, window));
    c.Check(vizor);
    if (std::string(c.Name) == "a link to a good token") {
      EXPECT_EQ(FileText(elsewhere), linkedBefore) << "the file behind the link was written";
    }
    Close(vizor, window);
  }
}
