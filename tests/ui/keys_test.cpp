// The keyboard, typed through the real server (XTest) into the focused window: each button's
// keys do what a click on it does, the arrows move the pointer, Ctrl+C and Ctrl+Shift+C put the
// colour on the clipboard, read back by another client (xclip) as a user's paste would.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "tests/support/child.h"
#include "tests/support/xvfb.h"
#include "tests/ui/main_window.h"
#include "tests/ui/picture.h"

namespace {

struct TKey {
  KeySym Sym;
  unsigned int Modifiers;  // ShiftMask, ControlMask, Mod1Mask (Alt), Mod4Mask (Super)
};

std::string Describe(const TKey& key) {
  std::string name;
  if ((key.Modifiers & ControlMask) != 0) name += "Ctrl+";
  if ((key.Modifiers & Mod1Mask) != 0) name += "Alt+";
  if ((key.Modifiers & Mod4Mask) != 0) name += "Super+";
  if ((key.Modifiers & ShiftMask) != 0) name += "Shift+";
  return name + XKeysymToString(key.Sym);
}

void Press(const TKey& key) { PressKey(key.Sym, key.Modifiers); }


// The factor as the zoom text tells it (set by a click, so "1 : N "), and the buttons.
TZoomState Shown() {
  TForm1& form = MainWindow();
  const std::string text = form.StatusBar1->Panels(0)->Text();
  int32_t factor = -1;
  if (text.rfind("1 : ", 0) == 0 && text.size() > 5 && text.back() == ' ') factor = std::stoi(text.substr(4));
  return TZoomState{factor, form.SpeedButton1->Enabled(), form.SpeedButton3->Enabled()};
}


std::string PositionOf(int32_t x, int32_t y) { return std::to_string(x) + ";" + std::to_string(y); }


// What a paste gets from the clipboard now. xclip asks this process, whose loop goes on
// answering while it waits for xclip to end.
TRun Paste() { return Run({"xclip", "-selection", "clipboard", "-o"}, TXvfbEnvironment::Server().DisplayName()); }

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override { RestoreStart(); }
  void TearDown() override {
    TForm1& form = MainWindow();
    for (TSpeedButton* button : {form.SpeedButton1, form.SpeedButton2, form.SpeedButton3, form.SpeedButton7})
      if (!button->Enabled()) button->SetEnabled(true);
    RestoreStart();
  }
};

TEST_F(KeysTest, ZoomKeysDoWhatTheirButtonsClicksDo) {
  struct TTransition {
    TZoomState From, To;  // as a click on the key's button goes (zoom_test.cpp)
  };
  // Each group in an order where one transition mostly ends where the next begins.
  const std::vector<TTransition> zoomIn = {
      {{2, true, true}, {3, true, true}},
      {{19, true, true}, {20, true, true}},
      {{20, true, true}, {20, false, true}},
      {{20, false, true}, {20, false, true}},  // its button disabled: nothing
  };
  const std::vector<TTransition> zoomOut = {
      {{20, false, true}, {19, true, true}},
      {{2, true, true}, {1, true, true}},
      {{1, true, true}, {1, true, false}},
      {{1, true, false}, {1, true, false}},  // its button disabled: nothing
  };
  const std::vector<TTransition> originalSize = {
      {{11, true, true}, {1, true, false}},
      {{1, true, false}, {1, true, false}},
      {{20, false, true}, {1, true, false}},
  };
  // With Ctrl, Alt or Super held a key does nothing, whatever its button would do.
  const std::vector<TTransition> nothing = {{{5, true, true}, {5, true, true}}};
  struct TGroup {
    std::vector<TKey> Keys;
    const std::vector<TTransition>& Transitions;
  };
  const TGroup groups[] = {
      {{{XK_plus, 0}, {XK_equal, 0}, {XK_KP_Add, 0}}, zoomIn},
      {{{XK_minus, 0}, {XK_KP_Subtract, 0}}, zoomOut},
      {{{XK_1, 0}, {XK_0, 0}}, originalSize},
      {{{XK_plus, ControlMask}, {XK_plus, Mod1Mask}, {XK_plus, Mod4Mask}, {XK_equal, ControlMask},
        {XK_KP_Add, Mod4Mask}, {XK_minus, ControlMask}, {XK_KP_Subtract, Mod1Mask}, {XK_1, ControlMask},
        {XK_0, Mod1Mask}, {XK_1, Mod4Mask}},
       nothing},
  };
  TForm1& form = MainWindow();
  std::optional<TZoomState> now;  // as the last row left it, when it went as expected
  for (const TGroup& group : groups) {
    for (const TKey& key : group.Keys) {
      for (const TTransition& t : group.Transitions) {
        std::ostringstream trace;
        trace << "from " << t.From << ", " << Describe(key);
        SCOPED_TRACE(trace.str());
        if (now != t.From) ReachZoomState(t.From);
        ASSERT_EQ(Shown(), t.From);
        Press(key);
        EXPECT_EQ(Shown(), t.To);
        EXPECT_EQ(form.StatusBar1->Panels(0)->Text(), "1 : " + std::to_string(t.To.Factor) + " ");
        EXPECT_TRUE(form.SpeedButton2->Enabled());
        EXPECT_FALSE(form.SpeedButton7->Down()) << "the crosshair is no part of the zoom";
        now = Shown() == t.To ? std::optional(t.To) : std::nullopt;
      }
    }
  }
}

// c latches the crosshair button as a click does, and the picture shows the crosshair or not.
TEST_F(KeysTest, CTogglesTheCrosshairWithItsButtonsPressedState) {
  TForm1& form = MainWindow();
  PlaceClearOf(TScreenRect{700 - 80, 500 - 60, 160, 120});
  PointerTo(700, 500);
  auto crosshairShown = [] { return ReadClient().At(127, 106) == PureBlue && ReadClient().At(132, 111) == PureBlue; };
  for (const bool on : {true, false, true, false}) {
    SCOPED_TRACE(on ? "c: on" : "c: off");
    Press({XK_c, 0});
    EXPECT_EQ(form.SpeedButton7->Down(), on);
    EXPECT_TRUE(WaitUntil([&] {
      WaitTicks(1);
      return crosshairShown() == on;
    }));
    EXPECT_EQ(Shown(), (TZoomState{2, true, true})) << "the crosshair is no part of the zoom";
  }
  // Ctrl+c copies instead; Alt and Super make it nothing.
  for (const TKey key : {TKey{XK_c, ControlMask}, TKey{XK_c, ControlMask | ShiftMask}, TKey{XK_c, Mod1Mask},
                         TKey{XK_c, Mod4Mask}}) {
    SCOPED_TRACE(Describe(key));
    Press(key);
    EXPECT_FALSE(form.SpeedButton7->Down());
    WaitTicks(2);
    EXPECT_FALSE(crosshairShown());
  }
}

// The keys go through the buttons: while one is disabled its keys do nothing either.
TEST_F(KeysTest, KeysOfADisabledButtonDoNothing) {
  TForm1& form = MainWindow();
  struct TRow {
    TSpeedButton* Button;
    std::vector<TKey> Keys;
  };
  const TRow rows[] = {
      {form.SpeedButton1, {{XK_plus, 0}, {XK_equal, 0}, {XK_KP_Add, 0}}},
      {form.SpeedButton2, {{XK_1, 0}, {XK_0, 0}}},
      {form.SpeedButton3, {{XK_minus, 0}, {XK_KP_Subtract, 0}}},
      {form.SpeedButton7, {{XK_c, 0}}},
  };
  SetZoom(5);
  for (const TRow& row : rows) {
    for (const TKey& key : row.Keys) {
      SCOPED_TRACE(row.Button->Name() + " disabled, " + Describe(key));
      row.Button->SetEnabled(false);
      Press(key);
      row.Button->SetEnabled(true);
      EXPECT_EQ(Shown(), (TZoomState{5, true, true}));
      EXPECT_FALSE(form.SpeedButton7->Down());
    }
  }
}

TEST_F(KeysTest, ArrowsMoveThePointerByAPixelWithShiftByTen) {
  TForm1& form = MainWindow();
  struct TRow {
    TPoint From;
    TKey Key;
    TPoint To;
  };
  const TRow rows[] = {
      {{500, 400}, {XK_Left, 0}, {499, 400}},
      {{500, 400}, {XK_Right, 0}, {501, 400}},
      {{500, 400}, {XK_Up, 0}, {500, 399}},
      {{500, 400}, {XK_Down, 0}, {500, 401}},
      {{500, 400}, {XK_Left, ShiftMask}, {490, 400}},
      {{500, 400}, {XK_Right, ShiftMask}, {510, 400}},
      {{500, 400}, {XK_Up, ShiftMask}, {500, 390}},
      {{500, 400}, {XK_Down, ShiftMask}, {500, 410}},
      // The screen's edges stop it.
      {{0, 0}, {XK_Left, 0}, {0, 0}},
      {{0, 0}, {XK_Up, 0}, {0, 0}},
      {{3, 5}, {XK_Left, ShiftMask}, {0, 5}},
      {{3, 5}, {XK_Up, ShiftMask}, {3, 0}},
      {{1023, 767}, {XK_Right, 0}, {1023, 767}},
      {{1023, 767}, {XK_Down, 0}, {1023, 767}},
      {{1020, 760}, {XK_Right, ShiftMask}, {1023, 760}},
      {{1020, 760}, {XK_Down, ShiftMask}, {1020, 767}},
      // With Ctrl, Alt or Super held nothing moves. (openbox keeps Ctrl+Alt, Alt+Shift and
      // Super+Shift with the arrows for itself.)
      {{500, 400}, {XK_Left, ControlMask}, {500, 400}},
      {{500, 400}, {XK_Right, Mod1Mask}, {500, 400}},
      {{500, 400}, {XK_Up, Mod4Mask}, {500, 400}},
      {{500, 400}, {XK_Down, ControlMask | ShiftMask}, {500, 400}},
      {{500, 400}, {XK_Left, Mod1Mask}, {500, 400}},
      {{500, 400}, {XK_Down, Mod4Mask}, {500, 400}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE("at " + PositionOf(row.From.X, row.From.Y) + ", " + Describe(row.Key));
    PointerTo(row.From.X, row.From.Y);
    Press(row.Key);
    const std::string to = PositionOf(row.To.X, row.To.Y);
    // The move goes out with the key's handling; a second key press at once would see it.
    Settle();
    const POINT pointer = PointerPosition();
    EXPECT_EQ(PositionOf(pointer.x, pointer.y), to);
    EXPECT_TRUE(WaitUntil([&] {
      WaitTicks(1);
      return form.StatusBar1->Panels(1)->Text() == to;
    })) << "the position text says " << form.StatusBar1->Panels(1)->Text();
  }
}

// Ctrl+C copies the colour at the probe point as #rrggbb, Ctrl+Shift+C the colour text as the
// status bar shows it. A window of one pixel, of the colour, lies on the screen pixel the probe
// point shows; the screen around it shows the coordinate pattern, so a colour read one pixel
// off is no longer the colour.
TEST_F(KeysTest, CtrlCCopiesTheProbeColour) {
  TForm1& form = MainWindow();
  constexpr int32_t PointerX = 700, PointerY = 500;
  TXDisplay& x = TXDisplay::Instance();
  TPictureSetting setting;
  setting.Source = SourceArea(PointerX, PointerY, 265, 212, 2, x.ScreenWidth(), x.ScreenHeight());
  setting.ScreenWidth = x.ScreenWidth();
  setting.ScreenHeight = x.ScreenHeight();
  const TPoint probe = SourcePixelAt(setting, 132, 106);
  PlaceClearOf(TScreenRect{setting.Source.X, setting.Source.Y, setting.Source.Width, setting.Source.Height});
  struct TCase {
    uint32_t Colour;  // 0x00BBGGRR
    bool Crosshair;   // drawn over the probe point, never read
    const char* Hex;
  };
  const TCase cases[] = {
      {0x000000, false, "#000000"},
      {0xFF0000, false, "#0000ff"},
      {0x030201, false, "#010203"},
      {0x000000, true, "#000000"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Hex) + (c.Crosshair ? " under the crosshair" : ""));
    SetCrosshair(c.Crosshair);
    TTestWindow dot(x.Root(), probe.X, probe.Y, 1, 1, c.Colour);
    dot.Show();
    PointerTo(PointerX, PointerY);
    const std::string text = ExpectedColourText(c.Colour);
    ASSERT_TRUE(WaitUntil([&] {
      WaitTicks(1);
      return form.StatusBar1->Panels(2)->Text() == text;
    })) << "the readout says " << form.StatusBar1->Panels(2)->Text();

    Press({XK_c, ControlMask});
    TRun paste = Paste();
    EXPECT_EQ(paste.ExitCode, 0) << paste.Err;
    EXPECT_EQ(paste.Out, c.Hex);
    Press({XK_c, ControlMask | ShiftMask});
    paste = Paste();
    EXPECT_EQ(paste.ExitCode, 0) << paste.Err;
    EXPECT_EQ(paste.Out, text);
    EXPECT_EQ(paste.Out, form.StatusBar1->Panels(2)->Text());
    EXPECT_EQ(form.SpeedButton7->Down(), c.Crosshair) << "Ctrl+C is no crosshair key";
  }
}

}  // namespace
