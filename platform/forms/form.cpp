#include "platform/forms/form.h"

#include <functional>
#include <set>
#include <vector>

#include "platform/forms/application.h"
#include "platform/base/exception.h"
#include "platform/forms/panel.h"
#include "platform/forms/speed_button.h"
#include "platform/forms/status_bar.h"
#include "platform/forms/timer.h"

namespace {

using TFactory = std::function<TComponent*(TComponent* owner, TWinControl* parent)>;

template <typename T>
TFactory ControlFactory() {
  return [](TComponent* owner, TWinControl* parent) {
    T* control = new T(owner);
    control->SetParent(parent);
    return control;
  };
}

const std::map<std::string, TFactory>& Classes() {
  static const std::map<std::string, TFactory> classes = {
      {"TPanel", ControlFactory<TPanel>()},
      {"TSpeedButton", ControlFactory<TSpeedButton>()},
      {"TStatusBar", ControlFactory<TStatusBar>()},
      {"TTimer", [](TComponent* owner, TWinControl*) { return new TTimer(owner); }},
  };
  return classes;
}

}  // namespace

TForm::TForm(TComponent* owner)
    : TWinControl(owner), FCanvas([this] { return CanvasHandle(); }) {
  SetVisible(false);
  SetBounds(0, 0, 320, 240);
  CreateHandle(TWindowKind::wkTopLevel);
}

TForm::~TForm() {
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
  FIcon.LoadFromName(name);
  NativeWindow().SetIcon(FIcon.Width(), FIcon.Height(), FIcon.Pixels());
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

void TForm::ApplyProperties(TComponent& component, const TLayoutNode& node, const TLayoutBindings& bindings) {
  for (const TLayoutProperty& property : node.Properties) {
    const TPropertyResult result = component.SetStoredProperty(property.Name, property.Value, bindings);
    if (result == TPropertyResult::prApplied) continue;
    std::string problem;
    const bool handler = FoldLayoutName(property.Name).rfind("on", 0) == 0 &&
                         property.Value.Kind == TLayoutValue::TKind::Identifier;
    if (result == TPropertyResult::prUnknownProperty) {
      problem = "unknown property '" + property.Name + "' of " + node.ClassName;
    } else if (handler && (bindings.NotifyHandlers.count(property.Value.Text) != 0 ||
                           bindings.CloseHandlers.count(property.Value.Text) != 0)) {
      problem = "handler '" + property.Value.Text + "' does not fit " + property.Name;
    } else if (handler) {
      problem = "unknown handler '" + property.Value.Text + "' for " + property.Name;
    } else {
      problem = "bad value for '" + property.Name + "'";
    }
    throw Exception(LayoutErrorText(property.Value.Line != 0 && result == TPropertyResult::prBadValue ? property.Value.Line : property.Line,
                                    property.Value.Line != 0 && result == TPropertyResult::prBadValue ? property.Value.Column : property.Column,
                                    problem));
  }
  component.Loaded();
}

void TForm::CreateChildren(const TLayoutNode& node, TWinControl* parent, const TLayoutBindings& bindings) {
  for (const TLayoutNode& child : node.Children) {
    auto factory = Classes().find(child.ClassName);
    if (factory == Classes().end()) {
      throw Exception(LayoutErrorText(child.Line, child.Column, "unknown class '" + child.ClassName + "'"));
    }
    TComponent* component = factory->second(this, parent);
    component->SetName(child.Name);
    auto field = bindings.Fields.find(child.Name);
    if (field != bindings.Fields.end() && !field->second(component)) {
      throw Exception(LayoutErrorText(child.Line, child.Column,
                                      "field '" + child.Name + "' is not of class " + child.ClassName));
    }
    ApplyProperties(*component, child, bindings);
    auto* control = dynamic_cast<TWinControl*>(component);
    if (!child.Children.empty() && control == nullptr) {
      throw Exception(LayoutErrorText(child.Children.front().Line, child.Children.front().Column,
                                      child.ClassName + " cannot hold controls"));
    }
    CreateChildren(child, control, bindings);
  }
}

void TForm::LoadLayout(std::string_view text, const std::string& className, const TLayoutBindings& bindings) {
  const TLayoutNode root = ReadLayout(text);
  if (root.ClassName != className) {
    throw Exception(LayoutErrorText(root.Line, root.Column,
                                    "the layout is for " + root.ClassName + ", not " + className));
  }
  SetName(root.Name);
  ApplyProperties(*this, root, bindings);
  CreateChildren(root, this, bindings);
  // Every field must have found its component.
  std::set<std::string> missing;
  for (const auto& [name, bind] : bindings.Fields) {
    if (FindComponent(name) == nullptr) missing.insert(name);
  }
  if (!missing.empty()) {
    throw Exception(LayoutErrorText(root.Line, root.Column, "no component for field '" + *missing.begin() + "'"));
  }
  AlignControls();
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
      // The text face is the program's one font (see platform/x11/text.cpp); these settings are
      // checked and kept as stored.
      {"Font.Charset", P::Kind(TKind::Identifier)},
      {"Font.Color", P::Kind(TKind::Identifier)},
      {"Font.Height", P::Integer(-1000, 1000)},
      {"Font.Name", P::String()},
      {"Font.Style", P::Kind(TKind::Set)},
      {"PixelsPerInch", P::Integer(1, 10000)},
      {"TextHeight", P::Integer(1, 10000)},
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
