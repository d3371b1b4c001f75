#pragma once
// TControl: anything with bounds in its parent's client area. A control that is not a
// TWinControl has no window of its own: it draws on its parent and gets its parent's mouse
// input routed to it.
#include <cstdint>
#include <string>

#include "platform/forms/accessible.h"
#include "platform/forms/component.h"
#include "platform/gdi.h"

class TWinControl;
class TSurface;

enum class TAlign { alNone, alTop, alBottom };
enum class TMouseButton { mbLeft, mbRight, mbMiddle };

class TControl : public TComponent, public TAccessible {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);

  int32_t Left() const { return FLeft; }
  int32_t Top() const { return FTop; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  void SetLeft(int32_t left) { SetBounds(left, FTop, FWidth, FHeight); }
  void SetTop(int32_t top) { SetBounds(FLeft, top, FWidth, FHeight); }
  void SetWidth(int32_t width) { SetBounds(FLeft, FTop, width, FHeight); }
  void SetHeight(int32_t height) { SetBounds(FLeft, FTop, FWidth, height); }
  virtual void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  TRect BoundsRect() const { return TRect{FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align);
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool enabled);
  // Enabled, and so is every parent: a disabled window takes no input for its children either.
  bool EnabledWithParents() const;
  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool visible);
  const std::string& Caption() const { return FCaption; }
  virtual void SetCaption(const std::string& caption);
  TColor Color() const { return FColor; }
  virtual void SetColor(TColor color);

  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& hint);
  // The keys that do what this control does, told to screen readers with the hint.
  const std::string& AccessibleKeys() const { return FAccessibleKeys; }
  void SetAccessibleKeys(const std::string& keys);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool show);
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool parent);
  // Whether a hint shows for this control: its own ShowHint, or its parent's while
  // ParentShowHint is set.
  bool EffectiveShowHint() const;
  // Where parts of a control have hints of their own (a status bar's panels): the part under
  // a point of its client area, and a part's hint. A control of one hint has the one part 0.
  virtual int32_t HintPartAt(int32_t, int32_t) const { return 0; }
  virtual std::string PartHint(int32_t) const { return FHint; }

  // Screen position of a point in this control's client coordinates.
  virtual POINT ClientToScreen(POINT point) const;

  // Graphic controls draw themselves on their parent; TWinControls paint their own window.
  virtual void Paint(TSurface&) {}
  // Repaints this control's area now, not at some later round; nothing while it cannot be seen.
  virtual void Repaint();

  // Mouse input in this control's client coordinates. The control that takes a press keeps
  // the pointer (is "captured") until the release.
  virtual void MouseDown(TMouseButton, int32_t, int32_t) {}
  virtual void MouseMove(int32_t, int32_t) {}
  virtual void MouseUp(TMouseButton, int32_t, int32_t) {}
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  // The press in progress is abandoned (an error box took over, the pointer was grabbed).
  virtual void CancelMode() {}

  virtual bool IsWinControl() const { return false; }

  // From a resolution of fromPpi pixels per inch to one of toPpi: every position and size times
  // toPpi / fromPpi, each rounded as MulDiv rounds (a form made at 96 shown at another).
  virtual void ChangeScale(int32_t toPpi, int32_t fromPpi);

  // What a screen reader is told: named by the caption, described by the hint.
  TAccessibleRole AccessibleRole() const override { return TAccessibleRole::arPanel; }
  std::string AccessibleName() const override { return FCaption; }
  std::string AccessibleDescription() const override;
  TAccessibleStates AccessibleStates() const override;
  TRect AccessibleBounds() const override;
  TAccessible* AccessibleParent() const override;

  TPropertyResult SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                    const TLayoutBindings& bindings) override;
  static const TPropertyTable<TControl>& StoredProperties();

 protected:
  virtual void BoundsChanged() {}

 private:
  TWinControl* FParent = nullptr;
  int32_t FLeft = 0;
  int32_t FTop = 0;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TAlign FAlign = TAlign::alNone;
  bool FEnabled = true;
  bool FVisible = true;
  std::string FCaption;
  TColor FColor = clBtnFace;
  std::string FHint;
  std::string FAccessibleKeys;
  bool FShowHint = false;
  bool FParentShowHint = true;
};
