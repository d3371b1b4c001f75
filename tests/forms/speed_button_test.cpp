// Tool buttons worked with the real pointer, step by step. After every step the button's pixels
// tell which image of the strip it shows (each image is one solid colour), whether its face is
// raised or sunken (the top-left edge light or dark), and that the strip's transparent colour
// lets the face colour through; the clicks so far are the handler's record.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/forms/forms_support.h"

namespace {

using TAct = std::function<void(TTestForm&)>;

// Looks up a component by name and requires it to be a TSpeedButton. A missing or differently
// typed component throws, which ends the running test instead of handing back a null reference.
TSpeedButton& ButtonNamed(TTestForm& form, const std::string& name) {
  auto* button = dynamic_cast<TSpeedButton*>(form.FindComponent(name));
  if (button == nullptr) throw std::logic_error("no button " + name);
  return *button;
}

// Formats a colour as '#' and at least six upper-case hex digits, e.g. 0xFF00 gives "#00FF00". The
// 16-byte buffer holds even eight digits along with the '#' and the terminator.
std::string Hex(uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06X", colour);
  return text;
}

// "<image> image, <raised|sunken>", with any surprise spelled out.
std::string Look(TTestForm& form, const TSpeedButton& button) {
  // The pixel is read live from the panel on each call, so the expected face is whatever colour
  // the panel shows when the step runs.
  const uint32_t face = ReadPixels(form.Panel1->Handle(), 150, 12, 1, 1).At(0, 0);  // no control there
  const TPixels pixels = ReadControl(button);
  // The sample at (12, 9) decides which strip image is shown, since each image is one solid
  // colour. Any other colour is reported by value, so a failed expectation shows what was actually
  // drawn.
  const uint32_t centre = pixels.At(12, 9);
  std::string look;
  if (centre == TestStrip::Up) look = "up";
  else if (centre == TestStrip::Disabled) look = "disabled";
  else if (centre == TestStrip::Clicked) look = "clicked";
  else if (centre == TestStrip::Down) look = "down";
  else look = "no strip colour (" + Hex(centre) + ")";
  look += " image, ";
  // The top-left pixel is the light edge of a raised face and the dark edge of a sunken one.
  const uint32_t corner = pixels.At(0, 0);
  // This sums the three 8-bit channels, giving 0 to 765, and the sum must exceed 384 to count as
  // raised. White (765) reads raised, while a mid grey 0x808080, at exactly 384, already reads
  // sunken.
  const uint32_t lightness = (corner & 0xFF) + (corner >> 8 & 0xFF) + (corner >> 16 & 0xFF);
  look += lightness > 3 * 128 ? "raised" : "sunken";
  // Inside the transparent block of every image, raised or shifted one pixel when sunken.
  if (pixels.At(3, 15) != face) look += ", transparent block shows " + Hex(pixels.At(3, 15)) + " not the face";
  return look;
}

// Like the other builders here, this returns an action instead of acting, so a step table can be
// written first and run later by RunSteps. The captured name must outlive the action, which string
// literals do.
TAct Over(const char* name) {
  return [name](TTestForm& form) { MoveToCentre(ButtonNamed(form, name)); };
}
TAct InPanel(int32_t x, int32_t y) {
  return [x, y](TTestForm& form) { MoveTo(*form.Panel1, x, y); };
}
// Places the pointer, in screen coordinates, 40 pixels right of the client area's top-right corner
// and 10 below its top, so it lies off the form window altogether.
void OutsideTheForm(TTestForm& form) {
  const POINT corner = form.ClientToScreen(POINT{form.ClientWidth(), 0});
  MoveToScreen(corner.x + 40, corner.y + 10);
}
// Button numbers as the step labels below use them: 1 is left, 2 is middle, 3 is right.
TAct PressWith(unsigned int button) {
  return [button](TTestForm&) { Press(button); };
}
TAct ReleaseWith(unsigned int button) {
  return [button](TTestForm&) { Release(button); };
}
TAct Enable(const char* name, bool enabled) {
  return [name, enabled](TTestForm& form) { ButtonNamed(form, name).SetEnabled(enabled); };
}
TAct LatchByCode(const char* name, bool down) {
  return [name, down](TTestForm& form) { ButtonNamed(form, name).SetDown(down); };
}
// Runs several actions as one step, so only the state after the last of them is checked. The
// vector is copied into the returned action.
TAct Then(std::vector<TAct> acts) {
  return [acts](TTestForm& form) {
    for (const TAct& act : acts) act(form);
  };
}
const TAct PressLeft = PressWith(1), ReleaseLeft = ReleaseWith(1);

// One row of a step table: an action, then what must hold once the display has settled.
struct TStep {
  // Label attached to every failed expectation of the step.
  const char* What;
  TAct Act;
  // Name of the button whose look and Down state are checked. It need not be the button the action
  // touched.
  const char* Watched;
  // Expected string from Look, such as "clicked image, sunken".
  std::string Look;
  bool Down;
  std::vector<std::string> Clicks;  // every click so far
};

// Runs the steps in order on the same form, so each step starts from the state the previous one
// left, including the pointer position and any button still held.
void RunSteps(TTestForm& form, const std::vector<TStep>& steps) {
  for (const TStep& step : steps) {
    step.Act(form);
    // Lets pending events and repaints run before pixels are read. Without it, the look could
    // still be the previous step's.
    Settle();
    TSpeedButton& watched = ButtonNamed(form, step.Watched);
    // The checks are non-fatal, so one wrong step still reports the steps after it.
    EXPECT_EQ(Look(form, watched), step.Look) << step.What << " (" << step.Watched << ")";
    EXPECT_EQ(watched.Down(), step.Down) << step.What;
    // Clicks accumulates across steps, which is why each row repeats the earlier clicks.
    EXPECT_EQ(form.Clicks, step.Clicks) << step.What;
  }
}

using SpeedButtonTest = FormsTest;

// A press alone gives the clicked look but no click; a click is counted only when the left button
// is released over the same button. Dragging off and back while held restores the clicked look.
// Right and middle buttons change nothing, yet a left click still counts while the right button is
// held, which gives the second click.
TEST_F(SpeedButtonTest, PushButtonClicksOnlyOnALeftReleaseOverItself) {
  TTestForm& form = MakeForm();
  const std::vector<std::string> none, one = {"SpeedButton1"}, two = {"SpeedButton1", "SpeedButton1"};
  RunSteps(form, {
      {"pointer over it", Over("SpeedButton1"), "SpeedButton1", "up image, raised", false, none},
      {"left press", PressLeft, "SpeedButton1", "clicked image, sunken", false, none},
      {"dragged off, still on the panel", InPanel(150, 12), "SpeedButton1", "up image, raised", false, none},
      {"dragged out of the window", OutsideTheForm, "SpeedButton1", "up image, raised", false, none},
      {"dragged back", Over("SpeedButton1"), "SpeedButton1", "clicked image, sunken", false, none},
      {"released over it", ReleaseLeft, "SpeedButton1", "up image, raised", false, one},
      {"pressed again", PressLeft, "SpeedButton1", "clicked image, sunken", false, one},
      {"dragged off", InPanel(150, 12), "SpeedButton1", "up image, raised", false, one},
      {"released off it", ReleaseLeft, "SpeedButton1", "up image, raised", false, one},
      {"pressed, dragged onto a neighbour", Then({Over("SpeedButton1"), PressLeft, Over("SpeedButton3")}),
       "SpeedButton3", "up image, raised", false, one},
      {"released on the neighbour", ReleaseLeft, "SpeedButton3", "up image, raised", false, one},
      {"right press", Then({Over("SpeedButton1"), PressWith(3)}), "SpeedButton1", "up image, raised", false, one},
      {"right release", ReleaseWith(3), "SpeedButton1", "up image, raised", false, one},
      {"middle press and release", Then({PressWith(2), ReleaseWith(2)}), "SpeedButton1", "up image, raised", false,
       one},
      {"a left click while the right is held", Then({PressWith(3), PressLeft, ReleaseLeft, ReleaseWith(3)}),
       "SpeedButton1", "up image, raised", false, two},
  });
}

// A disabled button keeps its disabled image whatever the pointer does. Disabling it while the
// left button is held cancels the press, so the release that follows gives no click.
TEST_F(SpeedButtonTest, DisabledButtonShowsItsImageAndTakesNoClicks) {
  TTestForm& form = MakeForm();
  const std::vector<std::string> none, one = {"SpeedButton1"};
  RunSteps(form, {
      {"disabled", Then({Over("SpeedButton1"), Enable("SpeedButton1", false)}), "SpeedButton1",
       "disabled image, raised", false, none},
      {"left press", PressLeft, "SpeedButton1", "disabled image, raised", false, none},
      {"left release", ReleaseLeft, "SpeedButton1", "disabled image, raised", false, none},
      {"enabled again", Enable("SpeedButton1", true), "SpeedButton1", "up image, raised", false, none},
      {"pressed, then disabled while held", Then({PressLeft, Enable("SpeedButton1", false)}), "SpeedButton1",
       "disabled image, raised", false, none},
      {"released over it while disabled", ReleaseLeft, "SpeedButton1", "disabled image, raised", false, none},
      {"enabled, clicked", Then({Enable("SpeedButton1", true), PressLeft, ReleaseLeft}), "SpeedButton1",
       "up image, raised", false, one},
  });
}

// A latched button reports Down() true and shows the down image. Pressing it again shows the
// clicked image without changing Down, and only a release over it changes the latch. Disabled
// while latched, it keeps its sunken face.
TEST_F(SpeedButtonTest, LatchedButtons) {
  TTestForm& form = MakeForm();
  using V = std::vector<std::string>;
  RunSteps(form, {
      // SpeedButton2 has AllowAllUp: a click latches it, the next click releases it.
      {"up at start", Over("SpeedButton2"), "SpeedButton2", "up image, raised", false, V{}},
      {"pressed", PressLeft, "SpeedButton2", "clicked image, sunken", false, V{}},
      {"released: latched", ReleaseLeft, "SpeedButton2", "down image, sunken", true, V{"SpeedButton2"}},
      {"pressed while latched", PressLeft, "SpeedButton2", "clicked image, sunken", true, V{"SpeedButton2"}},
      {"dragged off", InPanel(150, 12), "SpeedButton2", "down image, sunken", true, V{"SpeedButton2"}},
      {"released off it: still latched", ReleaseLeft, "SpeedButton2", "down image, sunken", true, V{"SpeedButton2"}},
      {"a click releases it", Then({Over("SpeedButton2"), PressLeft, ReleaseLeft}), "SpeedButton2",
       "up image, raised", false, V{"SpeedButton2", "SpeedButton2"}},
      {"latched by code", LatchByCode("SpeedButton2", true), "SpeedButton2", "down image, sunken", true,
       V{"SpeedButton2", "SpeedButton2"}},
      {"disabled while latched", Enable("SpeedButton2", false), "SpeedButton2", "disabled image, sunken", true,
       V{"SpeedButton2", "SpeedButton2"}},
      {"clicked while disabled", Then({PressLeft, ReleaseLeft}), "SpeedButton2", "disabled image, sunken", true,
       V{"SpeedButton2", "SpeedButton2"}},
      // SpeedButton1 has no AllowAllUp: latched by code, a click fires and leaves it latched.
      {"push button latched by code", LatchByCode("SpeedButton1", true), "SpeedButton1", "down image, sunken", true,
       V{"SpeedButton2", "SpeedButton2"}},
      {"clicked", Then({Over("SpeedButton1"), PressLeft, ReleaseLeft}), "SpeedButton1", "down image, sunken", true,
       V{"SpeedButton2", "SpeedButton2", "SpeedButton1"}},
  });
}

TEST_F(SpeedButtonTest, LaterButtonLiesOnTopWhereTwoOverlap) {
  TTestForm& form = MakeForm();
  // SpeedButton4 (later in the layout) now covers SpeedButton3's right part: x 60 to 74.
  form.SpeedButton4->SetLeft(form.SpeedButton3->Left() + 10);
  // Lets the move repaint before any pixel is sampled.
  Settle();
  // Reads one pixel from the panel's window, so it sees whichever button was drawn last at that
  // spot.
  const auto panelPixel = [&](int32_t x, int32_t y) { return ReadPixels(form.Panel1->Handle(), x, y, 1, 1).At(0, 0); };
  // An empty spot of the panel, the same one Look uses for the face colour.
  const uint32_t face = panelPixel(150, 12);
  // Kept to check below that pressing SpeedButton3 does not paint over SpeedButton4's corner.
  const uint32_t button4Corner = panelPixel(form.SpeedButton4->Left(), form.SpeedButton4->Top());
  EXPECT_EQ(panelPixel(55, 11), TestStrip::Up) << "SpeedButton3's own part";
  EXPECT_EQ(panelPixel(62, 11), face) << "SpeedButton4's face over SpeedButton3's image";

  // Held, SpeedButton3 repaints its image; SpeedButton4 still covers the overlap.
  MoveTo(*form.Panel1, 55, 12);
  Press(1);
  EXPECT_EQ(panelPixel(55, 11), TestStrip::Clicked);
  EXPECT_EQ(panelPixel(62, 11), face);
  EXPECT_EQ(panelPixel(form.SpeedButton4->Left(), form.SpeedButton4->Top()), button4Corner);
  Release(1);

  // x 65 and 72 lie in the overlap, 80 lies on SpeedButton4 alone and 55 on SpeedButton3 alone.
  // The expected list starts with the SpeedButton3 click from the release above.
  for (const int32_t x : {65, 72, 80, 55}) {
    MoveTo(*form.Panel1, x, 12);
    Press(1);
    Release(1);
  }
  EXPECT_EQ(form.Clicks,
            (std::vector<std::string>{"SpeedButton3", "SpeedButton4", "SpeedButton4", "SpeedButton4", "SpeedButton3"}));

  // Disabled, the one on top lets the press through to the one below.
  form.SpeedButton4->SetEnabled(false);
  // Cleared so only the clicks made after disabling are compared.
  form.Clicks.clear();
  // x 65 now reaches SpeedButton3 under the disabled SpeedButton4, while x 80, on SpeedButton4
  // alone, gives no click.
  for (const int32_t x : {65, 80}) {
    MoveTo(*form.Panel1, x, 12);
    Press(1);
    Release(1);
  }
  EXPECT_EQ(form.Clicks, std::vector<std::string>{"SpeedButton3"});
}

}  // namespace
