// The real binary on the test's own Xvfb (1600 x 1200) with openbox, the desktop's resolution published as
// desktops publish it: by a real XSETTINGS manager (xsettingsd) or by Xft.dpi in the
// resources (xrdb), at 96, 144 and 192 pixels per inch; by a manager of the test's own with
// values that are malformed or absurd; and changed while Vizor runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/view_geometry.h"
#include "platform/base/mul_div.h"
#include "platform/x11/display.h"
#include "platform/x11/image.h"
#include "tests/support/child.h"
#include "tests/support/xvfb.h"
#include "tests/ui/child_process.h"
#include "tests/ui/desktop.h"
#include "tests/ui/picture.h"
#include "ui/res/zoom_in_2x.xpm"

namespace {

using namespace std::chrono_literals;

// A screen large enough that the picture's source area at zoom 1 lies clear of a window made
// twice as large, with openbox to frame, place and resize it.
const auto* const GDesktop = ::testing::AddGlobalTestEnvironment(
    new TXvfbEnvironment({.Width = 1600, .Height = 1200, .ExtraArgs = {}, .WindowManager = true}));

// Where the pointer rests: the source area around it never covers the window at the top left.
constexpr int32_t PointerX = 1300, PointerY = 950;

Atom SettingsSelection() { return TXDisplay::Instance().InternAtom("_XSETTINGS_S0"); }

// The manager has taken the selection and published its settings on its window.
bool SettingsPublished() {
  Display* display = TXDisplay::Instance().Dpy();
  const Window owner = XGetSelectionOwner(display, SettingsSelection());
  if (owner == None) return false;
  TXErrorTrap trap;  // the owner's window may be gone by now
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool read = XGetWindowProperty(display, owner, TXDisplay::Instance().InternAtom("_XSETTINGS_SETTINGS"), 0, 1,
                                       False, AnyPropertyType, &type, &format, &count, &after, &data) == Success;
  if (data != nullptr) XFree(data);
  return read && !trap.Failed(false) && type != None;
}

// xsettingsd with the settings GNOME's daemon publishes at this resolution.
class TXSettingsDaemon {
 public:
  // Its file is its own: the suite's other tests and other checkouts' runs start daemons of
  // their own at the same time, and one that rewrote a shared file between our writing it and
  // xsettingsd's reading it would start this Vizor at their resolution.
  explicit TXSettingsDaemon(int32_t ppi) : FPath(OwnFile()) {
    Write(ppi);
    FChild = std::make_unique<TChild>(std::vector<std::string>{"xsettingsd", "-c", FPath},
                                      TXvfbEnvironment::Server().DisplayName());
    // Vizor started before the settings are out would start at 96 and only then follow them.
    if (!WaitUntil(SettingsPublished, 5000ms)) {
      std::remove(FPath.c_str());
      throw std::runtime_error("xsettingsd published no settings: " + FChild->Err());
    }
  }
  // A new resolution, read again at SIGHUP as the desktop's daemon would change it.
  void Change(int32_t ppi) {
    Write(ppi);
    kill(FChild->Pid(), SIGHUP);
  }
  ~TXSettingsDaemon() {
    FChild.reset();
    std::remove(FPath.c_str());
    WaitUntil([] { return XGetSelectionOwner(TXDisplay::Instance().Dpy(), SettingsSelection()) == None; }, 3000ms);
  }

 private:
  static std::string OwnFile() {
    std::string path = ::testing::TempDir() + "vizor-xsettingsd-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp: " + std::string(std::strerror(errno)));
    close(fd);
    return path;
  }
  void Write(int32_t ppi) {
    const int32_t scale = std::max(1, ppi / 96);
    std::ofstream(FPath) << "Net/ThemeName \"Adwaita\"\nGdk/WindowScalingFactor " << scale << "\nXft/DPI "
                         << ppi * 1024 << "\nGdk/UnscaledDPI " << ppi * 1024 / scale << "\n";
  }
  std::string FPath;
  std::unique_ptr<TChild> FChild;
};

// Xft.dpi in RESOURCE_MANAGER, by xrdb; removed again at the end.
class TResources {
 public:
  explicit TResources(const std::string& text) { Xrdb({"xrdb", "-merge"}, text); }
  ~TResources() { Xrdb({"xrdb", "-remove"}, ""); }

 private:
  static void Xrdb(const std::vector<std::string>& args, const std::string& input) {
    TChild xrdb(args, TXvfbEnvironment::Server().DisplayName(), input);
    if (!xrdb.Wait() || xrdb.ExitCode() != 0) throw std::runtime_error("xrdb failed: " + xrdb.Err());
  }
};

// A settings manager of the test's own, whose value is whatever bytes the test sets.
class TOwnManager {
 public:
  TOwnManager() {
    Display* d = TXDisplay::Instance().Dpy();
    FWindow = XCreateSimpleWindow(d, TXDisplay::Instance().Root(), -10, -10, 1, 1, 0, 0, 0);
    Set({});
    XSetSelectionOwner(d, SettingsSelection(), FWindow, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = TXDisplay::Instance().Root();
    e.xclient.message_type = TXDisplay::Instance().InternAtom("MANAGER");
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = static_cast<long>(SettingsSelection());
    e.xclient.data.l[2] = static_cast<long>(FWindow);
    XSendEvent(d, TXDisplay::Instance().Root(), False, StructureNotifyMask, &e);
    XSync(d, False);
  }
  ~TOwnManager() {
    XDestroyWindow(TXDisplay::Instance().Dpy(), FWindow);
    XSync(TXDisplay::Instance().Dpy(), False);
  }
  void Set(const std::vector<uint8_t>& bytes) {
    const Atom settings = TXDisplay::Instance().InternAtom("_XSETTINGS_SETTINGS");
    XChangeProperty(TXDisplay::Instance().Dpy(), FWindow, settings, settings, 8, PropModeReplace, bytes.data(),
                    static_cast<int>(bytes.size()));
    XSync(TXDisplay::Instance().Dpy(), False);
  }

 private:
  Window FWindow = 0;
};

// LSB-first settings: each (name, integer).
std::vector<uint8_t> Settings(const std::vector<std::pair<std::string, int32_t>>& values, uint32_t claimed) {
  std::vector<uint8_t> b = {0, 0, 0, 0, 1, 0, 0, 0};
  auto card32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  card32(claimed);
  for (const auto& [name, value] : values) {
    b.insert(b.end(), {0, 0, static_cast<uint8_t>(name.size()), 0});
    b.insert(b.end(), name.begin(), name.end());
    while (b.size() % 4 != 0) b.push_back(0);
    card32(1);
    card32(static_cast<uint32_t>(value));
  }
  return b;
}

Window MainWindowOf(TChildProcess& child) {
  return VizorWindowOf(child.Pid(), [&] { return child.Running(); });
}

bool HasSize(Window window, int32_t width, int32_t height) {
  const TScreenRect r = ClientGeometry(window);
  return r.Width == width && r.Height == height;
}

// Rows of the area that hold text-coloured ink: the text's height as drawn.
int32_t InkRows(const TPixels& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int32_t top = -1, bottom = -1;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const uint32_t c = p.At(x, y);
      if ((c & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && ((c >> 16) & 0xFF) < 0x60) {
        if (top < 0) top = y;
        bottom = y;
      }
    }
  }
  return top < 0 ? 0 : bottom - top + 1;
}

struct TCase {
  const char* Source;  // "xsettings" or "xrdb"
  int32_t Ppi;
};

// One Vizor at one resolution: its size, its text, its pictures, the handlers' numbers and
// the picture pixel for pixel at zoom 2, 1 and 20.
void CheckVizorAt(const TCase& c, int32_t& textHeightAt96) {
  SCOPED_TRACE(std::string(c.Source) + " at " + std::to_string(c.Ppi));
  std::unique_ptr<TXSettingsDaemon> daemon;
  std::unique_ptr<TResources> resources;
  if (std::string(c.Source) == "xsettings") daemon = std::make_unique<TXSettingsDaemon>(c.Ppi);
  else resources = std::make_unique<TResources>("Xft.dpi: " + std::to_string(c.Ppi) + "\n");
  auto scaled = [&c](int32_t n) { return MulDiv(n, c.Ppi, 96); };
  TXDisplay& x = TXDisplay::Instance();

  TChildProcess vizor(VIZOR_BINARY, {});
  const Window window = MainWindowOf(vizor);
  ASSERT_NE(window, 0u) << vizor.StandardError();
  const int32_t width = scaled(265), height = scaled(231);
  ASSERT_TRUE(WaitUntil([&] { return HasSize(window, width, height); }))
      << ClientGeometry(window).Width << " x " << ClientGeometry(window).Height;
  MoveFrameTo(window, 0, 0);
  MovePointer(PointerX, PointerY);
  const int32_t statusTop = height - scaled(19);

  // The crosshair button ends as far short of the right end as the first begins from the left.
  const int32_t buttonTop = scaled(2), buttonHeight = scaled(20), inset = scaled(27);
  const int32_t middle = buttonTop + buttonHeight / 2;
  auto buttonInPlace = [&](const TPixels& p) {
    return p.At(width - inset, middle) == ColorToRGB(clBtnHighlight) &&
           p.At(width - inset - 1, middle) == ColorToRGB(clBtnFace);
  };
  // Everything drawn: the status text and the buttons.
  EXPECT_TRUE(WaitUntil([&] {
    const TPixels p = ReadPixels(window, 0, 0, width, height);
    return InkRows(p, 0, statusTop, scaled(35), height) > 0 && buttonInPlace(p);
  })) << "the crosshair button is not at the panel's right end";
  const TPixels start = ReadPixels(window, 0, 0, width, height);

  // The status bar's text, in proportion.
  const int32_t textHeight = InkRows(start, 0, statusTop, scaled(35), height);
  if (c.Ppi == 96) textHeightAt96 = textHeight;
  if (textHeightAt96 > 0) {
    EXPECT_NEAR(textHeight, MulDiv(textHeightAt96, c.Ppi, 96), 1) << "the status text is " << textHeight << " tall";
  }


  // At twice the layout's resolution the zoom-in button shows the picture drawn at 2x.
  if (c.Ppi == 192) {
    int32_t w = 0, h = 0;
    std::vector<uint32_t> art;
    ASSERT_EQ(DecodeXpm(zoom_in_2x_xpm, w, h, art), TXpmResult::xrOk);
    const uint32_t key = art[static_cast<size_t>((h - 1) * w)] & 0xFFFFFF;
    const int32_t frame = w / 4, left = scaled(2) + (scaled(25) - frame) / 2, top = buttonTop + (buttonHeight - h) / 2;
    auto wrong = [&] {
      const TPixels shown = ReadPixels(window, 0, 0, width, height);
      int32_t count = 0;
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t xx = 0; xx < frame; ++xx) {
          const uint32_t a = art[static_cast<size_t>(y * w + xx)] & 0xFFFFFF;
          const uint32_t want = a == key ? ColorToRGB(clBtnFace)
                                         : ((a & 0xFF) << 16 | (a & 0xFF00) | (a >> 16));  // RGB to 0x00BBGGRR
          if (shown.At(left + xx, top + y) != want) ++count;
        }
      }
      return count;
    };
    EXPECT_TRUE(WaitUntil([&] { return wrong() == 0; }))
        << wrong() << " pixels of the zoom-in button are not the 2x picture";
  }

  // The picture, pixel for pixel, where it begins at this resolution.
  SetBackgroundPattern(x.Root(), x.ScreenWidth(), x.ScreenHeight(), CoordinateColour);
  TPictureSetting setting;
  setting.ClipRight = width;
  setting.ClipBottom = statusTop;
  setting.ScreenWidth = x.ScreenWidth();
  setting.ScreenHeight = x.ScreenHeight();
  setting.PictureTop = scaled(25);
  setting.CrosshairArm = scaled(5);
  auto pictureAt = [&](int32_t zoom, bool crosshair) {
    SCOPED_TRACE("zoom " + std::to_string(zoom) + (crosshair ? " with the crosshair" : ""));
    setting.Source = SourceArea(PointerX, PointerY, width, statusTop, zoom, x.ScreenWidth(), x.ScreenHeight(), setting.PictureTop);
    setting.Crosshair = crosshair;
    EXPECT_TRUE(WaitUntil([&] { return PictureIsRight(ReadPixels(window, 0, 0, width, height), setting); }))
        << PictureIsRight(ReadPixels(window, 0, 0, width, height), setting).message();
  };
  pictureAt(2, false);
  Activate(window);
  WaitUntil([&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.Dpy(), &focus, &revert);
    return focus == window;
  });
  TypeKey(XK_1);
  pictureAt(1, false);
  for (int i = 0; i < 19; ++i) TypeKey(XK_plus);
  pictureAt(20, false);
  TypeKey(XK_c);
  pictureAt(20, true);

  // Wider by the window manager: the crosshair button, latched now (its edge sunken), follows
  // the right end.
  ResizeClientTo(window, width + 100, height);
  EXPECT_TRUE(WaitUntil([&] {
    const TPixels edge = ReadPixels(window, width + 100 - inset - 1, middle, 2, 1);
    return edge.At(0, 0) == ColorToRGB(clBtnFace) && edge.At(1, 0) == ColorToRGB(cl3DDkShadow);
  })) << "the crosshair button after a resize";
  RequestClose(window);
  EXPECT_EQ(vizor.WaitForExit(5000ms), std::optional(0));
  EXPECT_EQ(vizor.StandardError(), "");
}

TEST(ScaleSessionTest, VizorAtTheDesktopsResolution) {
  int32_t textHeightAt96 = 0;
  for (const TCase& c : {TCase{"xsettings", 96}, TCase{"xsettings", 144}, TCase{"xsettings", 192},
                         TCase{"xrdb", 96}, TCase{"xrdb", 144}, TCase{"xrdb", 192}}) {
    CheckVizorAt(c, textHeightAt96);
  }
}

// What a manager or the resources say that cannot be so is ignored: Vizor comes up at 96 and
// runs. A good value from the same manager afterwards is followed at once.
TEST(ScaleSessionTest, MalformedValuesAreIgnoredAndChangesFollowed) {
  TOwnManager manager;
  TResources resources("Xft.dpi: 10000\n");
  const std::vector<uint8_t> good = Settings({{"Gdk/WindowScalingFactor", 2}, {"Xft/DPI", 192 * 1024}}, 2);
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
  struct TRow {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  const TRow rows[] = {
      {"a truncated value", truncated},
      {"more settings claimed than it holds", Settings({{"Xft/DPI", 192 * 1024}}, 1000)},
      {"scale 0 and 0 dpi", Settings({{"Gdk/WindowScalingFactor", 0}, {"Xft/DPI", 0}}, 2)},
      {"a negative scale and dpi", Settings({{"Gdk/WindowScalingFactor", -2}, {"Xft/DPI", -192 * 1024}}, 2)},
      {"10000 dpi", Settings({{"Xft/DPI", 10000 * 1024}}, 1)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    manager.Set(row.Bytes);
    TChildProcess vizor(VIZOR_BINARY, {});
    const Window window = MainWindowOf(vizor);
    ASSERT_NE(window, 0u) << vizor.StandardError();
    EXPECT_TRUE(WaitUntil([&] { return HasSize(window, 265, 231); }));
    manager.Set(good);
    EXPECT_TRUE(WaitUntil([&] { return HasSize(window, 530, 462); })) << "a good value after the bad one";
    EXPECT_TRUE(vizor.Running());
    RequestClose(window);
    EXPECT_EQ(vizor.WaitForExit(5000ms), std::optional(0)) << vizor.StandardError();
  }
}

// The desktop's daemon changes the scale while Vizor runs: the window follows, and back.
TEST(ScaleSessionTest, AChangeWhileRunningRescalesTheWindow) {
  TXSettingsDaemon daemon(96);
  TChildProcess vizor(VIZOR_BINARY, {});
  const Window window = MainWindowOf(vizor);
  ASSERT_NE(window, 0u) << vizor.StandardError();
  EXPECT_TRUE(WaitUntil([&] { return HasSize(window, 265, 231); }));
  daemon.Change(192);
  EXPECT_TRUE(WaitUntil([&] { return HasSize(window, 530, 462); }));
  daemon.Change(96);
  EXPECT_TRUE(WaitUntil([&] { return HasSize(window, 265, 231); }));
  RequestClose(window);
  EXPECT_EQ(vizor.WaitForExit(5000ms), std::optional(0));
}

}  // namespace
