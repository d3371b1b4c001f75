/*
 * Drives one tooltip from a file-wide state. PointerAt records the control and part under the
 * pointer and starts a timer whose expiry shows the hint. Show places a tooltip window under the
 * pointer and starts a second timer to hide it. A press (Cancel) keeps hints away until the
 * pointer reaches another control or part, and a destroyed control calls Forget so the state never
 * points at it.
 */
#include "platform/forms/hint_window.h"

#include <algorithm>

#include "platform/forms/control.h"
#include "platform/forms/screen.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/font.h"
#include "platform/x11/native_window.h"
#include "platform/x11/surface.h"

namespace {

struct THintState {
  TControl* Control = nullptr;  // under the pointer, with its hint on
  int32_t Part = 0;             // of Control, whose hint it is
  POINT Pointer{0, 0};
  bool Shown = false;
  bool Pressed = false;  // after a press, no hint until the pointer leaves the control
  std::string Text;
  TEventLoop::TTimerId Timer = 0;
  std::unique_ptr<TNativeWindow> Window;
  TRect Bounds;  // on the screen
};

THintState& State() {
  // Never destroyed: controls tell it of their end up to the very end of the program, when the
  // application destroys its forms after the function-local statics are gone.
  static THintState& state = *new THintState;
  return state;
}

void PaintHint() {
  THintState& s = State();
  const TRect area{0, 0, s.Bounds.Width(), s.Bounds.Height()};
  s.Window->Paint(area, false, [&s, &area](TSurface& surface) {
    surface.FillRect(area, clInfoBk);
    surface.Text(Screen->Scaled(4), Screen->Scaled(2), clInfoText, s.Text, area);
  });
}

struct THintExpose final : IWindowSink {
  void WindowEvent(const TWindowEvent& event) override {
    // Exposures repaint only while the hint is shown; the window itself stays created after
    // hiding.
    if (event.Type == TWindowEvent::TType::weExpose && State().Shown) PaintHint();
  }
};
THintExpose GHintExpose;

void StopTimer() {
  THintState& s = State();
  if (s.Timer != 0) TEventLoop::Instance().RemoveTimer(s.Timer);
  s.Timer = 0;
}

void StartTimer(uint32_t ms, void (*then)()) {
  // Only one timer runs at a time: starting one cancels a pending show or hide.
  StopTimer();
  State().Timer = TEventLoop::Instance().AddTimer(ms, [then] {
    // Clears its own id before acting, so a later StopTimer does not remove a timer that has
    // already run.
    StopTimer();
    then();
  });
}

}  // namespace

void THintWindow::PointerAt(TControl* control, int32_t part, POINT screen) {
  THintState& s = State();
  // A control whose hints are off, or whose part has no hint, counts as none, so moving onto it
  // hides the hint.
  if (control != nullptr && (!control->EffectiveShowHint() || control->PartHint(part).empty())) control = nullptr;
  if (control == nullptr) part = 0;
  s.Pointer = screen;
  // A move within the same part only updates the pointer, and the pending timer keeps running.
  if (control == s.Control && part == s.Part) return;
  s.Pressed = false;
  const bool wasShown = s.Shown;
  s.Control = control;
  s.Part = part;
  Hide();
  if (control == nullptr) {
    StopTimer();
    return;
  }
  // Once a hint has been shown, the next one follows after the shorter pause.
  StartTimer(wasShown ? HintShortPause : HintPause, &THintWindow::Show);
}

void THintWindow::Cancel() {
  THintState& s = State();
  StopTimer();
  Hide();
  // Pressed is set only when a control is under the pointer; PointerAt clears it at the next
  // change of control or part.
  s.Pressed = s.Control != nullptr;
}

void THintWindow::Forget(TControl* control) {
  if (State().Control != control) return;
  State().Control = nullptr;
  StopTimer();
  Hide();
}

void THintWindow::HintChanged(const TControl* control) {
  THintState& s = State();
  if (!s.Shown || s.Control != control) return;
  const std::string text = control->PartHint(s.Part);
  if (text == s.Text) return;
  if (text.empty()) Hide();
  else Show();
}

std::string THintWindow::VisibleText() { return State().Shown ? State().Text : std::string(); }

void THintWindow::Show() {
  THintState& s = State();
  if (s.Control == nullptr || s.Pressed) return;
  s.Text = s.Control->PartHint(s.Part);
  if (s.Text.empty()) return;
  const int32_t width = TextWidth(s.Text) + Screen->Scaled(8);
  const int32_t height = TextHeight() + Screen->Scaled(4);
  if (!s.Window) s.Window = std::make_unique<TNativeWindow>(TWindowKind::wkTooltip, GHintExpose, TRect{0, 0, 1, 1}, clInfoBk);
  // Below the pointer, kept on the screen.
  const int32_t left = std::clamp(s.Pointer.x, 0, std::max(0, Screen->Width() - width - Screen->Scaled(2)));
  int32_t top = s.Pointer.y + Screen->Scaled(20);
  // If the hint would run past the bottom, it goes above the pointer instead.
  if (top + height + Screen->Scaled(2) > Screen->Height()) top = s.Pointer.y - height - Screen->Scaled(6);
  s.Bounds = TRect{left, top, left + width, top + height};
  s.Window->SetBounds(s.Bounds, false);
  s.Window->MapRaised();
  s.Shown = true;
  PaintHint();
  StartTimer(HintHidePause, &THintWindow::Hide);
}

void THintWindow::Hide() {
  THintState& s = State();
  if (!s.Shown) return;
  s.Shown = false;
  if (s.Window) s.Window->Unmap();
}
