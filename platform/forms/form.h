#pragma once
// TForm: a top-level window, built from its layout. X sizes windows by their client area,
// so the form's bounds are its client area; the window manager adds the frame.
#include <memory>
#include <string>
#include <string_view>

#include "platform/forms/bitmap.h"
#include "platform/forms/canvas.h"
#include "platform/forms/layout_binding.h"
#include "platform/forms/win_control.h"

enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter };

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  void SetCaption(const std::string& caption) override;
  // A new size after the form has first been shown runs OnResize, once the children are aligned.
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle style);
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition position) { FPosition = position; }
  const TBitmap& Icon() const { return FIcon; }
  void SetIcon(const std::string& name);
  void SetClientWidth(int32_t width) { SetBounds(Left(), Top(), width, Height()); }
  void SetClientHeight(int32_t height) { SetBounds(Left(), Top(), Width(), height); }

  // The resolution the form's numbers are for: the layout's (96) as it is read, then the
  // screen's, to which the layout scales it (Scaled, as the toolkit we follow has it).
  int32_t PixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(int32_t pixelsPerInch) { FPixelsPerInch = pixelsPerInch; }
  // The font's height in pixels, negative for the characters' own height (Font.Height); the
  // form's font is that of every text in it.
  int32_t FontHeight() const { return FFontHeight; }
  void SetFontHeight(int32_t height);
  // The height of the font's text at the form's resolution, as the layout states it (13 at 96).
  int32_t TextHeight() const { return FTextHeight; }
  void SetTextHeight(int32_t height) { FTextHeight = height; }
  // Scales the form to another resolution: children, client size, font, text height; where
  // it is shown it stays where it is and its OnResize runs.
  void ChangeScale(int32_t toPpi, int32_t fromPpi) override;

  const TNotifyEvent& OnCreate() const { return FOnCreate; }
  void SetOnCreate(TNotifyEvent handler) { FOnCreate = std::move(handler); }
  const TCloseEvent& OnClose() const { return FOnClose; }
  void SetOnClose(TCloseEvent handler) { FOnClose = std::move(handler); }
  const TNotifyEvent& OnResize() const { return FOnResize; }
  void SetOnResize(TNotifyEvent handler) { FOnResize = std::move(handler); }

  // The form's drawing surface over its client area, clipped by its child windows.
  TCanvas* Canvas() { return &FCanvas; }

  void Show();
  void Hide();
  // A close request: OnClose decides; closing the main form ends the application.
  void Close();
  // Runs OnCreate; the application calls it once the form is constructed.
  void DoCreate();

  // Builds the components the layout describes, in file order, owned by this form, and binds
  // fields and handlers by name (see TLayoutLoader), then lays the aligned ones out.
  // className must be the layout's root class.
  void LoadLayout(std::string_view text, const std::string& className, const TLayoutBindings& bindings);

  TPropertyResult SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                    const TLayoutBindings& bindings) override;
  static const TPropertyTable<TForm>& StoredProperties();

  TAccessibleRole AccessibleRole() const override { return TAccessibleRole::arFrame; }
  TAccessibleStates AccessibleStates() const override {
    return TWinControl::AccessibleStates().Include(TAccessibleState::asResizable);
  }

 protected:
  void CloseRequested() override { Close(); }
  void WindowDestroyed() override;

 private:
  HDC CanvasHandle();
  // OnResize where no handler's guard is around: reported, and the caller goes on.
  void DoResizeGuarded();
  void DoResize();
  void ApplyWindowManagerHints();
  // Follows the screen's resolution once the layout has been scaled to it.
  void FollowScreenResolution();
  void LoadIcon();

  TFormStyle FFormStyle = TFormStyle::fsNormal;
  TPosition FPosition = TPosition::poDesigned;
  TBitmap FIcon;
  TNotifyEvent FOnCreate;
  TCloseEvent FOnClose;
  TNotifyEvent FOnResize;
  HDC FDC = nullptr;
  TCanvas FCanvas;
  bool FShown = false;   // mapped at least once
  int32_t FPixelsPerInch = 96;
  int32_t FFontHeight = -11;
  int32_t FTextHeight = 13;
  uint64_t FResolutionObserver = 0;  // 0: the layout said nothing of its resolution
};
