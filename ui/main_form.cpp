#include "ui/main_form.h"

#include <algorithm>

#include "core/color_name.h"
#include "core/readout.h"
#include "core/view_geometry.h"
#include "platform/forms/clipboard.h"
#include "platform/forms/keys.h"
#include "platform/forms/screen.h"
#include "platform/screen_source.h"
#include "platform/base/mul_div.h"
#include "ui/res/original_size.xpm"
#include "ui/res/original_size_2x.xpm"
#include "ui/res/original_size_3x.xpm"
#include "ui/res/vizor.xpm"
#include "ui/res/vizor_2x.xpm"
#include "ui/res/vizor_3x.xpm"
#include "ui/res/zoom_in.xpm"
#include "ui/res/zoom_in_2x.xpm"
#include "ui/res/zoom_in_3x.xpm"
#include "ui/res/zoom_out.xpm"
#include "ui/res/zoom_out_2x.xpm"
#include "ui/res/zoom_out_3x.xpm"

TForm1* Form1 = nullptr;

namespace {

// Ticks pause after this many in a row found nothing new to show.
constexpr int QuietTicksBeforePause = 2;

// Each picture as drawn at the layout's size and at twice and three times it, for screens of
// more pixels per inch (scripts/draw_art.py draws them all).
void RegisterImages() {
  struct TArt {
    const char* Name;
    const char* const* Scales[3];  // 1x, 2x, 3x
  };
  const TArt art[] = {
      {"zoom_in", {zoom_in_xpm, zoom_in_2x_xpm, zoom_in_3x_xpm}},
      {"original_size", {original_size_xpm, original_size_2x_xpm, original_size_3x_xpm}},
      {"zoom_out", {zoom_out_xpm, zoom_out_2x_xpm, zoom_out_3x_xpm}},
      {"vizor", {vizor_xpm, vizor_2x_xpm, vizor_3x_xpm}},
  };
  for (const TArt& picture : art) {
    for (int32_t scale = 1; scale <= 3; ++scale) TBitmap::RegisterXpm(picture.Name, picture.Scales[scale - 1], scale);
  }
}

}  // namespace

// A source that reports every change as it comes is watched after every copy: a tick between
// its changes would only copy the same again.
TForm1::TForm1(TComponent* Owner)
    : TForm(Owner), FRefresh(ScreenSource().ReportsEveryChange() ? 0 : QuietTicksBeforePause) {
  RegisterImages();
  TLayoutBindings bindings;
  bindings.Field("Panel1", Panel1);
  bindings.Field("StatusBar1", StatusBar1);
  bindings.Field("Timer1", Timer1);
  bindings.Field("SpeedButton1", SpeedButton1);
  bindings.Field("SpeedButton2", SpeedButton2);
  bindings.Field("SpeedButton3", SpeedButton3);
  bindings.Field("SpeedButton7", SpeedButton7);
  bindings.Handler("FormCreate", this, &TForm1::FormCreate);
  bindings.Handler("Timer1Timer", this, &TForm1::Timer1Timer);
  bindings.Handler("SpeedButton1Click", this, &TForm1::SpeedButton1Click);
  bindings.Handler("SpeedButton2Click", this, &TForm1::SpeedButton2Click);
  bindings.Handler("SpeedButton3Click", this, &TForm1::SpeedButton3Click);
  bindings.Handler("FormClose", this, &TForm1::FormClose);
  bindings.Handler("SpeedButton7Click", this, &TForm1::SpeedButton7Click);
  bindings.Handler("FormResize", this, &TForm1::FormResize);
  LoadLayout(MainFormLayout, "TForm1", bindings);
  // The crosshair button keeps the distance from the panel's right end that the layout gives it
  // (2 pixels short of it, as the first button begins 2 pixels from the left end), at the
  // resolution the layout has been scaled to.
  FCrosshairButtonInset = Panel1->Width() - SpeedButton7->Left();
  // Position and colour change with every tick: screen readers get them at a rate one can
  // listen to, the latest value last.
  StatusBar1->Panels(1)->SetAccessibleUpdates(TAccessibleUpdates::auCoalesced);
  StatusBar1->Panels(2)->SetAccessibleUpdates(TAccessibleUpdates::auCoalesced);
  SpeedButton1->SetAccessibleKeys("+, =, keypad +");
  SpeedButton2->SetAccessibleKeys("1, 0");
  SpeedButton3->SetAccessibleKeys("-, keypad -");
  SpeedButton7->SetAccessibleKeys("c");
  SetAccessibleKeys("space holds the view where the pointer is, or releases it; escape releases it; "
                    "the arrows move the pointer, or the held point, by a pixel, with shift by ten");
  FFollowingCaption = Caption();
  // The colour panel's hint names the colour (the other panels have none).
  StatusBar1->SetShowHint(true);
  StatusBar1->Panels(2)->SetHintSource([this] { return FProbeColor ? ColorName(*FProbeColor) : std::string(); });
}

TForm1::~TForm1() {
  // Destroyed without a close (the application ending otherwise): the screen is still held.
  if (ScreenDC != nullptr) ReleaseDC(nullptr, ScreenDC);
  ScreenSource().StopWatching();
}

void TForm1::ResetView() { FState.ResetView(); }

void TForm1::FormCreate(TObject*) {
  ResetView();
  ScreenDC = GetDC(nullptr);
}

void TForm1::FormClose(TObject*, TCloseAction&) {
  ReleaseDC(nullptr, ScreenDC);
  ScreenDC = nullptr;  // a tick after the close copies nothing
}

void TForm1::Timer1Timer(TObject*) {
  // The view counts the pixels of the monitor under the cursor, which on a desktop that scales
  // by a fraction are finer than the screen's coordinates.
  POINT cursor;
  POINT at;
  TPixelGrid grid;
  if (FHeld) {
    grid = HeldGrid();
    at = FHeld->At;
    cursor = POINT{grid.X.ToScreen(at.x), grid.Y.ToScreen(at.y)};
  } else {
    GetCursorPos(&cursor);
    grid = ScreenSource().GridAt(cursor, at);
  }
  // Nothing in a tick changes the clip box or the screen size: one read each serves the tick
  // (the readout's own read gives the same box; the box is kept from the window's events).
  const TRect clip = Canvas()->ClipRect();
  const int32_t pictureTop = Panel1->Height();
  const TArea source =
      SourceArea(at.x, at.y, clip.Right, clip.Bottom, FState.ZoomFactor(), grid.Width, grid.Height, pictureTop);
  const TArea picture = PictureArea(clip.Right, clip.Bottom, pictureTop);
  const TTickPlan plan =
      FRefresh.Tick(TTickInputs{cursor.x, cursor.y, source, picture, FState.ZoomFactor(), FState.CrosshairOn()});
  if (plan.MarkBaseline) ScreenSource().MarkBaseline();
  if (ScreenDC != nullptr) {
    SelectPixelGrid(ScreenDC, grid);
    StretchBlt(Canvas()->Handle(), picture.X, picture.Y, picture.Width, picture.Height, ScreenDC,
               source.X, source.Y, source.Width, source.Height, SRCCOPY);
  }
  UpdateReadout(cursor.x, cursor.y);
  if (FState.CrosshairOn()) {
    Canvas()->Pen()->SetColor(clBlue);
    for (const TSegment& stroke : CrosshairSegments(clip.Right, clip.Bottom, MulDiv(CrosshairArm, PixelsPerInch(), 96))) {
      Canvas()->MoveTo(stroke.From.X, stroke.From.Y);
      Canvas()->LineTo(stroke.To.X, stroke.To.Y);
    }
  }
  if (plan.Pause) {
    PauseUntilChange(grid.ToScreen(TRect{source.X, source.Y, source.X + source.Width, source.Y + source.Height}));
  }
}

// Paused, the timer neither fires nor wakes the loop; the screen source wakes it at the first
// sign of a change (pointer motion, drawing within the source area), and so do the zoom and
// crosshair buttons, a resize and a repaint of the form. Resumed, the next tick comes at once,
// never sooner than the timer's interval after the last: what shows is what a plain timer
// would show, without waking while the screen is still.
void TForm1::PauseUntilChange(const TRect& watched) {
  Timer1->Pause();
  if (!ScreenSource().WatchChanges(watched, [this] { Wake(); })) Wake();  // it cannot tell: tick on
}

void TForm1::Wake() {
  if (!FRefresh.Changed() || Timer1 == nullptr) return;  // ticking anyway
  ScreenSource().StopWatching();
  Timer1->Resume();
}

void TForm1::Painted(const TRect&) { Wake(); }

// Each key does what its button does, through the button, so a disabled one does nothing and
// the crosshair button latches as with a click. The arrows move the pointer by a pixel (with
// Shift by ten) to pick a colour exactly, or the held point while Space holds the view;
// Ctrl+C copies the colour as #rrggbb, Ctrl+Shift+C the whole colour text. Screen readers see
// every key before this (their key listeners).
void TForm1::KeyDown(const TKeyEvent& key) {
  const bool shift = (key.Modifiers & kmShift) != 0;
  if ((key.Modifiers & (kmAlt | kmSuper)) != 0) return;
  if ((key.Modifiers & kmControl) != 0) {
    if (key.KeySym == ksc || key.KeySym == ksC) {
      SetClipboardText(shift ? StatusBar1->Panels(2)->Text() : HexColorText(FProbeColor.value_or(0)), key.Time);
    }
    return;
  }
  const int32_t step = shift ? 10 : 1;
  switch (key.KeySym) {
    case ksPlus: case ksEqual: case ksKPAdd: SpeedButton1->Click(); break;
    case ks1: case ks0: SpeedButton2->Click(); break;
    case ksMinus: case ksKPSubtract: SpeedButton3->Click(); break;
    case ksc: case ksC: SpeedButton7->Click(); break;
    case ksSpace: if (FHeld) Release(); else Hold(); break;
    case ksEscape: Release(); break;
    case ksLeft: MoveProbeBy(-step, 0); break;
    case ksRight: MoveProbeBy(step, 0); break;
    case ksUp: MoveProbeBy(0, -step); break;
    case ksDown: MoveProbeBy(0, step); break;
    default: break;
  }
}

// The point under the pointer now, not as the last tick saw it.
void TForm1::Hold() {
  POINT cursor;
  GetCursorPos(&cursor);
  POINT at;
  const TPixelGrid grid = ScreenSource().GridAt(cursor, at);
  FHeld = THeldPoint{grid, at};
  SetCaption(FFollowingCaption + " (held)");
  Wake();
}

void TForm1::Release() {
  if (!FHeld) return;
  FHeld.reset();
  SetCaption(FFollowingCaption);
  Wake();
}

// Where the pointer cannot be moved (the compositor's, on a Wayland desktop), the view is held
// first, so the arrows still place the probe.
void TForm1::MoveProbeBy(int32_t dx, int32_t dy) {
  if (!FHeld && ScreenSource().MovePointerBy(dx, dy)) return;
  if (!FHeld) Hold();
  const TPixelGrid grid = HeldGrid();
  FHeld->At.x = std::clamp(FHeld->At.x + dx, 0, std::max(0, grid.Width - 1));
  FHeld->At.y = std::clamp(FHeld->At.y + dy, 0, std::max(0, grid.Height - 1));
  Wake();
}

// The screen may have changed its size since the hold.
TPixelGrid TForm1::HeldGrid() const {
  TPixelGrid grid = FHeld->Grid;
  grid.Width = grid.X.ToGrid(Screen->Width());
  grid.Height = grid.Y.ToGrid(Screen->Height());
  return grid;
}

void TForm1::WindowMapped(bool) { Wake(); }

// Runs after the copy and before the crosshair, so the colour is the picture's, never the
// crosshair's.
void TForm1::UpdateReadout(int32_t x, int32_t y) {
  const TRect clip = Canvas()->ClipRect();
  const TPoint probe = ProbePoint(clip.Right, clip.Bottom);
  const TColor color = Canvas()->Pixels(probe.X, probe.Y);
  const bool renamed = FProbeColor != color;
  FProbeColor = color;
  StatusBar1->Panels(1)->SetText(PositionText(x, y));
  // The name before the text: a screen reader told of the new text finds the name beside it.
  // Worked out only when read (the hint shown, a screen reader asking): the search costs more
  // than the rest of the tick, and while things move the colour changes with every tick.
  if (renamed) StatusBar1->Panels(2)->HintChanged();
  StatusBar1->Panels(2)->SetText(ColorText(color));
}

// The write that disables goes before the one that enables, so the two zoom buttons are
// never both disabled, not even between the writes.
void TForm1::ApplyZoomUpdate(const TZoomUpdate& update) {
  if (update.ZoomInEnabled == false) SpeedButton1->SetEnabled(false);
  if (update.ZoomOutEnabled == false) SpeedButton3->SetEnabled(false);
  if (update.ZoomInEnabled == true) SpeedButton1->SetEnabled(true);
  if (update.ZoomOutEnabled == true) SpeedButton3->SetEnabled(true);
  StatusBar1->Panels(0)->SetText(update.ZoomText);
}

void TForm1::SpeedButton1Click(TObject*) {
  ApplyZoomUpdate(FState.ZoomIn());
  Wake();
}

void TForm1::SpeedButton2Click(TObject*) {
  ApplyZoomUpdate(FState.OriginalSize());
  Wake();
}

void TForm1::SpeedButton3Click(TObject*) {
  ApplyZoomUpdate(FState.ZoomOut());
  Wake();
}

void TForm1::SpeedButton7Click(TObject*) {
  SpeedButton7->SetDown(FState.ToggleCrosshair());
  Wake();
}

// Scaled before the form's new size runs FormResize, which places the button by it.
void TForm1::ChangeScale(int32_t toPpi, int32_t fromPpi) {
  FCrosshairButtonInset = MulDiv(FCrosshairButtonInset, toPpi, fromPpi);
  TForm::ChangeScale(toPpi, fromPpi);
}

void TForm1::FormResize(TObject*) {
  SpeedButton7->SetLeft(Panel1->Width() - FCrosshairButtonInset);
  Wake();
}
