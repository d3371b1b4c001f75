// Vizor on a GNOME-on-Wayland desktop whose monitors are scaled: in mutter's logical layout
// (fractional scaling: XWayland in logical pixels, the streams in device pixels) at 2 and 1.5,
// and with two monitors of scales 1 and 2; in its physical layout at 2, with an XSETTINGS
// manager saying 2, as GNOME's daemon does. The pattern client draws at buffer scale 2, so that
// on a monitor at 2 every device pixel has a colour of its own; the picture is checked pixel
// by pixel against a frame of the monitor's stream, in device pixels.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/view_geometry.h"
#include "platform/base/mul_div.h"
#include "platform/x11/display.h"
#include "tests/ui/desktop.h"
#include "tests/ui/picture.h"
#include "tests/wayland/session_tools.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t ShadowReach = 40;  // mutter's shadows around window frames reach this far out

// One monitor: where the desktop has it (X units) and how many device pixels its stream has.
struct TScaledMonitor {
  TMonitor Desktop;
  int32_t DeviceWidth = 0;
  int32_t DeviceHeight = 0;
  // The desktop's (X) pixel that a device pixel of the monitor lies in.
  TPoint ToDesktop(int32_t dx, int32_t dy) const {
    return TPoint{Desktop.X + dx * Desktop.Width / DeviceWidth, Desktop.Y + dy * Desktop.Height / DeviceHeight};
  }
};

// The session's monitors (wayland_session.sh -m), set to these scales and laid side by side.
std::vector<TScaledMonitor> ApplyScales(const std::vector<double>& scales, std::string& layout) {
  std::vector<std::string> args;
  for (double scale : scales) args.push_back(std::to_string(scale));
  TChildProcess config(SessionFile("display_config.py"), args);
  if (config.WaitForExit(10s) != 0) throw std::runtime_error("display_config.py: " + config.StandardOutput() + config.StandardError());
  std::istringstream answer(config.StandardOutput());
  std::string ok;
  answer >> ok >> layout;
  std::istringstream sizes(std::getenv("WL_MONITORS") != nullptr ? std::getenv("WL_MONITORS") : "");
  std::vector<TScaledMonitor> monitors;
  std::string rect, size;
  while (answer >> rect && sizes >> size) {
    TScaledMonitor m;
    char sep = 0;
    std::istringstream(rect) >> m.Desktop.X >> sep >> m.Desktop.Y >> sep >> m.Desktop.Width >> sep >> m.Desktop.Height;
    std::istringstream(size) >> m.DeviceWidth >> sep >> m.DeviceHeight;
    monitors.push_back(m);
  }
  if (ok != "ok" || monitors.size() != scales.size()) throw std::runtime_error("display_config.py: " + config.StandardOutput());
  return monitors;
}

// The X screen's size now (XWayland follows the new configuration a moment later).
std::pair<int32_t, int32_t> RootSize() {
  Display* display = TXDisplay::Instance().Dpy();
  Window root = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(display, TXDisplay::Instance().Root(), &root, &x, &y, &width, &height, &border, &depth);
  return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

std::string ZoomText(int32_t factor) { return "1 : " + std::to_string(factor) + " "; }
std::string PositionText(TPoint at) { return std::to_string(at.X) + ";" + std::to_string(at.Y); }

TScreenRect FrameRect(Window window) {
  const TScreenRect client = ClientGeometry(window);
  const TFrameExtents frame = FrameExtents(window);
  return TScreenRect{client.X - frame.Left, client.Y - frame.Top, client.Width + frame.Left + frame.Right,
                     client.Height + frame.Top + frame.Bottom};
}

// Moves Vizor's frame to a corner of the monitor where neither it nor its shadow covers clear
// (X units): the stream shows Vizor's own window too.
void PlaceClearOf(Window window, const TScreenRect& clear, const TMonitor& monitor) {
  const TScreenRect frame = FrameRect(window);
  const int32_t right = monitor.X + monitor.Width - frame.Width, bottom = monitor.Y + monitor.Height - frame.Height;
  for (const TPoint corner : {TPoint{monitor.X, monitor.Y}, TPoint{right, monitor.Y}, TPoint{monitor.X, bottom},
                              TPoint{right, bottom}}) {
    const TScreenRect shadow{corner.X - ShadowReach, corner.Y - ShadowReach, frame.Width + 2 * ShadowReach,
                             frame.Height + 2 * ShadowReach};
    if (shadow.Intersects(clear)) continue;
    if (frame.X != corner.X || frame.Y != corner.Y) MoveFrameTo(window, corner.X, corner.Y);
    return;
  }
  throw std::logic_error("no corner of the monitor is clear of the area");
}

// Vizor's window as the test sees it: its client size, where the picture lies, the tool
// buttons; at a resolution other than 96 pixels per inch all of it scaled.
struct TVizorLayout {
  int32_t Ppi = 96;
  int32_t Scaled(int32_t n) const { return MulDiv(n, Ppi, 96); }
  int32_t Width() const { return Scaled(265); }
  int32_t Height() const { return Scaled(231); }
  int32_t ClipBottom() const { return Height() - Scaled(19); }  // the status bar's top
  int32_t PictureTop() const { return Scaled(25); }
};

// Clicks (x, y) of the client area, in X units, until Vizor shows text; false when it never does.
bool ClickUntilShown(TRemotePointer& pointer, Window window, int32_t x, int32_t y, const std::string& text) {
  return WaitFor(
      [&] {
        const TScreenRect client = ClientGeometry(window);
        pointer.Move(client.X + x, client.Y + y + 1);
        pointer.Move(client.X + x, client.Y + y);
        std::this_thread::sleep_for(50ms);
        pointer.Press();
        pointer.Release();
        return WaitUntil([&] { return ShowsText(window, text); }, 1000ms);
      },
      8000ms);
}

// By clicks on the tool buttons, each waited for in the zoom text; at another resolution (whose
// text this test cannot draw to compare) by keys, the picture then telling the zoom.
void SetZoom(TRemotePointer& pointer, Window window, const TVizorLayout& layout, int32_t factor) {
  if (layout.Ppi != 96) {
    WaitFor(
        [&] {
          const TScreenRect client = ClientGeometry(window);
          pointer.Click(client.X + layout.Scaled(150), client.Y + layout.Scaled(12));  // the panel, clear of buttons
          return WaitUntil([&] { return ActiveWindow() == window; }, 1000ms);
        },
        8000ms);
    TypeKey(XK_1);
    for (int32_t n = 1; n < factor; ++n) TypeKey(XK_plus);
    return;
  }
  const int32_t middle = layout.Scaled(12);
  for (int32_t n = 1; n <= factor; ++n) {
    const int32_t button = n == 1 ? layout.Scaled(38) : layout.Scaled(14);  // original size, zoom in
    if (!ClickUntilShown(pointer, window, button, middle, ZoomText(n))) {
      throw std::runtime_error("Vizor does not show " + ZoomText(n));
    }
  }
}

// Every picture pixel against the device pixel of the frame it must show: source in the
// frame's pixels, nearest sampling.
::testing::AssertionResult PictureShowsFrame(const TPixels& client, const TVizorLayout& layout, const TArea& source,
                                             const TPixels& frame) {
  TPictureSetting setting;
  setting.Source = source;
  setting.ClipRight = layout.Width();
  setting.ClipBottom = layout.ClipBottom();
  setting.PictureTop = layout.PictureTop();
  if (client.Width < layout.Width() || client.Height < layout.ClipBottom()) {
    return ::testing::AssertionFailure() << "read " << client.Width << " x " << client.Height;
  }
  int64_t wrong = 0;
  std::ostringstream first;
  for (int32_t y = layout.PictureTop(); y < layout.ClipBottom(); ++y) {
    for (int32_t x = 0; x < layout.Width(); ++x) {
      const TPoint from = SourcePixelAt(setting, x, y);
      const uint32_t want = frame.At(from.X, from.Y);
      if (client.At(x, y) == want) continue;
      if (++wrong <= 5) {
        first << "\n  (" << x << ", " << y << ") shows 0x" << std::hex << client.At(x, y) << ", not 0x" << want
              << std::dec << " (device " << from.X << ", " << from.Y << ")";
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  // How much of the source the picture holds at all: its device pixels whose colour shows
  // anywhere in the picture (exact where each has a colour of its own).
  std::set<uint32_t> shown;
  for (int32_t y = layout.PictureTop(); y < layout.ClipBottom(); ++y)
    for (int32_t x = 0; x < layout.Width(); ++x) shown.insert(client.At(x, y));
  int64_t found = 0;
  for (int32_t y = source.Y; y < source.Y + source.Height; ++y)
    for (int32_t x = source.X; x < source.X + source.Width; ++x) found += shown.count(frame.At(x, y)) > 0;
  return ::testing::AssertionFailure() << wrong << " picture pixels differ from device pixels (" << source.X << ", "
                                       << source.Y << ", " << source.Width << ", " << source.Height << "); "
                                       << found << " of its " << int64_t{source.Width} * source.Height
                                       << " device pixels show"
                                       << first.str();
}

// xsettingsd saying what GNOME's daemon says at scale 2: the X clients scale themselves.
class TXSettings {
 public:
  TXSettings() {
    const std::string path = OutputPath("xsettingsd.conf");
    std::ofstream(path) << "Gdk/WindowScalingFactor 2\nXft/DPI 196608\nGdk/UnscaledDPI 98304\n";
    FProcess = std::make_unique<TChildProcess>("/usr/bin/xsettingsd", std::vector<std::string>{"-c", path});
    const Atom selection = TXDisplay::Instance().InternAtom("_XSETTINGS_S0");
    const Atom settings = TXDisplay::Instance().InternAtom("_XSETTINGS_SETTINGS");
    // Published, not only owned: a Vizor started in between would start at 96.
    const bool published = WaitUntil(
        [&] {
          Display* display = TXDisplay::Instance().Dpy();
          const Window owner = XGetSelectionOwner(display, selection);
          if (owner == None) return false;
          Atom type = None;
          int format = 0;
          unsigned long count = 0, after = 0;
          unsigned char* data = nullptr;
          XGetWindowProperty(display, owner, settings, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                             &data);
          if (data != nullptr) XFree(data);
          return type != None;
        },
        5000ms);
    if (!published) throw std::runtime_error("xsettingsd published nothing: " + FProcess->StandardError());
  }

 private:
  std::unique_ptr<TChildProcess> FProcess;
};

// One scaled desktop per suite: the scales set, the pattern on every monitor, the pointer, a
// stream of every monitor of our own, then Vizor.
class TScaledDesktop : public ::testing::Test {
 protected:
  static void SetUpDesktop(const std::vector<double>& scales, bool expectLogical, int32_t ppi = 96) {
    std::string layout;
    GMonitors = ApplyScales(scales, layout);
    ASSERT_EQ(layout, expectLogical ? "logical" : "physical") << "mutter's layout mode";
    int32_t width = 0, height = 0;
    for (const TScaledMonitor& m : GMonitors) {
      width = std::max(width, m.Desktop.X + m.Desktop.Width);
      height = std::max(height, m.Desktop.Y + m.Desktop.Height);
    }
    ASSERT_TRUE(WaitUntil([&] { return RootSize() == std::make_pair(width, height); }, 5000ms))
        << "the X screen is " << RootSize().first << " x " << RootSize().second << ", not " << width << " x " << height;
    if (ppi != 96) GSettings = new TXSettings();
    GLayout.Ppi = ppi;
    // Each at its output's scale (mutter says 2 for 1.5): on a monitor at 1, a pattern drawn at
    // 2 would be filtered down.
    for (size_t i = 0; i < GMonitors.size(); ++i) {
      GPatterns.push_back(new TPatternClient(
          TPatternClient::TOptions{.Colour = std::nullopt, .Output = static_cast<int>(i), .BufferScale = 0}));
    }
    GPointer = new TRemotePointer();
    GPointer->Move(GMonitors[0].Desktop.Width / 2, GMonitors[0].Desktop.Height / 2);
    GVizor = new TChildProcess(SessionFile("vizor"), {});
    GWindow = VizorWindowOf(GVizor->Pid(), [] { return GVizor->Running(); });
  }
  static void TearDownTestSuite() {
    delete GVizor;
    GVizor = nullptr;
    delete GPointer;
    GPointer = nullptr;
    for (TPatternClient* pattern : GPatterns) delete pattern;
    GPatterns.clear();
    delete GSettings;
    GSettings = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(GWindow, 0u) << "Vizor's window did not come up: " << GVizor->StandardError();
    ASSERT_TRUE(GVizor->Running());
  }

  // The frame of monitor index's own stream (the pointer's helper records each, cursor hidden)
  // once it is device-sized and settled: two frames in a row the same (mutter animates a new
  // window into place, slightly scaled and filtered).
  static TPixels MonitorFrame(size_t index) {
    std::unique_ptr<TFrameGrab> grab = TFrameGrab::OfNode(GPointer->MonitorNode(static_cast<int>(index)));
    TPixels frame, previous;
    const TScaledMonitor& m = GMonitors[index];
    WaitFor(
        [&] {
          const int frames = grab->Frames();
          for (TPatternClient* pattern : GPatterns) pattern->Repaint();
          grab->WaitForFrames(frames + 1, 1000ms);
          previous = std::move(frame);
          frame = grab->Frame();
          return frame.Width == m.DeviceWidth && frame.Height == m.DeviceHeight && frame.Data == previous.Data;
        },
        8000ms);
    return frame;
  }

  // The pointer on device pixel (dx, dy) of monitor index at the zoom: Vizor's picture is the
  // monitor's device pixels around it, its position text the desktop's pixel there, its colour
  // the device pixel's at the probe point.
  // With point, the pointer moved there first; without, the view held on (dx, dy).
  static void ExpectDevicePixels(size_t index, int32_t dx, int32_t dy, int32_t zoom, bool point = true) {
    SCOPED_TRACE("monitor " + std::to_string(index) + ", device pixel " + std::to_string(dx) + ", " +
                 std::to_string(dy) + ", zoom " + std::to_string(zoom));
    const TScaledMonitor& m = GMonitors[index];
    const TArea source = SourceArea(dx, dy, GLayout.Width(), GLayout.ClipBottom(), zoom, m.DeviceWidth, m.DeviceHeight,
                                    GLayout.PictureTop());
    const TPoint from = m.ToDesktop(source.X, source.Y);
    const TPoint to = m.ToDesktop(source.X + source.Width - 1, source.Y + source.Height - 1);
    PlaceClearOf(GWindow, TScreenRect{from.X, from.Y, to.X - from.X + 1, to.Y - from.Y + 1}, m.Desktop);
    if (point) GPointer->MoveInStream(static_cast<int>(index), dx, dy);
    // Taken with Vizor where it now is: around a window mutter's shadow darkens the pattern.
    const TPixels frame = MonitorFrame(index);
    ASSERT_EQ(frame.Width, m.DeviceWidth) << "no device-sized frame of the monitor";
    const auto client = [] { return ReadPixels(GWindow, 0, 0, GLayout.Width(), GLayout.Height()); };
    EXPECT_TRUE(WaitUntil([&] { return PictureShowsFrame(client(), GLayout, source, frame); }, 5000ms))
        << PictureShowsFrame(client(), GLayout, source, frame).message();
    if (GLayout.Ppi != 96) return;  // texts drawn here at 96 only
    EXPECT_TRUE(WaitUntil([&] { return ShowsText(GWindow, PositionText(m.ToDesktop(dx, dy))); }))
        << "the position text " << PositionText(m.ToDesktop(dx, dy));
    TPictureSetting setting;
    setting.Source = source;
    setting.ClipRight = GLayout.Width();
    setting.ClipBottom = GLayout.ClipBottom();
    setting.PictureTop = GLayout.PictureTop();
    const TPoint probe = ProbePoint(GLayout.Width(), GLayout.ClipBottom());
    const TPoint probed = SourcePixelAt(setting, probe.X, probe.Y);
    const std::string colourText = ExpectedColourText(frame.At(probed.X, probed.Y));
    EXPECT_TRUE(WaitUntil([&] { return ShowsText(GWindow, colourText); })) << "the colour text " << colourText;
  }

  // Zoom 1, 2, 4 and 20 on one monitor: in the middle at an odd device pixel (one no desktop
  // pixel starts at when the scale is 2), and against the monitor's far corner and near edge.
  static void CheckEveryZoom(size_t index) {
    const int32_t w = GMonitors[index].DeviceWidth, h = GMonitors[index].DeviceHeight;
    struct TCase {
      int32_t Zoom, X, Y;
    };
    const TCase cases[] = {{1, w / 2 + 1, h / 2 + 1}, {1, w - 1, h - 1}, {2, w / 3 + 1, h / 3}, {2, 0, h / 2 + 1},
                           {4, w / 2 + 3, h / 4 + 1}, {20, w / 2 + 1, h / 2 + 1}, {20, w - 2, 1}};
    int32_t zoom = 0;
    for (const TCase& c : cases) {
      if (c.Zoom != zoom) SetZoom(*GPointer, GWindow, GLayout, c.Zoom);
      zoom = c.Zoom;
      ExpectDevicePixels(index, c.X, c.Y, c.Zoom);
    }
    SetZoom(*GPointer, GWindow, GLayout, 2);
  }

  static std::vector<TScaledMonitor> GMonitors;
  static std::vector<TPatternClient*> GPatterns;
  static TRemotePointer* GPointer;
  static TChildProcess* GVizor;
  static TXSettings* GSettings;
  static Window GWindow;
  static TVizorLayout GLayout;
};

std::vector<TScaledMonitor> TScaledDesktop::GMonitors;
std::vector<TPatternClient*> TScaledDesktop::GPatterns;
TRemotePointer* TScaledDesktop::GPointer = nullptr;
TChildProcess* TScaledDesktop::GVizor = nullptr;
TXSettings* TScaledDesktop::GSettings = nullptr;
Window TScaledDesktop::GWindow = 0;
TVizorLayout TScaledDesktop::GLayout;

// The pattern at buffer scale 2 gives each device pixel of a monitor at 2 its own colour: a
// picture that skipped or doubled one could not match the frame.
void ExpectDistinct(const TPixels& frame, const TArea& area) {
  std::set<uint32_t> colours;
  for (int32_t y = area.Y; y < area.Y + area.Height; ++y)
    for (int32_t x = area.X; x < area.X + area.Width; ++x) colours.insert(frame.At(x, y));
  EXPECT_EQ(colours.size(), size_t(area.Width) * size_t(area.Height)) << "device pixels of one colour in the frame";
}

// Monitor 2560 x 2048 at scale 2, logical layout: the X screen is 1280 x 1024.
class VizorScaledLogical2 : public TScaledDesktop {
 protected:
  static void SetUpTestSuite() { SetUpDesktop({2.0}, true); }
};

TEST_F(VizorScaledLogical2, EveryDevicePixelOfTheSourceAreaShowsAtEveryZoom) {
  EXPECT_EQ(ClientGeometry(GWindow).Width, 265) << "nothing here says the X clients scale themselves";
  ExpectDistinct(MonitorFrame(0), TArea{1279, 1023, 265, 187});
  CheckEveryZoom(0);
}

// Held, the arrows step through the device pixels, each one in turn at the picture's middle;
// the position text moves by a desktop pixel every other step.
TEST_F(VizorScaledLogical2, ArrowsMoveTheHeldViewByADevicePixel) {
  SetZoom(*GPointer, GWindow, GLayout, 4);
  ASSERT_TRUE(WaitFor(
      [] {
        const TScreenRect client = ClientGeometry(GWindow);
        GPointer->Click(client.X + 150, client.Y + 12);  // the tool panel, clear of its buttons
        return WaitUntil([] { return ActiveWindow() == GWindow; }, 1000ms);
      },
      8000ms))
      << "the click did not focus Vizor";
  ExpectDevicePixels(0, 1001, 801, 4);
  TypeKey(XK_Right);
  ExpectDevicePixels(0, 1002, 801, 4, false);
  TypeKey(XK_Right);
  TypeKey(XK_Up);
  ExpectDevicePixels(0, 1003, 800, 4, false);
  TypeKey(XK_Escape);
  SetZoom(*GPointer, GWindow, GLayout, 2);
}

// Monitor 2880 x 1920 at scale 1.5: the X screen is 1920 x 1280, three device pixels to two.
class VizorScaledLogical15 : public TScaledDesktop {
 protected:
  static void SetUpTestSuite() { SetUpDesktop({1.5}, true); }
};

TEST_F(VizorScaledLogical15, EveryDevicePixelOfTheSourceAreaShowsAtEveryZoom) { CheckEveryZoom(0); }

// 1280 x 1024 at scale 1 and 2560 x 2048 at scale 2 right of it: each magnified in its own
// device pixels, the positions in the desktop's.
class VizorScaledTwoMonitors : public TScaledDesktop {
 protected:
  static void SetUpTestSuite() { SetUpDesktop({1.0, 2.0}, true); }
};

TEST_F(VizorScaledTwoMonitors, EachMonitorShowsInItsOwnDevicePixels) {
  ASSERT_EQ(GMonitors.size(), 2u);
  EXPECT_EQ(GMonitors[1].Desktop.X, 1280);
  SetZoom(*GPointer, GWindow, GLayout, 1);
  ExpectDevicePixels(0, 640, 511, 1);
  ExpectDevicePixels(1, 1281, 1023, 1);
  SetZoom(*GPointer, GWindow, GLayout, 4);
  // Against the outer edges: a source area reaching onto the other monitor would show that
  // one's pixels at this one's density.
  ExpectDevicePixels(1, 2500, 2047, 4);
  ExpectDevicePixels(0, 5, 0, 4);
  SetZoom(*GPointer, GWindow, GLayout, 2);
}

// Monitor 2560 x 2048 at scale 2 in mutter's default (physical) layout, where the X screen has
// the device pixels, with XSETTINGS saying 2: Vizor's window twice as large, its picture exact.
class VizorScaledPhysical2 : public TScaledDesktop {
 protected:
  static void SetUpTestSuite() { SetUpDesktop({2.0}, false, 192); }
};

TEST_F(VizorScaledPhysical2, TheFormIsTwiceAsLargeAndThePictureExact) {
  EXPECT_TRUE(WaitUntil([] {
    const TScreenRect client = ClientGeometry(GWindow);
    return client.Width == 530 && client.Height == 462;
  })) << ClientGeometry(GWindow).Width << " x " << ClientGeometry(GWindow).Height;
  ExpectDistinct(MonitorFrame(0), TArea{1279, 1023, 265, 206});
  for (const int32_t zoom : {1, 2, 20}) {
    SetZoom(*GPointer, GWindow, GLayout, zoom);
    ExpectDevicePixels(0, 1281, 1025, zoom);
  }
}

}  // namespace

// kwin's output of 1280 x 1024 logical pixels at scale 2 (wayland_session.sh --desktop kde
// --scale 2), X clients in its device pixels and Xft.dpi 192 in the X resources, as KDE's display
// settings have it when X applications scale themselves. The stream is the pattern window's,
// drawn at the output's scale; kwin 5.27 casts it in logical pixels, each filtered from 2 x 2 of
// the window's: the picture is checked against a frame of that stream, not the pattern.
class VizorOnKdeScaled2 : public ::testing::Test {
 protected:
  static constexpr int32_t Scale = 2;
  static void SetUpTestSuite() {
    if (!OnKde()) return;
    GPattern = new TPatternClient(TPatternClient::TOptions{.Colour = std::nullopt, .Output = 0, .BufferScale = 0});
    GPointer = new TRemotePointer();
    const std::string resources = OutputPath("xresources");
    std::ofstream(resources) << "Xft.dpi: 192\n";
    TChildProcess xrdb("/usr/bin/xrdb", {"-nocpp", "-merge", resources});
    if (xrdb.WaitForExit(10s) != 0) throw std::runtime_error("xrdb: " + xrdb.StandardError());
    GLayout.Ppi = 192;
    GVizor = new TChildProcess(SessionFile("vizor"), {});
    GWindow = VizorWindowOf(GVizor->Pid(), [] { return GVizor->Running(); });
  }
  static void TearDownTestSuite() {
    delete GVizor;
    GVizor = nullptr;
    delete GPointer;
    GPointer = nullptr;
    delete GPattern;
    GPattern = nullptr;
  }
  void SetUp() override {
    if (!OnKde()) GTEST_SKIP() << "a KDE session's (wayland_session.sh --desktop kde --scale 2)";
  }

  // By keys once a click (kwin's pointer goes by logical pixels) has focused Vizor.
  static void SetZoom(int32_t factor) {
    WaitFor(
        [&] {
          const TScreenRect client = ClientGeometry(GWindow);
          GPointer->Click((client.X + GLayout.Scaled(150)) / Scale, (client.Y + GLayout.Scaled(12)) / Scale);
          return WaitUntil([&] { return ActiveWindow() == GWindow; }, 1000ms);
        },
        8000ms);
    TypeKey(XK_1);
    for (int32_t n = 1; n < factor; ++n) TypeKey(XK_plus);
  }

  static TPatternClient* GPattern;
  static TRemotePointer* GPointer;
  static TChildProcess* GVizor;
  static Window GWindow;
  static TVizorLayout GLayout;
};

TPatternClient* VizorOnKdeScaled2::GPattern = nullptr;
TRemotePointer* VizorOnKdeScaled2::GPointer = nullptr;
TChildProcess* VizorOnKdeScaled2::GVizor = nullptr;
Window VizorOnKdeScaled2::GWindow = 0;
TVizorLayout VizorOnKdeScaled2::GLayout;

TEST_F(VizorOnKdeScaled2, TheFormIsTwiceAsLargeAndThePictureExact) {
  // The pattern window's buffer, drawn at the output's scale: the output's device pixels.
  const int32_t width = GPattern->Shown().Width, height = GPattern->Shown().Height;
  ASSERT_EQ(RootSize(), std::make_pair(width, height)) << "the X screen is not in the output's device pixels";
  EXPECT_TRUE(WaitUntil([] {
    const TScreenRect client = ClientGeometry(GWindow);
    return client.Width == 530 && client.Height == 462;
  })) << ClientGeometry(GWindow).Width << " x " << ClientGeometry(GWindow).Height;
  // A frame of the same cast Vizor gets, once two in a row agree. The stream's pixels are the
  // finest Vizor has: its zoom counts them, as it counts device pixels where the stream has them.
  std::unique_ptr<TFrameGrab> grab = TFrameGrab::ThroughPortal();
  TPixels frame, previous;
  WaitFor(
      [&] {
        const int frames = grab->Frames();
        GPattern->Repaint();
        grab->WaitForFrames(frames + 1, 1000ms);
        previous = std::move(frame);
        frame = grab->Frame();
        return frame.Width > 0 && frame.Data == previous.Data;
      },
      8000ms);
  ASSERT_GT(frame.Width, 0) << "no frame of the pattern window's stream: " << grab->Log();
  // An odd stream pixel in the middle; the pointer goes by kwin's logical pixels.
  const int32_t sx = frame.Width / 2 + 1, sy = frame.Height / 2 + 1;
  for (const int32_t zoom : {1, 2, 20}) {
    SCOPED_TRACE("zoom " + std::to_string(zoom));
    SetZoom(zoom);
    GPointer->Move(sx * width / Scale / frame.Width, sy * height / Scale / frame.Height);
    const TArea source = SourceArea(sx, sy, GLayout.Width(), GLayout.ClipBottom(), zoom, frame.Width, frame.Height,
                                    GLayout.PictureTop());
    const auto client = [] { return ReadPixels(GWindow, 0, 0, GLayout.Width(), GLayout.Height()); };
    EXPECT_TRUE(WaitUntil([&] { return PictureShowsFrame(client(), GLayout, source, frame); }, 5000ms))
        << PictureShowsFrame(client(), GLayout, source, frame).message() << "\n  the stream is " << frame.Width
        << " x " << frame.Height;
  }
}
