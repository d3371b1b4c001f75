#pragma once
// THintWindow: the tool-tip box, and the one place that decides when it shows. A hint shows
// after the pointer has rested on a control whose hint is on (disabled controls included),
// moves on quickly to a neighbour while one is up, and hides on a press, on leaving, or after
// a while.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gdi.h"

class TControl;
struct THintWindowX;

class THintWindow {
 public:
  static constexpr uint32_t HintPause = 500;       // rest before the first hint
  static constexpr uint32_t HintShortPause = 50;   // to the next control while one shows
  static constexpr uint32_t HintHidePause = 2500;  // how long a hint stays

  // The pointer is over part of control (nullptr: over nothing of ours; part as
  // TControl::HintPartAt tells it) at this screen position.
  static void PointerAt(TControl* control, int32_t part, POINT screen);
  // The control's hints have changed: one of them showing now says the new text.
  static void HintChanged(const TControl* control);
  // Hides the hint and forgets the control under the pointer (a press, an error box).
  static void Cancel();
  // The control is going away.
  static void Forget(TControl* control);

  // What shows now, for tests: empty when no hint is up.
  static std::string VisibleText();

 private:
  static void Show();
  static void Hide();
};
