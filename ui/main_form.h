#pragma once
// TForm1, Vizor's one window: the tool panel, the picture, the status bar and the refresh
// timer, built from main_form.layout. Every 10 ms the tick copies the screen around the
// pointer, enlarged, straight into the picture area, for as long as anything changes.
#include <cstdint>
#include <optional>
#include <string>

#include "core/magnifier_state.h"
#include "core/refresh_policy.h"
#include "core/view_geometry.h"
#include "platform/forms/form.h"
#include "platform/forms/panel.h"
#include "platform/forms/speed_button.h"
#include "platform/forms/status_bar.h"
#include "platform/forms/timer.h"
#include "platform/gdi.h"

class TForm1 : public TForm {
 public:  // published: bound by name from the layout
  TPanel* Panel1 = nullptr;
  TStatusBar* StatusBar1 = nullptr;
  TTimer* Timer1 = nullptr;
  TSpeedButton* SpeedButton1 = nullptr;
  TSpeedButton* SpeedButton2 = nullptr;
  TSpeedButton* SpeedButton3 = nullptr;
  TSpeedButton* SpeedButton7 = nullptr;
  void FormCreate(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);
  void SpeedButton2Click(TObject* Sender);
  void SpeedButton3Click(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void SpeedButton7Click(TObject* Sender);
  void FormResize(TObject* Sender);

 private:
  HDC ScreenDC = nullptr;  // the whole screen, from FormCreate to FormClose
  int32_t FCrosshairButtonInset = 0;  // from the button's left to the panel's right end, in pixels
  TMagnifierState FState;
  TRefreshPolicy FRefresh;
  std::optional<TColor> FProbeColor;  // as the latest tick read it; the colour panel's hint names it
  // Held, the view stays on this point instead of following the pointer: a pixel of the grid
  // the view counted there, so that the arrows step through a scaled monitor's every pixel.
  struct THeldPoint {
    TPixelGrid Grid;
    POINT At;
  };
  std::optional<THeldPoint> FHeld;
  std::string FFollowingCaption;  // the title while not held, as the layout gives it
  void ResetView();
  void UpdateReadout(int32_t x, int32_t y);
  void ApplyZoomUpdate(const TZoomUpdate& update);
  void PauseUntilChange(const TRect& watched);  // screen coordinates
  void Hold();
  void Release();
  // By whole screen pixels: the pointer; or, where the pointer cannot be moved, the held point
  // by pixels of its grid.
  void MoveProbeBy(int32_t dx, int32_t dy);
  TPixelGrid HeldGrid() const;
  // Something changed that the next tick must show: ticks run again.
  void Wake();

 protected:
  void Painted(const TRect& area) override;
  void WindowMapped(bool mapped) override;
  void KeyDown(const TKeyEvent& key) override;
  // The handlers' own pixel numbers follow the form to another resolution.
  void ChangeScale(int32_t toPpi, int32_t fromPpi) override;

 public:
  explicit TForm1(TComponent* Owner);
  ~TForm1() override;
  bool Held() const { return FHeld.has_value(); }
};

extern TForm1* Form1;

// The layout text TForm1 is built from (compiled in).
extern const char MainFormLayout[];
