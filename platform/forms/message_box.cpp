/*
 * Shows a modal message box. MessageBox builds a TMessageBoxWindow, whose constructor splits the
 * text into lines, measures them, sizes and centres the window, creates the native dialog and
 * places the OK button. Run then maps the window, records it on the GOpen stack and runs the event
 * loop modally until a click, a key or a close request sets FDone, or the application terminates.
 * GOpen is shared between Run and the two test accessors, which read its top entry, so nested
 * boxes report the innermost one.
 */
#include "platform/forms/message_box.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/forms/application.h"
#include "platform/forms/dialog_button.h"
#include "platform/forms/form.h"
#include "platform/forms/keys.h"
#include "platform/forms/screen.h"
#include "platform/forms/win_control.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/font.h"
#include "platform/x11/surface.h"

namespace {

// Sizes for 96 pixels per inch; each goes through Screen->Scaled before use.
constexpr int32_t Margin = 12;
constexpr int32_t IconSize = 32;
constexpr int32_t ButtonWidth = 75;
constexpr int32_t ButtonHeight = 23;

struct TOpenBox {
  TWindowId Window;
  std::string Text;
};
// Boxes now shown, innermost last: Run pushes before entering the loop and pops after it returns.
std::vector<TOpenBox> GOpen;

// The box is a dialog window of its own holding the text, the sign and an OK button, laid out
// from the text's size and centred on the screen.
class TMessageBoxWindow final : public TWinControl {
 public:
  TMessageBoxWindow(const std::string& text, const std::string& caption, bool errorIcon)
      : TWinControl(nullptr), FText(text), FErrorIcon(errorIcon), FOk(nullptr), FMargin(Screen->Scaled(Margin)),
        FIconSize(Screen->Scaled(IconSize)) {
    const int32_t buttonWidth = Screen->Scaled(ButtonWidth), buttonHeight = Screen->Scaled(ButtonHeight);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) FLines.push_back(line);
    // getline yields no line for empty text, and none for a trailing newline ("a\n" gives just
    // "a"), so one empty line keeps the height at one text line.
    if (FLines.empty()) FLines.emplace_back();
    int32_t textWidth = 0;
    for (const auto& line : FLines) textWidth = std::max(textWidth, TextWidth(line));
    const int32_t textHeight = static_cast<int32_t>(FLines.size()) * TextHeight();
    FTextLeft = FErrorIcon ? FMargin + FIconSize + FMargin : FMargin;
    // At 96 ppi with no icon and text 200 wide: FTextLeft is 12, width is max(12 + 200 + 24, 75 +
    // 48) = 236; short texts are widened to fit the button with margins.
    const int32_t width = std::max(FTextLeft + textWidth + 2 * FMargin, buttonWidth + 4 * FMargin);
    const int32_t body = std::max(FErrorIcon ? FIconSize : 0, textHeight);
    const int32_t height = FMargin + body + FMargin + buttonHeight + FMargin;
    // The text is centred in the body: icon 32 high and one 15-high line give body 32 and FTextTop
    // 12 + 17 / 2 = 20.
    FTextTop = FMargin + (body - textHeight) / 2;
    // Clamped so a box larger than the screen starts at its left or top edge instead of off it.
    const int32_t left = std::max(0, (Screen->Width() - width) / 2);
    const int32_t top = std::max(0, (Screen->Height() - height) / 2);
    SetBounds(left, top, width, height);
    CreateHandle(TWindowKind::wkDialog);
    TNativeWindow& window = NativeWindow();
    window.SetTitle(caption);
    // Made transient only for a main form that already has a native window.
    if (TForm* owner = Application->MainForm(); owner != nullptr && owner->Handle() != 0) {
      window.SetTransientFor(owner->NativeWindow());
    }
    window.SetSizeHints(BoundsRect(), true, true);
    FOk.SetCaption("OK");
    FOk.SetBounds((width - buttonWidth) / 2, height - FMargin - buttonHeight, buttonWidth, buttonHeight);
    // The click only sets the flag; the loop's predicate in Run ends the box.
    FOk.SetOnClick([this](TObject*) { FDone = true; });
    FOk.SetParent(this);
  }

  // FOk is a member, destroyed after this body but before the TWinControl base; unparenting it
  // here ends the link while both objects are still whole.
  ~TMessageBoxWindow() override { FOk.SetParent(nullptr); }

  void Run() {
    TEventLoop& loop = TEventLoop::Instance();
    // Read before mapping, so focus goes back where it was once the box closes.
    const TWindowId focus = TNativeWindow::FocusedWindow();
    NativeWindow().MapRaised();
    GOpen.push_back(TOpenBox{Handle(), FText});
    loop.PushModal(Handle());
    // The predicate is checked by the loop; termination ends the box too, so the box never
    // outlives the application.
    loop.RunUntil([this] { return FDone || Application->Terminated(); });
    loop.PopModal();
    GOpen.pop_back();
    NativeWindow().Unmap();
    TNativeWindow::RestoreFocus(focus);
  }

 protected:
  void PaintWindow(TSurface& surface) override {
    if (FErrorIcon) {
      // The error sign: a red disc with a white cross.
      surface.FillEllipse(TRect{FMargin, FMargin, FMargin + FIconSize, FMargin + FIconSize}, 0x000000E0);
      // The cross is inset 10 scaled pixels from each side of the disc's square.
      const int32_t a = FMargin + Screen->Scaled(10), b = FMargin + FIconSize - Screen->Scaled(10);
      surface.ThickLine(a, a, b, b, Screen->Scaled(3), clWhite);
      surface.ThickLine(a, b, b, a, Screen->Scaled(3), clWhite);
    }
    int32_t y = FTextTop;
    for (const auto& line : FLines) {
      surface.Text(FTextLeft, y, clWindowText, line, surface.Area());
      y += TextHeight();
    }
  }

  void WindowMapped(bool mapped) override {
    // Focus is taken only once the window is mapped, so keys reach KeyDown.
    if (mapped) NativeWindow().TakeFocus();
  }

  void KeyDown(const TKeyEvent& key) override {
    const uint32_t sym = key.KeySym;
    // Any of these keys dismisses the box, just like OK; other keys are ignored.
    if (sym == ksReturn || sym == ksKPEnter || sym == ksEscape || sym == ksSpace) FDone = true;
  }

  void CloseRequested() override { FDone = true; }

 private:
  std::string FText;
  bool FErrorIcon;
  std::vector<std::string> FLines;
  int32_t FTextLeft = 0, FTextTop = 0;
  bool FDone = false;
  TDialogButton FOk;
  int32_t FMargin, FIconSize;
};

}  // namespace

int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  // Only MB_ICONERROR is read from flags; the result is IDOK however the box was closed.
  TMessageBoxWindow box(text, caption, (flags & MB_ICONERROR) != 0);
  box.Run();
  return IDOK;
}

// 0 when no box is open.
unsigned long OpenMessageBoxWindow() { return GOpen.empty() ? 0 : GOpen.back().Window; }

std::string OpenMessageBoxText() { return GOpen.empty() ? std::string() : GOpen.back().Text; }
