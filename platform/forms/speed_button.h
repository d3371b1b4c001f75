#pragma once
// TSpeedButton: a tool button drawn on its parent. It takes no keyboard focus and answers the
// left mouse button only (TButtonControl). Its look follows from three facts, computed in one place:
//
//   enabled | held (pressed here, pointer over it) | down (latched) || image      | face
//   --------+--------------------------------------+----------------++------------+--------
//   no      | -                                    | any            || 2 disabled | as down
//   yes     | yes                                  | any            || 3 clicked  | sunken
//   yes     | no                                   | yes            || 4 down     | sunken
//   yes     | no                                   | no             || 1 up       | raised
//
// A click is a left press and a left release over the same button.
#include <memory>

#include "platform/forms/bitmap.h"
#include "platform/forms/button_control.h"

class TSpeedButton : public TButtonControl {
 public:
  enum class TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

  explicit TSpeedButton(TComponent* owner);

  const TBitmap& Glyph() const { return FGlyph; }
  // Loads the named image; its bottom-left pixel's colour is transparent.
  void SetGlyph(const std::string& name);
  int32_t NumGlyphs() const { return FNumGlyphs; }
  void SetNumGlyphs(int32_t count);
  bool Down() const { return FDown; }
  void SetDown(bool down);
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool allow);
  const TNotifyEvent& OnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }

  // What the button shows now (the glyph image is this state's index).
  TButtonState State() const;
  void Click() override;

  void Paint(TSurface& context) override;
  // The glyph too: the set drawn for the new resolution.
  void ChangeScale(int32_t toPpi, int32_t fromPpi) override;

  // A push button named by its hint; a latching one (AllowAllUp) is a toggle button, checked
  // while down. Its action is a click, as the mouse makes it.
  TAccessibleRole AccessibleRole() const override;
  std::string AccessibleName() const override { return Hint().empty() ? Caption() : Hint(); }
  TAccessibleStates AccessibleStates() const override;
  std::string AccessibleActionName() const override { return "click"; }
  void DoAccessibleAction() override { Click(); }

  TPropertyResult SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                    const TLayoutBindings& bindings) override;
  static const TPropertyTable<TSpeedButton>& StoredProperties();
  // Makes the class known to layouts under its name.
  static void Register(TClassRegistry& registry);

 private:
  void LoadGlyph(const std::string& name);

  TBitmap FGlyph;
  int32_t FPixelsPerInch = 96;  // what the glyph is drawn for
  int32_t FNumGlyphs = 1;
  bool FDown = false;
  bool FAllowAllUp = false;
  TNotifyEvent FOnClick;
};
