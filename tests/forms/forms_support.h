#pragma once
// What the component tests share: a form of their own built from a layout each test picks,
// test images made at run time, the pointer and keys as a user works them (XTest), what the
// window manager reports, and scripts that act from the event loop's timers, so they go on
// inside the error box's own loop as well.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/forms/application.h"
#include "platform/forms/form.h"
#include "platform/forms/panel.h"
#include "platform/forms/speed_button.h"
#include "platform/forms/status_bar.h"
#include "platform/forms/timer.h"

#include "platform/x11/event_loop.h"
#include "tests/support/x_helpers.h"

// Colours are 0x00BBGGRR, as ReadPixels gives them.
constexpr uint32_t Bgr(uint32_t r, uint32_t g, uint32_t b) { return b << 16 | g << 8 | r; }

// The test glyph strip: four 22 x 17 images of one solid colour each, every one with a block
// of the transparent colour in its bottom-left corner (x 0..4, y 12..16), so the strip's
// bottom-left pixel is that colour.
namespace TestStrip {
constexpr int32_t ImageWidth = 22;
constexpr int32_t ImageHeight = 17;
constexpr uint32_t Up = Bgr(200, 30, 30);
constexpr uint32_t Disabled = Bgr(30, 200, 30);
constexpr uint32_t Clicked = Bgr(30, 30, 200);
constexpr uint32_t Down = Bgr(200, 200, 30);
constexpr uint32_t Transparent = Bgr(116, 119, 125);
}  // namespace TestStrip

// The test icon, 32 x 32: quadrants of four colours, the diagonal x == y transparent.
uint32_t TestIconArgb(int32_t x, int32_t y);  // 0xAARRGGBB, as _NET_WM_ICON holds it

// Builds an XPM from colourAt (0x00BBGGRR, or NoColour for "None") and registers it under name.
constexpr uint32_t NoColour = 0xFF000000;
void RegisterTestXpm(const std::string& name, int32_t width, int32_t height,
                     const std::function<uint32_t(int32_t x, int32_t y)>& colourAt);
// test_strip, test_icon and broken_image (data libXpm cannot read).
void RegisterTestImages();

// The layout most tests use: a 265 x 231 stay-on-top form with a top panel of four buttons
// (SpeedButton1 a push button with the strip, SpeedButton2 the strip with AllowAllUp, SpeedButton3 the strip
// without hints, SpeedButton4 captioned "+" with AllowAllUp at Left 200), a status bar of three
// panels (35, 60, 50 wide) and a 10 ms timer.
extern const char* const StandardLayout;

class TTestForm : public TForm {
 public:
  // What the next TTestForm is built from and does in its handlers; handlers may throw.
  struct THooks {
    std::string Layout = StandardLayout;
    // The reference CreateForm is filling, to check it is set before construction.
    TTestForm** Reference = nullptr;
    // Fields to bind; empty: every one of ours whose object the layout has.
    std::vector<std::string> Fields;
    std::function<void(TTestForm&)> Create, Resize, Tick;
    std::function<void(TTestForm&, TCloseAction&)> Close;
    std::function<void(TTestForm&, TSpeedButton&)> Click;
  };
  static THooks Next;
  // What the last constructor found in its reference (it may not live on).
  static inline TTestForm* LastReferenceSeen = nullptr;

  explicit TTestForm(TComponent* owner);

  TPanel* Panel1 = nullptr;
  TStatusBar* StatusBar1 = nullptr;
  TTimer* Timer1 = nullptr;
  TSpeedButton* SpeedButton1 = nullptr;
  TSpeedButton* SpeedButton2 = nullptr;
  TSpeedButton* SpeedButton3 = nullptr;
  TSpeedButton* SpeedButton4 = nullptr;
  void FormCreate(TObject* sender);
  void FormClose(TObject* sender, TCloseAction& action);
  void FormResize(TObject* sender);
  void Timer1Timer(TObject* sender);
  void ButtonClick(TObject* sender);

  THooks Hooks;
  // What the handlers saw.
  TTestForm* ReferenceInConstructor = nullptr;
  TTestForm* ReferenceInCreate = nullptr;
  std::vector<std::string> Clicks;  // sender names
  int Creates = 0;
  int Closes = 0;
  int Ticks = 0;
  struct TResizeSeen {
    int32_t ClientWidth, ClientHeight, PanelWidth, StatusTop, StatusWidth;
    bool Showing;
  };
  std::vector<TResizeSeen> Resizes;
  std::vector<TKeyEvent> Keys;  // as KeyDown was given them

 protected:
  void KeyDown(const TKeyEvent& key) override { Keys.push_back(key); }
};

// The reference tests pass to CreateForm.
extern TTestForm* GTestForm;

// Shows the form and waits until the window manager has mapped it and it has painted.
void ShowAndWait(TForm& form);
bool Viewable(Window window);

// The pointer, as a user moves it: to a point of a control (its client coordinates) or of the
// screen. Buttons: 1 left, 2 middle, 3 right. Press and Release wait until one of our windows
// has the event, since the window manager may hold it first.
void MoveTo(const TControl& control, int32_t x, int32_t y);
void MoveToCentre(const TControl& control);
void MoveToScreen(int32_t x, int32_t y);
void Press(unsigned int button = 1);
void Release(unsigned int button = 1);
void Click(const TControl& control);
// XTest events without waiting, for scripts that run inside the loop.
void FakeButton(unsigned int button, bool press);
void FakeKey(unsigned long keysym);
void FakeClickAt(POINT screen);

// Pixels of a control's rectangle as its window shows them.
TPixels ReadControl(const TControl& control);

// What the window manager reports and does.
std::vector<std::string> AtomNames(Window window, const char* property);
// WM_NAME decoded to UTF-8, whatever encoding it was stored in.
std::optional<std::string> WmName(Window window);
std::optional<std::string> TextProperty(Window window, const char* property, const char* type);
std::vector<unsigned long> CardinalProperty(Window window, const char* property);
// _NET_CLOSE_WINDOW and _NET_MOVERESIZE_WINDOW, sent to the root as a pager would.
void RequestClose(Window window);
void RequestResize(Window window, int32_t width, int32_t height);
Window FrameOf(Window window);  // the window manager's frame: our window's child of the root

// The error box as it shows now (OpenMessageBoxWindow), read from X.
struct TBoxSeen {
  Window Id = 0;
  std::string WmName, NetWmName, Text;
  Window TransientFor = 0;
  std::vector<std::string> Types, States;  // _NET_WM_WINDOW_TYPE, _NET_WM_STATE
};
TBoxSeen ReadBox();
bool BoxReady();  // open, mapped by the window manager, focused and painted
// Where the box's OK button is: the centre of its dark outline.
POINT OkButtonCentre(Window box);

enum class TDismiss { ClickOk, Enter, Escape, WindowManagerClose };
const char* Name(TDismiss how);
void Dismiss(TDismiss how);  // of the open box; does not wait

// Steps that run from a timer of the event loop, one after another: each acts once its
// condition holds. On timeout the script notes the step it waited for and terminates the
// application, so a Run or an error box in progress ends.
class TScript {
 public:
  struct TStep {
    std::string Name;
    std::function<bool()> Ready;
    std::function<void()> Act;
  };
  explicit TScript(std::vector<TStep> steps, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~TScript();
  TScript(const TScript&) = delete;
  TScript& operator=(const TScript&) = delete;

  bool Done() const { return FNext == FSteps.size(); }
  bool Passed() const { return Done() && FFailure.empty(); }
  const std::string& Failure() const { return FFailure; }

 private:
  void Tick();
  std::vector<TStep> FSteps;
  size_t FNext = 0;
  std::chrono::steady_clock::time_point FDeadline;
  std::string FFailure;
  TEventLoop::TTimerId FTimer = 0;
};

// Runs the application's loop with the script and checks it finished; Run must end when the
// script's last step terminates it (or a close does).
void RunScript(TScript& script);

// Bounding box of rectangles.
TRect Union(const std::vector<TRect>& rects);

// Each test starts with fresh hooks and no form, and leaves no form, no pressed button and no
// hint behind.
class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // CreateForm into GTestForm with the hooks given, shown unless told otherwise.
  TTestForm& MakeForm(TTestForm::THooks hooks = {}, bool show = true);
};
