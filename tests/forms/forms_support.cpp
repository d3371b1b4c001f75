/*
 * Supports the form tests: it builds test images as XPM text and registers them, defines a test
 * form that loads a layout and records every event it handles, and wraps X11 calls that fake
 * pointer and key input, read window-manager properties and send EWMH requests to the root window.
 * A test gets its form from FormsTest::MakeForm, which puts the hooks in TTestForm::Next before
 * Application->CreateForm, because the constructor copies them from there; the form lands in
 * GTestForm, which TearDown deletes. TScript drives Application->Run from a 5 ms timer, acting on
 * each step once its condition holds, and stops the run at its deadline. The message-box helpers
 * find the open box, its OK button, and dismiss it four ways.
 */
#include "tests/forms/forms_support.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <deque>
#include <map>

#include "platform/forms/hint_window.h"
#include "platform/forms/message_box.h"
#include "platform/x11/display.h"

namespace {

Display* Dpy() { return TXDisplay::Instance().Dpy(); }

// With False the atom is created if it does not exist yet, so any name yields an id; reading a
// property nobody set then just finds nothing.
Atom AtomOf(const char* name) { return XInternAtom(Dpy(), name, False); }

// XPM data lives as long as the process: the registry keeps the pointer.
struct TXpmData {
  std::vector<std::string> Lines;
  std::vector<const char*> Pointers;
};
// A deque keeps earlier elements in place when it grows, so the pointer arrays already handed out
// stay valid after later registrations.
std::deque<TXpmData>& XpmStore() {
  static std::deque<TXpmData> store;
  return store;
}

// Pointers is filled only after the strings are moved into the stored entry, so each c_str()
// points into storage that lives as long as the process.
const char* const* Keep(std::vector<std::string> lines) {
  TXpmData& data = XpmStore().emplace_back();
  data.Lines = std::move(lines);
  for (const std::string& line : data.Lines) data.Pointers.push_back(line.c_str());
  return data.Pointers.data();
}

// Our windows where pointer input may land: the test form's and the open box's.
void CollectWindows(const TWinControl& control, std::vector<Window>& windows) {
  // Parents come before their children; only windowed controls are walked, since the others draw
  // into their parent's window, whose handle already covers them.
  windows.push_back(control.Handle());
  for (const TControl* child : control.Controls()) {
    if (child->IsWinControl()) CollectWindows(static_cast<const TWinControl&>(*child), windows);
  }
}

std::vector<Window> InputWindows() {
  std::vector<Window> windows;
  // GTestForm is null before MakeForm and after TearDown, leaving only the box's window, if one is
  // open.
  if (GTestForm != nullptr) CollectWindows(*GTestForm, windows);
  if (OpenMessageBoxWindow() != 0) windows.push_back(OpenMessageBoxWindow());
  return windows;
}

// Fakes an event and waits until one of our windows has it.
void FakeAndWait(int type, const std::function<void()>& fake) {
  // The observers go in before the event is faked, so an event that arrives at once is still
  // counted.
  int seen = 0;
  std::vector<uint64_t> observers;
  for (Window window : InputWindows()) {
    observers.push_back(TEventLoop::Instance().AddObserver(window, [&seen, type](const XEvent& event) {
      if (event.type == type) ++seen;
    }));
  }
  fake();
  const bool arrived = WaitUntil([&] { return seen > 0; });
  // Observers are removed before the ASSERT, which returns early on failure, so no observer
  // outlives the captured counter.
  for (uint64_t id : observers) TEventLoop::Instance().RemoveObserver(id);
  ASSERT_TRUE(arrived) << "no window of ours had the " << (type == ButtonPress ? "press" : "release");
  Settle();
}

void SendToRoot(Window window, const char* message, std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = AtomOf(message);
  event.xclient.format = 32;
  int i = 0;
  for (long value : data) event.xclient.data.l[i++] = value;
  XSendEvent(Dpy(), TXDisplay::Instance().Root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(Dpy());
}

}  // namespace

// The diagonal x == y is fully transparent; otherwise each 16x16 quadrant has one opaque colour,
// e.g. (3, 20) has y >= 16 and x < 16, giving 0xFF2010C0.
uint32_t TestIconArgb(int32_t x, int32_t y) {
  if (x == y) return 0;
  if (y < 16) return x < 16 ? 0xFFC02010 : 0xFF10C020;
  return x < 16 ? 0xFF2010C0 : 0xFFFFFFFF;
}

void RegisterTestXpm(const std::string& name, int32_t width, int32_t height,
                     const std::function<uint32_t(int32_t x, int32_t y)>& colourAt) {
  static const std::string codes = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::map<uint32_t, char> palette;
  std::vector<std::string> rows(static_cast<size_t>(height), std::string(static_cast<size_t>(width), ' '));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t colour = colourAt(x, y);
      auto found = palette.find(colour);
      // Codes go out in the order colours are first met: the first colour read gets 'a', the next
      // 'b'.
      if (found == palette.end()) found = palette.emplace(colour, codes.at(palette.size())).first;
      rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = found->second;
    }
  }
  std::vector<std::string> lines;
  // The header is width, height, colour count and characters per pixel; test_icon, with four
  // quadrant colours plus NoColour on the diagonal, gives "32 32 5 1".
  lines.push_back(std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(palette.size()) + " 1");
  // The map iterates by colour value, so palette lines are sorted by colour, not by code.
  for (const auto& [colour, code] : palette) {
    char value[16];
    if (colour == NoColour) {
      std::snprintf(value, sizeof value, "None");
    } else {
      // The low byte is written first, then the middle and high bytes, so a colour packed with red
      // in its lowest byte comes out as #RRGGBB.
      std::snprintf(value, sizeof value, "#%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    }
    lines.push_back(std::string(1, code) + " c " + value);
  }
  lines.insert(lines.end(), rows.begin(), rows.end());
  TBitmap::RegisterXpm(name, Keep(std::move(lines)));
}

void RegisterTestImages() {
  // Called from both SetUp and the form's constructor; the flag keeps the registration to once per
  // process.
  static bool registered = false;
  if (registered) return;
  registered = true;
  using namespace TestStrip;
  // Four images side by side, one per state in the order Up, Disabled, Clicked, Down; e.g. x =
  // ImageWidth + 2, y = 13 gives inImage 2, which is in the transparent bottom-left corner of the
  // second image.
  RegisterTestXpm("test_strip", 4 * ImageWidth, ImageHeight, [](int32_t x, int32_t y) {
    const int32_t inImage = x % ImageWidth;
    if (inImage <= 4 && y >= 12) return Transparent;
    static const uint32_t colours[] = {Up, Disabled, Clicked, Down};
    return colours[x / ImageWidth];
  });
  RegisterTestXpm("test_icon", 32, 32, [](int32_t x, int32_t y) {
    const uint32_t argb = TestIconArgb(x, y);
    // Only alpha 0 becomes None; any other alpha is written as an opaque colour.
    if ((argb >> 24) == 0) return NoColour;
    return Bgr((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
  });
  // No size in its header: libXpm gives up before reading further.
  TBitmap::RegisterXpm("broken_image", Keep({"no size here"}));
}

// The status bar's Top of 212 is ClientHeight 231 less its Height 19, and the panel is 25 high at
// the top, matching the sizes the resize tests expect at the first sizing.
const char* const StandardLayout = R"(object TestForm: TTestForm
  Left = 605
  Top = 274
  ClientWidth = 265
  ClientHeight = 231
  Caption = 'Forms test'
  FormStyle = fsStayOnTop
  Icon = 'test_icon'
  Position = poDefaultPosOnly
  OnClose = FormClose
  OnCreate = FormCreate
  OnResize = FormResize
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 265
    Height = 25
    Align = alTop
    BevelInner = bvRaised
    BevelOuter = bvNone
    object SpeedButton1: TSpeedButton
      Left = 2
      Top = 2
      Width = 25
      Height = 20
      Hint = 'first'
      Glyph = 'test_strip'
      NumGlyphs = 4
      ParentShowHint = False
      ShowHint = True
      OnClick = ButtonClick
    end
    object SpeedButton2: TSpeedButton
      Left = 26
      Top = 2
      Width = 25
      Height = 20
      Hint = 'second'
      AllowAllUp = True
      Glyph = 'test_strip'
      NumGlyphs = 4
      ParentShowHint = False
      ShowHint = True
      OnClick = ButtonClick
    end
    object SpeedButton3: TSpeedButton
      Left = 50
      Top = 2
      Width = 25
      Height = 20
      Hint = 'third'
      Glyph = 'test_strip'
      NumGlyphs = 4
      OnClick = ButtonClick
    end
    object SpeedButton4: TSpeedButton
      Left = 200
      Top = 2
      Width = 25
      Height = 20
      Hint = 'fourth'
      AllowAllUp = True
      Caption = '+'
      ParentShowHint = False
      ShowHint = True
      OnClick = ButtonClick
    end
  end
  object StatusBar1: TStatusBar
    Left = 0
    Top = 212
    Width = 265
    Height = 19
    Panels = <
      item
        Text = 'one'
        Width = 35
      end
      item
        Text = 'two'
        Width = 60
      end
      item
        Text = 'three'
        Width = 50
      end>
    SimplePanel = False
  end
  object Timer1: TTimer
    Interval = 10
    OnTimer = Timer1Timer
    Left = 8
    Top = 32
  end
end
)";

// Hooks for the next form constructed; each form copies them at construction, so changing Next
// later does not affect a form already built.
TTestForm::THooks TTestForm::Next;
TTestForm* GTestForm = nullptr;

TTestForm::TTestForm(TComponent* owner) : TForm(owner), Hooks(Next) {
  // The referenced value is read here and again in FormCreate, so a test can tell what was set by
  // construction time and what by OnCreate.
  if (Hooks.Reference != nullptr) LastReferenceSeen = ReferenceInConstructor = *Hooks.Reference;
  RegisterTestImages();
  std::vector<std::string> fields = Hooks.Fields;
  // With no explicit field list, a field is bound only if the layout text has "object Name:", so a
  // layout without Panel1 leaves that pointer null and FormResize records -1 for it.
  if (fields.empty()) {
    for (const char* name :
         {"Panel1", "StatusBar1", "Timer1", "SpeedButton1", "SpeedButton2", "SpeedButton3", "SpeedButton4"}) {
      if (Hooks.Layout.find(std::string("object ") + name + ":") != std::string::npos) fields.push_back(name);
    }
  }
  TLayoutBindings bindings;
  for (const std::string& name : fields) {
    // A listed name that is not one of these seven fields is ignored.
    if (name == "Panel1") bindings.Field(name, Panel1);
    else if (name == "StatusBar1") bindings.Field(name, StatusBar1);
    else if (name == "Timer1") bindings.Field(name, Timer1);
    else if (name == "SpeedButton1") bindings.Field(name, SpeedButton1);
    else if (name == "SpeedButton2") bindings.Field(name, SpeedButton2);
    else if (name == "SpeedButton3") bindings.Field(name, SpeedButton3);
    else if (name == "SpeedButton4") bindings.Field(name, SpeedButton4);
  }
  // Handlers are bound by the names the layout's OnX entries use; LoadLayout comes last so the
  // bindings are complete when it resolves them.
  bindings.Handler("FormCreate", this, &TTestForm::FormCreate);
  bindings.Handler("FormClose", this, &TTestForm::FormClose);
  bindings.Handler("FormResize", this, &TTestForm::FormResize);
  bindings.Handler("Timer1Timer", this, &TTestForm::Timer1Timer);
  bindings.Handler("ButtonClick", this, &TTestForm::ButtonClick);
  LoadLayout(Hooks.Layout, "TTestForm", bindings);
}

void TTestForm::FormCreate(TObject*) {
  ++Creates;
  if (Hooks.Reference != nullptr) ReferenceInCreate = *Hooks.Reference;
  if (Hooks.Create) Hooks.Create(*this);
}

void TTestForm::FormClose(TObject*, TCloseAction& action) {
  ++Closes;
  if (Hooks.Close) Hooks.Close(*this, action);
}

void TTestForm::FormResize(TObject*) {
  // Sizes are taken inside OnResize, so they show whether the aligned children were already laid
  // out; Showing tells the first sizing before show from later ones.
  Resizes.push_back(TResizeSeen{ClientWidth(), ClientHeight(), Panel1 != nullptr ? Panel1->Width() : -1,
                                StatusBar1 != nullptr ? StatusBar1->Top() : -1,
                                StatusBar1 != nullptr ? StatusBar1->Width() : -1, Showing()});
  if (Hooks.Resize) Hooks.Resize(*this);
}

void TTestForm::Timer1Timer(TObject*) {
  ++Ticks;
  if (Hooks.Tick) Hooks.Tick(*this);
}

void TTestForm::ButtonClick(TObject* sender) {
  auto* button = dynamic_cast<TSpeedButton*>(sender);
  // A sender that is not a speed button is recorded as "?" and does not reach the Click hook.
  Clicks.push_back(button != nullptr ? button->Name() : "?");
  if (Hooks.Click && button != nullptr) Hooks.Click(*this, *button);
}

bool Viewable(Window window) {
  XWindowAttributes attributes{};
  // The error trap turns a destroyed window into false instead of an X error; IsViewable also
  // needs every ancestor mapped.
  TXErrorTrap trap;
  const bool ok = XGetWindowAttributes(Dpy(), window, &attributes) != 0;
  return ok && !trap.Failed(false) && attributes.map_state == IsViewable;
}

void ShowAndWait(TForm& form) {
  form.Show();
  // Both the X map state and the form's own Showing must agree before the test goes on; Settle
  // then lets pending events be handled.
  ASSERT_TRUE(WaitUntil([&] { return Viewable(form.Handle()) && form.Showing(); })) << "the form did not show";
  Settle();
}

void MoveToScreen(int32_t x, int32_t y) {
  MovePointer(x, y);
  Settle();
}

void MoveTo(const TControl& control, int32_t x, int32_t y) {
  const POINT screen = control.ClientToScreen(POINT{x, y});
  MoveToScreen(screen.x, screen.y);
}

void MoveToCentre(const TControl& control) { MoveTo(control, control.Width() / 2, control.Height() / 2); }

void FakeButton(unsigned int button, bool press) {
  XTestFakeButtonEvent(Dpy(), button, press ? True : False, CurrentTime);
  XFlush(Dpy());
}

void FakeKey(unsigned long keysym) {
  const KeyCode code = XKeysymToKeycode(Dpy(), keysym);
  XTestFakeKeyEvent(Dpy(), code, True, CurrentTime);
  XTestFakeKeyEvent(Dpy(), code, False, CurrentTime);
  XFlush(Dpy());
}

// Unlike Press and Release, this does not wait for any window to report the button; screen -1
// means the pointer's current screen.
void FakeClickAt(POINT screen) {
  XTestFakeMotionEvent(Dpy(), -1, screen.x, screen.y, CurrentTime);
  FakeButton(1, true);
  FakeButton(1, false);
}

void Press(unsigned int button) {
  // Press waits until one of the form's or box's windows has seen the press, so a following move
  // is handled after it.
  FakeAndWait(ButtonPress, [button] { FakeButton(button, true); });
}

void Release(unsigned int button) {
  FakeAndWait(ButtonRelease, [button] { FakeButton(button, false); });
}

void Click(const TControl& control) {
  MoveToCentre(control);
  Press(1);
  Release(1);
}

TPixels ReadControl(const TControl& control) {
  // Settle first so pending paints reach the window; a non-windowed control is read from its
  // parent's window at its Left and Top.
  Settle();
  if (control.IsWinControl()) {
    return ReadPixels(static_cast<const TWinControl&>(control).Handle(), 0, 0, control.Width(), control.Height());
  }
  return ReadPixels(control.Parent()->Handle(), control.Left(), control.Top(), control.Width(), control.Height());
}

std::vector<std::string> AtomNames(Window window, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  // The length is in 32-bit units, so at most 64 atoms are read; a missing property or one of
  // another type gives an empty vector.
  if (XGetWindowProperty(Dpy(), window, AtomOf(property), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(Dpy(), atoms[i]);
      names.emplace_back(name);
      XFree(name);
    }
  }
  if (data != nullptr) XFree(data);
  return names;
}

std::optional<std::string> WmName(Window window) {
  XTextProperty property{};
  if (!XGetWMName(Dpy(), window, &property)) return std::nullopt;
  char** list = nullptr;
  int count = 0;
  std::optional<std::string> name;
  // Whatever encoding the name was stored in comes back as UTF-8; an absent property or a
  // conversion into other than exactly one string gives nullopt.
  if (Xutf8TextPropertyToTextList(Dpy(), &property, &list, &count) == Success && count == 1) name = list[0];
  if (list != nullptr) XFreeStringList(list);
  XFree(property.value);
  return name;
}

std::optional<std::string> TextProperty(Window window, const char* property, const char* typeName) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> text;
  // The value counts only if its type is typeName and its format 8; count is then bytes, up to
  // 4096 longs' worth.
  if (XGetWindowProperty(Dpy(), window, AtomOf(property), 0, 4096, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && type == AtomOf(typeName) && format == 8) {
    text = std::string(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

std::vector<unsigned long> CardinalProperty(Window window, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(Dpy(), window, AtomOf(property), 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);  // Xlib: a long per item
    values.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

// data[0] is the timestamp and 2 marks the request as coming from a pager, as for a user's own
// action.
void RequestClose(Window window) { SendToRoot(window, "_NET_CLOSE_WINDOW", {CurrentTime, 2}); }

void RequestResize(Window window, int32_t width, int32_t height) {
  // Width and height given, the rest kept; the source is a pager.
  SendToRoot(window, "_NET_MOVERESIZE_WINDOW", {1 << 10 | 1 << 11 | 2 << 12, 0, 0, width, height});
}

Window FrameOf(Window window) {
  // Walks up the parents until the one just below the root: the window manager's frame, or the
  // window itself if it was never reparented; 0 if a query fails.
  const Window rootWindow = TXDisplay::Instance().Root();
  for (;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(Dpy(), window, &root, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    if (parent == rootWindow) return window;
    window = parent;
  }
}

TBoxSeen ReadBox() {
  // With no box open only Id is set, to 0; absent names read as "(none)".
  TBoxSeen box;
  box.Id = OpenMessageBoxWindow();
  if (box.Id == 0) return box;
  box.WmName = WmName(box.Id).value_or("(none)");
  box.NetWmName = TextProperty(box.Id, "_NET_WM_NAME", "UTF8_STRING").value_or("(none)");
  box.Text = OpenMessageBoxText();
  XGetTransientForHint(Dpy(), box.Id, &box.TransientFor);
  box.Types = AtomNames(box.Id, "_NET_WM_WINDOW_TYPE");
  box.States = AtomNames(box.Id, "_NET_WM_STATE");
  return box;
}


namespace {

// The OK button's outline is the box's only dark grey; nothing while the box is unpainted.
std::optional<POINT> FindOkButton(Window box) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(Dpy(), box, &attributes);
  const TPixels pixels = ReadPixels(box, 0, 0, attributes.width, attributes.height);
  // The centre is the middle of the bounding box of all matching pixels, e.g. an outline from
  // (100, 80) to (174, 103) gives (137, 91) in the box, then turned into root coordinates.
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  for (int32_t y = 0; y < pixels.Height; ++y) {
    for (int32_t x = 0; x < pixels.Width; ++x) {
      if (pixels.At(x, y) != 0x00404040) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  // right stays -1 only when no pixel had the outline's colour.
  if (right < 0) return std::nullopt;
  int screenX = 0, screenY = 0;
  Window child = 0;
  XTranslateCoordinates(Dpy(), box, TXDisplay::Instance().Root(), (left + right) / 2, (top + bottom) / 2, &screenX,
                        &screenY, &child);
  return POINT{screenX, screenY};
}

}  // namespace

POINT OkButtonCentre(Window box) {
  const std::optional<POINT> centre = FindOkButton(box);
  // ADD_FAILURE does not stop the test; the caller gets (0, 0) and goes on.
  if (!centre) ADD_FAILURE() << "no OK button on the box";
  return centre.value_or(POINT{0, 0});
}

// Ready means mapped, focused and painted, so a faked key reaches the box and a click finds its
// button.
bool BoxReady() {
  const Window box = OpenMessageBoxWindow();
  if (box == 0 || !Viewable(box)) return false;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(Dpy(), &focus, &revert);
  return focus == box && FindOkButton(box).has_value();
}

const char* Name(TDismiss how) {
  switch (how) {
    case TDismiss::ClickOk: return "ClickOk";
    case TDismiss::Enter: return "Enter";
    case TDismiss::Escape: return "Escape";
    case TDismiss::WindowManagerClose: return "WindowManagerClose";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

void Dismiss(TDismiss how) {
  const Window box = OpenMessageBoxWindow();
  switch (how) {
    // The box is not a TControl, so the click goes to the screen point found from its pixels.
    case TDismiss::ClickOk: FakeClickAt(OkButtonCentre(box)); break;
    case TDismiss::Enter: FakeKey(XK_Return); break;
    case TDismiss::Escape: FakeKey(XK_Escape); break;
    case TDismiss::WindowManagerClose: RequestClose(box); break;
  }
}

TScript::TScript(std::vector<TStep> steps, std::chrono::milliseconds timeout)
    : FSteps(std::move(steps)), FDeadline(std::chrono::steady_clock::now() + timeout) {
  // The deadline counts from construction, so time spent before RunScript uses up the timeout.
  FTimer = TEventLoop::Instance().AddTimer(5, [this] { Tick(); });
}

TScript::~TScript() {
  if (FTimer != 0) TEventLoop::Instance().RemoveTimer(FTimer);
}

void TScript::Tick() {
  // Steps run strictly in order, as many as are ready in one tick; one whose condition is false
  // holds back all later ones.
  while (!Done() && FSteps[FNext].Ready()) {
    TStep& step = FSteps[FNext++];
    if (step.Act) step.Act();
  }
  // Done, the timer stays as a watchdog: a loop still running at the deadline is stopped.
  if (std::chrono::steady_clock::now() > FDeadline) {
    // The message names the step waited for, or says the run outlasted the last step.
    FFailure = Done() ? "the loop went on after the last step" : "timed out waiting for '" + FSteps[FNext].Name + "'";
    TEventLoop::Instance().RemoveTimer(FTimer);
    FTimer = 0;
    // Terminate ends Application->Run, which returns control to RunScript.
    Application->Terminate();
  }
}

void RunScript(TScript& script) {
  // Returns only once the application terminates, through a step's action or the watchdog.
  Application->Run();
  EXPECT_TRUE(script.Passed()) << script.Failure();
}

TRect Union(const std::vector<TRect>& rects) {
  TRect box;
  for (const TRect& r : rects) box = UnionRect(box, r);
  return box;
}

void FormsTest::SetUp() {
  // Clears hooks so none carry over from an earlier test.
  TTestForm::Next = TTestForm::THooks{};
  Application->SetTitle("Forms Test");
  RegisterTestImages();
}

void FormsTest::TearDown() {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  // Any of buttons 1 to 3 still held, e.g. by a test that failed mid-drag, is released so the next
  // test does not start inside a drag.
  XQueryPointer(Dpy(), TXDisplay::Instance().Root(), &root, &child, &rootX, &rootY, &x, &y, &mask);
  for (unsigned int button = 1; button <= 3; ++button) {
    if (mask & (Button1Mask << (button - 1))) FakeButton(button, false);
  }
  delete GTestForm;
  GTestForm = nullptr;
  // The pointer is parked at the bottom-right corner, away from where the next form appears, and
  // any open hint is cancelled.
  MoveToScreen(TXDisplay::Instance().ScreenWidth() - 1, TXDisplay::Instance().ScreenHeight() - 1);
  THintWindow::Cancel();
  Settle();
}

TTestForm& FormsTest::MakeForm(TTestForm::THooks hooks, bool show) {
  // Must come before CreateForm, since the constructor copies Next.
  TTestForm::Next = std::move(hooks);
  Application->CreateForm(GTestForm);
  if (show) ShowAndWait(*GTestForm);
  return *GTestForm;
}
