// Hints, with the real pause: the pointer rests on a place, the tool-tip shows after the delay
// (never before it) for controls whose hint is on, disabled ones included, and for nothing else.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/forms/hint_window.h"
#include "platform/x11/display.h"
#include "tests/forms/forms_support.h"

namespace {

using namespace std::chrono_literals;

// WaitUntil with a condition that never holds only returns when the time runs out, so this always
// spends the whole span given.
void Pump(std::chrono::milliseconds time) {
  WaitUntil([] { return false; }, time);
}

// The tool-tip as the server shows it: a viewable window of ours of type TOOLTIP.
Window VisibleTooltip() {
  Display* display = TXDisplay::Instance().Dpy();
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  // Walks the root's direct children and keeps the first one whose first window type is the
  // tool-tip type and that is viewable; if XQueryTree fails, the result stays 0.
  if (XQueryTree(display, TXDisplay::Instance().Root(), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      const auto types = AtomNames(children[i], "_NET_WM_WINDOW_TYPE");
      if (!types.empty() && types.front() == "_NET_WM_WINDOW_TYPE_TOOLTIP" && Viewable(children[i])) {
        found = children[i];
      }
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

// One place for the pointer to rest. Prepare may be null and is then skipped; Point runs after it
// on the freshly made form.
struct THintCase {
  const char* What;
  std::function<void(TTestForm&)> Prepare;
  std::function<void(TTestForm&)> Point;  // moves the pointer there
  std::string Hint;                       // empty: none may show
};

using HintTest = FormsTest;

TEST_F(HintTest, ShowsAfterThePauseForControlsWithHintsOn) {
  const THintCase cases[] = {
      {"enabled button", nullptr, [](TTestForm& f) { MoveToCentre(*f.SpeedButton1); }, "first"},
      {"disabled button", [](TTestForm& f) { f.SpeedButton2->SetEnabled(false); },
       [](TTestForm& f) { MoveToCentre(*f.SpeedButton2); }, "second"},
      {"captioned button", nullptr, [](TTestForm& f) { MoveToCentre(*f.SpeedButton4); }, "fourth"},
      {"button without ShowHint, on a panel without", nullptr, [](TTestForm& f) { MoveToCentre(*f.SpeedButton3); }, ""},
      {"the same button once its panel shows hints", [](TTestForm& f) { f.Panel1->SetShowHint(true); },
       [](TTestForm& f) { MoveToCentre(*f.SpeedButton3); }, "third"},
      {"panel with a hint but no ShowHint", [](TTestForm& f) { f.Panel1->SetHint("panel"); },
       [](TTestForm& f) { MoveTo(*f.Panel1, 150, 12); }, ""},
      {"status bar with a hint but no ShowHint", [](TTestForm& f) { f.StatusBar1->SetHint("bar"); },
       [](TTestForm& f) { MoveToCentre(*f.StatusBar1); }, ""},
      {"the picture area", nullptr, [](TTestForm& f) { MoveTo(f, 100, 100); }, ""},
      {"status panel with a hint of its own",
       [](TTestForm& f) {
         // The first status panel is 35 wide, so x 36 is one pixel into the second panel, whose
         // own hint must win over the bar's.
         f.StatusBar1->SetShowHint(true);
         f.StatusBar1->SetHint("bar");
         f.StatusBar1->Panels(1)->SetHint("second panel");
       },
       [](TTestForm& f) { MoveTo(*f.StatusBar1, 36, 10); }, "second panel"},
      {"its neighbour without one", [](TTestForm& f) {
         // The same setup, but x 34 is still inside the first panel, which has no hint of its own,
         // so the bar's "bar" shows.
         f.StatusBar1->SetShowHint(true);
         f.StatusBar1->SetHint("bar");
         f.StatusBar1->Panels(1)->SetHint("second panel");
       },
       [](TTestForm& f) { MoveTo(*f.StatusBar1, 34, 10); }, "bar"},
      {"status panel with a hint, the bar without ShowHint",
       [](TTestForm& f) { f.StatusBar1->Panels(2)->SetHint("third panel"); },
       [](TTestForm& f) { MoveTo(*f.StatusBar1, 100, 10); }, ""},
  };
  // Each case gets a fresh form and ends by deleting it and moving the pointer to the screen
  // corner, so no hint or hover carries over into the next case.
  for (const THintCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTestForm& form = MakeForm();
    if (c.Prepare) c.Prepare(form);
    c.Point(form);
    const auto rested = std::chrono::steady_clock::now();
    // At 250 ms the pause has not yet passed, so every case, with or without a hint, must still
    // show nothing.
    Pump(250ms);
    EXPECT_EQ(THintWindow::VisibleText(), "") << "shown before the pause";
    if (c.Hint.empty()) {
      Pump(600ms);  // well past the pause
      EXPECT_EQ(THintWindow::VisibleText(), "");
      EXPECT_EQ(VisibleTooltip(), 0u);
    } else {
      // Both must hold: the hint window's own text and a viewable tool-tip window on the server.
      ASSERT_TRUE(WaitUntil([&] { return THintWindow::VisibleText() == c.Hint && VisibleTooltip() != 0; }, 2000ms))
          << "shows '" << THintWindow::VisibleText() << "'";
      // The time is counted from the moment the pointer rested, so it includes the 250 ms already
      // pumped; the hint must not have come up before 400 ms.
      EXPECT_GE(std::chrono::steady_clock::now() - rested, 400ms);
      // Below the pointer, with text on it.
      const Window tip = VisibleTooltip();
      XWindowAttributes attributes{};
      XGetWindowAttributes(TXDisplay::Instance().Dpy(), tip, &attributes);
      Window root = 0, child = 0;
      int pointerX = 0, pointerY = 0, x = 0, y = 0;
      unsigned int mask = 0;
      XQueryPointer(TXDisplay::Instance().Dpy(), TXDisplay::Instance().Root(), &root, &child, &pointerX, &pointerY, &x,
                    &y, &mask);
      // The tool-tip's top edge must be strictly below the pointer and less than 40 pixels under
      // it, e.g. a pointer at y 300 allows a top between 301 and 339.
      EXPECT_GT(attributes.y, pointerY);
      EXPECT_LT(attributes.y, pointerY + 40);
      const TPixels pixels = ReadPixels(tip, 0, 0, attributes.width, attributes.height);
      int dark = 0;
      // A pixel counts as dark when its red, green and blue add up to less than 200; more than
      // four such pixels are taken to be drawn text.
      for (uint32_t p : pixels.Data) dark += ((p & 0xFF) + (p >> 8 & 0xFF) + (p >> 16 & 0xFF)) < 200;
      EXPECT_GT(dark, 4) << "no text on the tool-tip";
      // A press hides it.
      Press(1);
      // Checked right after Press returns, so hiding has to happen once our window has the press,
      // with no extra wait.
      EXPECT_EQ(THintWindow::VisibleText(), "");
      EXPECT_EQ(VisibleTooltip(), 0u);
      Release(1);
    }
    delete GTestForm;
    GTestForm = nullptr;
    MoveToScreen(0, 0);
    Settle();
  }
}

// A panel's hint is the panel's: the next panel's comes up after the short pause, and a hint
// that changes while it shows (the colour's name, as the colour changes) says the new text.
TEST_F(HintTest, StatusPanelsHaveHintsOfTheirOwn) {
  TTestForm& form = MakeForm();
  TStatusBar& bar = *form.StatusBar1;
  bar.SetShowHint(true);
  bar.Panels(1)->SetHint("second");
  bar.Panels(2)->SetHint("third");
  // x 60 falls in the second panel (35 to 95); x 120 falls in the third (95 to 145).
  MoveTo(bar, 60, 10);
  ASSERT_TRUE(WaitUntil([] { return THintWindow::VisibleText() == "second"; }, 2000ms));
  MoveTo(bar, 120, 10);
  const auto moved = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([] { return THintWindow::VisibleText() == "third"; }, 2000ms))
      << "shows '" << THintWindow::VisibleText() << "'";
  // Once a hint is up, moving to a neighbouring panel must bring the next hint up in under 400 ms,
  // well short of the first pause.
  EXPECT_LT(std::chrono::steady_clock::now() - moved, 400ms) << "the short pause, from one panel to the next";
  // Gives 0 when no tool-tip is visible, because the attributes stay zeroed.
  auto tipWidth = [] {
    XWindowAttributes attributes{};
    const Window tip = VisibleTooltip();
    if (tip != 0) XGetWindowAttributes(TXDisplay::Instance().Dpy(), tip, &attributes);
    return attributes.width;
  };
  const int shortWidth = tipWidth();
  ASSERT_GT(shortWidth, 0);
  // The shown hint changes at once, with no pumping, and the window grows to fit the longer text.
  bar.Panels(2)->SetHint("third, changed");
  EXPECT_EQ(THintWindow::VisibleText(), "third, changed");
  EXPECT_GT(tipWidth(), shortWidth) << "the tool-tip fits the longer text";
  bar.Panels(1)->SetHint("second, changed");  // not the one showing
  EXPECT_EQ(THintWindow::VisibleText(), "third, changed");
  // Clearing the hint that is showing hides both the text and the server window.
  bar.Panels(2)->SetHint("");
  EXPECT_EQ(THintWindow::VisibleText(), "");
  EXPECT_EQ(VisibleTooltip(), 0u);
  delete GTestForm;
  GTestForm = nullptr;
  MoveToScreen(0, 0);
  Settle();
}

}  // namespace
