/*
 * Draws a status bar as a row of panels, each a TStatusPanel owned by the bar that knows its own
 * index. Panel geometry is derived on demand: PanelRect sums earlier widths, EdgeRect leaves a gap
 * before the next panel, InsideRect lies one pixel within the edge, and the last panel stretches
 * to the right edge. Text changes are batched: SchedulePanelPaint collects indices and defers one
 * PaintScheduledPanels, which repaints the union of their insides. Painting, the grip drag, hint
 * lookup and layout loading all use this geometry, scaled by FPixelsPerInch.
 */
#include "platform/forms/status_bar.h"

#include <algorithm>
#include <vector>

#include "platform/base/exception.h"
#include "platform/forms/class_registry.h"
#include "platform/forms/hint_window.h"
#include "platform/forms/layout_binding.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/font.h"
#include "platform/x11/surface.h"

namespace {
// At 96 pixels per inch; the edges themselves stay a pixel wide at every resolution.
constexpr int32_t TextIndent = 3;
constexpr int32_t PanelGap = 2;  // between one panel's sunken edge and the next
constexpr int32_t PanelTop = 2;  // above the panels
}  // namespace

void TStatusPanel::SetText(const std::string& text) {
  if (text == FText) return;
  FText = text;
  // Repaints only this panel's inside, later and batched with other text changes.
  FBar.SchedulePanelPaint(FIndex);
  AccessibleChanged(TAccessibleChange::acName);
}

void TStatusPanel::SetHint(const std::string& hint) {
  if (hint == FHint) return;
  FHint = hint;
  HintChanged();
}

void TStatusPanel::SetHintSource(std::function<std::string()> source) {
  FHintSource = std::move(source);
  HintChanged();
}

void TStatusPanel::HintChanged() {
  AccessibleChanged(TAccessibleChange::acDescription);
  // Tells accessibility and the hint window that the bar's hints may differ now.
  THintWindow::HintChanged(&FBar);
}

void TStatusPanel::SetWidth(int32_t width) {
  if (width == FWidth) return;
  FWidth = width;
  FBar.Repaint();
  // This panel ends elsewhere, and every later one starts elsewhere.
  for (int32_t i = FIndex; i < FBar.PanelCount(); ++i) FBar.Panels(i)->AccessibleChanged(TAccessibleChange::acBounds);
}

TAccessibleStates TStatusPanel::AccessibleStates() const { return FBar.AccessibleStates(); }

TRect TStatusPanel::AccessibleBounds() const {
  const TRect r = FBar.PanelRect(FIndex);
  const POINT origin = FBar.ClientToScreen(POINT{r.Left, r.Top});
  // Screen coordinates: the origin is converted, width and height kept; a panel at (0, 2) in a bar
  // whose client starts at screen (100, 500) gives (100, 502).
  return TRect{origin.x, origin.y, origin.x + r.Width(), origin.y + r.Height()};
}

TAccessible* TStatusPanel::AccessibleParent() const { return &FBar; }

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 185, 19);
  // Docked to the bottom by default.
  SetAlign(TAlign::alBottom);
  CreateHandle(TWindowKind::wkChild);
}

TStatusPanel* TStatusBar::Panels(int32_t index) const {
  // An out-of-range index gives nullptr; PartHint relies on this for -1.
  if (index < 0 || index >= PanelCount()) return nullptr;
  return FPanels[static_cast<size_t>(index)].get();
}

TStatusPanel* TStatusBar::AddPanel() {
  // The index is the count before the push, so panels are numbered in order, and from 0 again
  // after FPanels is cleared.
  FPanels.push_back(std::make_unique<TStatusPanel>(*this, PanelCount()));
  Repaint();
  return FPanels.back().get();
}

void TStatusBar::SetSizeGrip(bool grip) {
  if (grip == FSizeGrip) return;
  FSizeGrip = grip;
  Repaint();
}

TRect TStatusBar::PanelRect(int32_t index) const {
  int32_t left = 0;
  for (int32_t i = 0; i < index; ++i) left += FPanels[static_cast<size_t>(i)]->Width();
  const bool last = index == PanelCount() - 1;
  // The last panel ignores its width: widths 50, 80, 40 in a 300-wide client give panel 1 the span
  // 50 to 130 and panel 2 130 to 300.
  const int32_t right = last ? ClientWidth() : left + FPanels[static_cast<size_t>(index)]->Width();
  // The top offset scales: 2 at 96 ppi, 3 at 144.
  return TRect{left, MulDiv(PanelTop, FPixelsPerInch, 96), right, ClientHeight()};
}

TRect TStatusBar::EdgeRect(int32_t index) const {
  const TRect r = PanelRect(index);
  const bool last = index == PanelCount() - 1;
  // Every panel but the last stops a scaled gap short of the next one: panel 1 above ends at 128.
  return TRect{r.Left, r.Top, last ? r.Right : r.Right - MulDiv(PanelGap, FPixelsPerInch, 96), r.Bottom};
}

TRect TStatusBar::InsideRect(int32_t index) const {
  const TRect edge = EdgeRect(index);
  // One pixel inside the edge at every resolution, since the frame stays one pixel wide.
  return TRect{edge.Left + 1, edge.Top + 1, edge.Right - 1, edge.Bottom - 1};
}

TRect TStatusBar::GripRect() const {
  return TRect{ClientWidth() - GripExtent(), ClientHeight() - GripExtent(), ClientWidth(), ClientHeight()};
}

void TStatusBar::ChangeScale(int32_t toPpi, int32_t fromPpi) {
  // Each panel is scaled by SetWidth, which also repaints and reports new bounds.
  for (const auto& panel : FPanels) panel->SetWidth(MulDiv(panel->Width(), toPpi, fromPpi));
  FPixelsPerInch = MulDiv(FPixelsPerInch, toPpi, fromPpi);
  TWinControl::ChangeScale(toPpi, fromPpi);
  Repaint();
}

namespace {
bool Overlap(const TRect& a, const TRect& b) {
  // Strict comparisons: rectangles that only touch do not overlap.
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}
bool Within(const TRect& inner, const TRect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}
}  // namespace

TStatusBar::~TStatusBar() {
  // The deferred call captures this, so it is cancelled before the bar is gone.
  if (FScheduledPaint != 0) TEventLoop::Instance().CancelDeferred(FScheduledPaint);
}

void TStatusBar::SchedulePanelPaint(int32_t index) {
  // Duplicates are dropped so each panel is painted once per batch.
  if (std::find(FScheduledPanels.begin(), FScheduledPanels.end(), index) == FScheduledPanels.end()) {
    FScheduledPanels.push_back(index);
  }
  // A nonzero FScheduledPaint means a call is already pending, so at most one is queued.
  if (FScheduledPaint == 0) FScheduledPaint = TEventLoop::Instance().Defer([this] { PaintScheduledPanels(); });
}

void TStatusBar::PaintScheduledPanels() {
  // Reset before painting so a text change made during the paint queues a fresh call.
  FScheduledPaint = 0;
  const std::vector<int32_t> panels = std::move(FScheduledPanels);
  // The moved-from vector is only valid, not surely empty, so it is cleared.
  FScheduledPanels.clear();
  // The sunken edge stays as it is: only what lies within it is painted again, and new texts
  // side by side go to the window in one copy.
  TRect area;
  for (int32_t index : panels) {
    // Indices past the current count are skipped, as a layout may have replaced the panels before
    // the deferred call ran.
    if (index < PanelCount()) area = UnionRect(area, InsideRect(index));
  }
  RepaintBuffered(area);
}

// What the paint cannot reach is not drawn: a new text repaints the inside of its panel alone,
// without the edge or the grip around it, many times a second.
void TStatusBar::PaintPanel(TSurface& context, int32_t index) {
  ++FPanelPaints;
  const TRect inside = InsideRect(index);
  // The edge is framed only when the paint area reaches beyond the inside; a batched text repaint
  // leaves it alone.
  if (!Within(context.Area(), inside)) context.Frame(EdgeRect(index), clBtnShadow, clBtnHighlight);
  const int32_t y = inside.Top + (inside.Height() - TextHeight()) / 2;
  // The inside already starts one pixel in, so the text sits the scaled indent from the edge: 3
  // pixels at 96 ppi.
  context.Text(inside.Left + MulDiv(TextIndent, FPixelsPerInch, 96) - 1, y, clBtnText, FPanels[static_cast<size_t>(index)]->Text(), inside);
}

void TStatusBar::PaintWindow(TSurface& context) {
  for (int32_t i = 0; i < PanelCount(); ++i) {
    const TRect r = PanelRect(i);
    // Only panels whose horizontal span meets the paint area are painted.
    if (r.Right > context.Area().Left && r.Left < context.Area().Right) PaintPanel(context, i);
  }
  const TRect g = GripRect();
  if (FSizeGrip && Overlap(g, context.Area())) {
    // Three diagonal ridges, a light line over two dark ones, in the corner; no two lines meet,
    // so each colour's lines go at once. At another resolution each line of the design is as
    // many lines as its pixel is wide there.
    const int32_t r = g.Right - 1, b = g.Bottom - 1;
    std::vector<TSurface::TLine> dark, light;
    // Designs where design % 4 == 3 (3, 7, 11) are light, the rest dark. Design offset d covers k
    // from scaled(d) up to scaled(d + 1): one line at 96 ppi, two (2d and 2d + 1) at 192.
    for (int32_t design : {1, 2, 5, 6, 9, 10, 3, 7, 11}) {
      const bool lit = design % 4 == 3;
      for (int32_t k = MulDiv(design, FPixelsPerInch, 96); k < MulDiv(design + 1, FPixelsPerInch, 96); ++k)
        (lit ? light : dark).push_back({r - k, b, r, b - k});
    }
    context.Lines(dark, clBtnShadow);
    context.Lines(light, clBtnHighlight);
  }
}

void TStatusBar::MouseDown(TMouseButton button, int32_t x, int32_t y) {
  // Only a left press inside a visible grip starts a resize.
  if (button != TMouseButton::mbLeft || !FSizeGrip || !GripRect().Contains(x, y)) return;
  // Hand the resize to the window manager: give up our implicit grab, then ask for
  // _NET_WM_MOVERESIZE on the top-level window.
  TWinControl* top = this;
  while (top->Parent() != nullptr) top = top->Parent();
  // Converted while the capture still stands, then the grab is released before the window manager
  // is asked to take the pointer.
  const POINT screen = ClientToScreen(POINT{x, y});
  TWinControl::CancelCapture();
  top->NativeWindow().StartResizeDrag(screen);
}

int32_t TStatusBar::HintPartAt(int32_t x, int32_t) const {
  for (int32_t i = 0; i < PanelCount(); ++i) {
    const TRect r = PanelRect(i);
    // Spans are half-open; the last panel reaches the client's right edge, so only x beyond it
    // gives -1.
    if (x >= r.Left && x < r.Right) return i;
  }
  return -1;
}

std::string TStatusBar::PartHint(int32_t part) const {
  const TStatusPanel* panel = Panels(part);
  const std::string hint = panel != nullptr ? panel->Hint() : std::string();
  // An empty panel hint, or no panel at all, falls back to the bar's own hint.
  return !hint.empty() ? hint : Hint();
}

namespace {
// Settings a panel may store with the one value that is drawn.
TPropertyTable<TStatusPanel>::TSetter Only(const char* drawn) {
  return [drawn](TStatusPanel&, const TLayoutValue& value, const TLayoutBindings&) {
    // Accepts only that identifier; anything else is a failing result, which makes the Panels
    // loader throw.
    return TPropertyTable<TStatusPanel>::Result(value.Kind == TLayoutValue::TKind::Identifier && value.Text == drawn);
  };
}

const TPropertyTable<TStatusPanel>& PanelProperties() {
  using P = TPropertyTable<TStatusPanel>;
  static const P properties = {
      {"Text", P::String(&TStatusPanel::SetText)},
      {"Width", P::Integer(0, 32767, &TStatusPanel::SetWidth)},
      {"Hint", P::String(&TStatusPanel::SetHint)},
      {"Bevel", Only("pbLowered")},
      {"Alignment", Only("taLeftJustify")},
  };
  return properties;
}
}  // namespace

const TPropertyTable<TStatusBar>& TStatusBar::StoredProperties() {
  using P = TPropertyTable<TStatusBar>;
  static const P properties = {
      {"Panels",
       [](TStatusBar& bar, const TLayoutValue& value, const TLayoutBindings& bindings) {
         // Old panels are dropped first; each item then builds a fresh panel through AddPanel.
         if (value.Kind != TLayoutValue::TKind::Items) return TPropertyResult::prBadValue;
         bar.FPanels.clear();
         for (const auto& item : value.Items) {
           TStatusPanel* panel = bar.AddPanel();
           for (const TLayoutProperty& property : item) {
             const auto* set = PanelProperties().Find(property.Name);
             // An unknown name or a setter that does not apply aborts the whole layout with the
             // property's line and column; panels added so far stay.
             if (set == nullptr || (*set)(*panel, property.Value, bindings) != TPropertyResult::prApplied) {
               throw Exception(LayoutErrorText(property.Line, property.Column,
                                               "unknown or bad panel setting '" + property.Name + "'"));
             }
           }
         }
         return TPropertyResult::prApplied;
       }},
      {"SizeGrip", P::Boolean(&TStatusBar::SetSizeGrip)},
      {"SimplePanel",
       [](TStatusBar&, const TLayoutValue& value, const TLayoutBindings&) {
         bool simple = false;
         // SimplePanel is accepted only as false.
         return P::Result(LayoutBoolean(value, simple) && !simple);  // panels are always shown
       }},
  };
  return properties;
}

TPropertyResult TStatusBar::SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                              const TLayoutBindings& bindings) {
  if (const auto* set = StoredProperties().Find(name)) return (*set)(*this, value, bindings);
  return TWinControl::SetStoredProperty(name, value, bindings);
}

void TStatusBar::Register(TClassRegistry& registry) { registry.Add<TStatusBar>("TStatusBar"); }
