#pragma once
// TStatusBar with its TStatusPanels: sunken, left-justified panels side by side, each ending
// where the widths so far add up to, the last reaching the bar's end; a size grip in the
// bottom-right corner starts a resize of the window by the window manager.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/mul_div.h"
#include "platform/forms/win_control.h"

class TStatusBar;

// A label to screen readers, named by its text and described by its hint.
class TStatusPanel : public TAccessible {
 public:
  TStatusPanel(TStatusBar& bar, int32_t index) : FBar(bar), FIndex(index) {}

  const std::string& Text() const { return FText; }
  // Compares first: the same text redraws nothing; a new one redraws this panel only, in the
  // event loop's next round.
  void SetText(const std::string& text);
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t width);
  int32_t Index() const { return FIndex; }
  // Shown for this panel alone when the bar shows hints, and its description to screen readers.
  // Compares first.
  std::string Hint() const { return FHintSource ? FHintSource() : FHint; }
  void SetHint(const std::string& hint);
  // A hint worked out only when it is read (shown, or asked for by a screen reader), for one
  // that costs more to make than its panel's text and may change with every text; HintChanged
  // says that it would read differently now.
  void SetHintSource(std::function<std::string()> source);
  void HintChanged();

  TAccessibleRole AccessibleRole() const override { return TAccessibleRole::arLabel; }
  std::string AccessibleName() const override { return FText; }
  std::string AccessibleDescription() const override { return Hint(); }
  TAccessibleStates AccessibleStates() const override;
  TRect AccessibleBounds() const override;
  TAccessible* AccessibleParent() const override;

 private:
  TStatusBar& FBar;
  int32_t FIndex;
  std::string FText;
  std::string FHint;
  std::function<std::string()> FHintSource;
  int32_t FWidth = 50;
};

class TStatusBar : public TWinControl {
 public:
  // The size grip's side at 96 pixels per inch; GripExtent() is the bar's own.
  static constexpr int32_t GripSize = 12;

  explicit TStatusBar(TComponent* owner);
  ~TStatusBar() override;

  int32_t PanelCount() const { return static_cast<int32_t>(FPanels.size()); }
  TStatusPanel* Panels(int32_t index) const;
  TStatusPanel* AddPanel();
  bool SizeGrip() const { return FSizeGrip; }
  int32_t GripExtent() const { return MulDiv(GripSize, FPixelsPerInch, 96); }
  void ChangeScale(int32_t toPpi, int32_t fromPpi) override;
  void SetSizeGrip(bool grip);
  // The panel's extent in the bar, from the left end of the first panel.
  TRect PanelRect(int32_t index) const;
  // How many times a panel was drawn since start, for checking that nothing redraws needlessly.
  uint64_t PanelPaintCount() const { return FPanelPaints; }

  void MouseDown(TMouseButton button, int32_t x, int32_t y) override;
  // Each panel is a part with its own hint (the index); elsewhere, and on a panel without one,
  // the bar's own hint shows.
  int32_t HintPartAt(int32_t x, int32_t y) const override;
  std::string PartHint(int32_t part) const override;
  TPropertyResult SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                    const TLayoutBindings& bindings) override;
  static const TPropertyTable<TStatusBar>& StoredProperties();
  // Makes the class known to layouts under its name.
  static void Register(TClassRegistry& registry);

  TAccessibleRole AccessibleRole() const override { return TAccessibleRole::arStatusBar; }
  int32_t AccessibleChildCount() const override { return PanelCount(); }
  TAccessible* AccessibleChild(int32_t index) const override { return Panels(index); }

 protected:
  void PaintWindow(TSurface& context) override;

 private:
  friend class TStatusPanel;
  void PaintPanel(TSurface& context, int32_t index);
  // A new text is drawn in the event loop's next round (see TEventLoop::Defer).
  void SchedulePanelPaint(int32_t index);
  void PaintScheduledPanels();
  TRect GripRect() const;
  TRect EdgeRect(int32_t index) const;    // the panel's sunken edge
  TRect InsideRect(int32_t index) const;  // within the edge: the ground of the text

  std::vector<std::unique_ptr<TStatusPanel>> FPanels;
  bool FSizeGrip = true;
  int32_t FPixelsPerInch = 96;  // what the grip is drawn for
  uint64_t FPanelPaints = 0;
  std::vector<int32_t> FScheduledPanels;
  uint64_t FScheduledPaint = 0;  // the deferred work's id, 0 for none
};
