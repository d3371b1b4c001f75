#include "platform/forms/form.h"

#include "platform/forms/application.h"
#include "platform/base/exception.h"
#include "platform/base/mul_div.h"
#include "platform/forms/layout_loader.h"
#include "platform/forms/screen.h"
#include "platform/x11/font.h"

TForm::TForm(TComponent* owner)
    : TWinControl(owner), FCanvas([this] { return CanvasHandle(); }) {
  SetVisible(false);
  SetBounds(0, 0, 320, 240);
  CreateHandle(TWindowKind::wkTopLevel);
}

TForm::~TForm() {
  if (FResolutionObserver != 0) Screen->RemovePixelsPerInchObserver(FResolutionObserver);
  Application->FormDestroyed(this);
  // The children go before the window they live in (the base destructors run after ours).
  while (!Components().empty()) delete Components().back();
  DestroyWindowDC(FDC);
  FDC = nullptr;
}

HDC TForm::CanvasHandle() {
  if (FDC == nullptr) FDC = CreateWindowDC(Handle());
  if (FDC == nullptr) throw EOutOfResources("Error creating window device context");
  return FDC;
}

void TForm::SetCaption(const std::string& caption) {
  if (caption == Caption()) return;
  TControl::SetCaption(caption);
  NativeWindow().SetTitle(caption);
}

void TForm::SetFormStyle(TFormStyle style) {
  if (style == FFormStyle) return;
  FFormStyle = style;
  if (FShown && Visible()) NativeWindow().SetStayOnTop(style == TFormStyle::fsStayOnTop, true);
  else ApplyWindowManagerHints();
}

void TForm::SetIcon(const std::string& name) {
  FIcon.LoadFromName(name, FPixelsPerInch > 0 ? FPixelsPerInch : 96);
  FIcon.FitToResolution();
  NativeWindow().SetIcon(FIcon.Width(), FIcon.Height(), FIcon.Pixels());
}

void TForm::LoadIcon() {
  FIcon.LoadFromName(FIcon.Name(), FPixelsPerInch);
  FIcon.FitToResolution();
  NativeWindow().SetIcon(FIcon.Width(), FIcon.Height(), FIcon.Pixels());
}

void TForm::SetFontHeight(int32_t height) {
  if (height == 0) return;  // the toolkit's own default, which is the layout's anyway
  FFontHeight = height;
  SetTextPixelSize(height < 0 ? -height : height);
}

// Written again before every map from withdrawn: the window manager forgets them with the window.
void TForm::ApplyWindowManagerHints() {
  NativeWindow().SetStayOnTop(FFormStyle == TFormStyle::fsStayOnTop, false);
  // A size but no position: the window manager places the window.
  NativeWindow().SetSizeHints(BoundsRect(), FPosition == TPosition::poDesigned, false);
}

void TForm::Show() {
  if (!FShown) {
    // The first sizing: aligned children are laid out and OnResize runs before anything shows.
    AlignControls();
    DoResizeGuarded();
    FShown = true;
  }
  if (Visible()) {
    NativeWindow().MapRaised();  // back from an icon, to the front
    return;
  }
  // Withdrawn (never shown, or hidden): the window manager forgot our state with the window, so
  // it is written again before the map, and the window gets the geometry it has meanwhile.
  ApplyWindowManagerHints();
  PlaceWindow();
  SetVisible(true);
  NativeWindow().MapRaised();
  // A window manager still busy with our last unmap may erase the state we just wrote; the
  // request after the map reaches it once it manages the window again.
  if (FFormStyle == TFormStyle::fsStayOnTop) NativeWindow().SetStayOnTop(true, true);
}

void TForm::Hide() {
  SetVisible(false);
  NativeWindow().Withdraw();
}

void TForm::Close() {
  TCloseAction action = TCloseAction::caHide;
  if (FOnClose) FOnClose(this, action);
  if (action == TCloseAction::caNone) return;
  if (Application->MainForm() == this) {
    Application->Terminate();
  } else if (action == TCloseAction::caMinimize) {
    NativeWindow().Iconify();
  } else {
    Hide();
  }
}

// No close to ask OnClose about: the window is gone. Without its main window the program has
// nothing to show, so it ends, as a failure.
void TForm::WindowDestroyed() {
  if (Application->MainForm() == this) Application->TerminateWithFailure("the window was destroyed by another program");
  else SetVisible(false);
}

void TForm::DoCreate() {
  if (FOnCreate) FOnCreate(this);
}

void TForm::DoResize() {
  if (FOnResize) FOnResize(this);
}

void TForm::DoResizeGuarded() {
  try {
    DoResize();
  } catch (Exception& e) {
    Application->HandleException(e);
  }
}

void TForm::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  const bool resized = width != Width() || height != Height();
  TWinControl::SetBounds(left, top, width, height);
  if (resized && FShown) DoResize();
}

void TForm::LoadLayout(std::string_view text, const std::string& className, const TLayoutBindings& bindings) {
  FPixelsPerInch = 0;
  TLayoutLoader(*this, bindings).Load(text, className);
  if (FPixelsPerInch == 0) {
    // Made for no resolution in particular: its numbers are pixels as written.
    FPixelsPerInch = 96;
  } else {
    const int32_t screen = Screen->PixelsPerInch();
    if (screen != FPixelsPerInch) ChangeScale(screen, FPixelsPerInch);
    FollowScreenResolution();
  }
  AlignControls();
}

void TForm::FollowScreenResolution() {
  if (FResolutionObserver != 0) return;
  FResolutionObserver = Screen->AddPixelsPerInchObserver([this] {
    const int32_t screen = Screen->PixelsPerInch();
    if (screen == FPixelsPerInch) return;
    try {
      ChangeScale(screen, FPixelsPerInch);
    } catch (Exception& e) {
      Application->HandleException(e);
    }
  });
  // What the desktop said between the layout's scaling and the watch's start.
  const int32_t screen = Screen->PixelsPerInch();
  if (screen != FPixelsPerInch) ChangeScale(screen, FPixelsPerInch);
}

namespace {
void RepaintTree(TWinControl& control) {
  control.Repaint();
  for (TControl* child : control.Controls()) {
    if (auto* window = dynamic_cast<TWinControl*>(child)) RepaintTree(*window);
  }
}
}  // namespace

// The window keeps its place: only its size is the new resolution's. OnResize runs once the
// children have their new bounds (through SetBounds), so handlers see the scaled layout.
void TForm::ChangeScale(int32_t toPpi, int32_t fromPpi) {
  if (toPpi <= 0 || fromPpi <= 0 || toPpi == fromPpi) return;
  FPixelsPerInch = MulDiv(FPixelsPerInch, toPpi, fromPpi);
  SetFontHeight(MulDiv(FFontHeight, toPpi, fromPpi));
  FTextHeight = MulDiv(FTextHeight, toPpi, fromPpi);
  for (TControl* control : std::vector<TControl*>(Controls())) control->ChangeScale(toPpi, fromPpi);
  SetBounds(Left(), Top(), MulDiv(Width(), toPpi, fromPpi), MulDiv(Height(), toPpi, fromPpi));
  AlignControls();
  if (!FIcon.Empty()) LoadIcon();
  if (FShown) {
    // The window manager keeps the size the form asks before the first map; tell it the new one.
    NativeWindow().SetSizeHints(BoundsRect(), FPosition == TPosition::poDesigned, false);
    RepaintTree(*this);
  }
}

namespace {
const TEnumNames<TFormStyle> FormStyleNames = {
    {"fsNormal", TFormStyle::fsNormal}, {"fsStayOnTop", TFormStyle::fsStayOnTop}};
const TEnumNames<TPosition> PositionNames = {
    {"poDesigned", TPosition::poDesigned},             {"poDefault", TPosition::poDefault},
    {"poDefaultPosOnly", TPosition::poDefaultPosOnly}, {"poDefaultSizeOnly", TPosition::poDefaultSizeOnly},
    {"poScreenCenter", TPosition::poScreenCenter}};
}  // namespace

const TPropertyTable<TForm>& TForm::StoredProperties() {
  using P = TPropertyTable<TForm>;
  using TKind = TLayoutValue::TKind;
  static const P properties = {
      {"ClientWidth", P::Integer(1, 32767, &TForm::SetClientWidth)},
      {"ClientHeight", P::Integer(1, 32767, &TForm::SetClientHeight)},
      {"FormStyle", P::Enum(FormStyleNames, &TForm::SetFormStyle)},
      {"Position", P::Enum(PositionNames, &TForm::SetPosition)},
      {"Icon", P::Image(&TForm::SetIcon)},
      {"OnCreate", P::NotifyHandler(&TForm::SetOnCreate)},
      {"OnResize", P::NotifyHandler(&TForm::SetOnResize)},
      {"OnClose", P::CloseHandler(&TForm::SetOnClose)},
      // Checked, then ignored: text is drawn in the program's one face (platform/x11/text.cpp).
      {"Font.Charset", P::Kind(TKind::Identifier)},
      {"Font.Color", P::Kind(TKind::Identifier)},
      {"Font.Name", P::String()},
      {"Font.Style", P::Kind(TKind::Set)},
      // Its size, and the resolution the layout's numbers are for: the form is scaled from it
      // to the screen's once the layout is read.
      {"Font.Height", P::Integer(-1000, 1000, &TForm::SetFontHeight)},
      {"PixelsPerInch", P::Integer(1, 10000, &TForm::SetPixelsPerInch)},
      {"TextHeight", P::Integer(1, 10000, &TForm::SetTextHeight)},
      // A form shows when the application runs it, whatever it stores.
      {"Visible", P::Boolean()},
  };
  return properties;
}

TPropertyResult TForm::SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                         const TLayoutBindings& bindings) {
  if (const auto* set = StoredProperties().Find(name)) return (*set)(*this, value, bindings);
  return TWinControl::SetStoredProperty(name, value, bindings);
}
