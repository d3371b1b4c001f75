#include "platform/x11/root_screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>

#include "platform/x11/copy.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/pointer_nudge.h"

namespace {

// What the slow check for warped pointers waits between looks: XWarpPointer makes no raw
// motion, so nothing else would tell of it. Four requests a second while idle.
constexpr uint32_t WarpCheckMs = 250;

class TRootReader final : public IScreenReader {
 public:
  TRootReader() : FSource(CreateRootCopySource()) {}
  // The root shows every pixel as it is: nothing to make ready.
  TCopySource& Prepare(const TRect&, const TPixelGrid&) override { return *FSource; }

 private:
  std::unique_ptr<TCopySource> FSource;
};

bool Intersects(const TRect& a, const XRectangle& r) {
  return r.x < a.Right && r.x + r.width > a.Left && r.y < a.Bottom && r.y + r.height > a.Top;
}

// Pointer motion comes as XInput 2 raw motion on the root: every device's, XTest's included,
// wherever the pointer is and whoever else selects it. Screen changes come from one Damage
// object on the root reporting new damage rectangles: what is damaged again while already in its
// region reports nothing, so a busy part of the screen elsewhere costs one event, not one a
// frame. Both are selected or armed only while watching; while ticks run anyway, nothing of
// it costs a wake-up.
class TRootScreen final : public IScreenSource {
 public:
  TRootScreen() {
    TXDisplay& x = TXDisplay::Instance();
    Display* display = x.Dpy();
    x.SetOnScreenResize([this] {
      if (FWatching) Changed();
    });
    int event = 0, error = 0, major = 2, minor = 0;
    FHaveRaw = XQueryExtension(display, "XInputExtension", &FXiOpcode, &event, &error) &&
               XIQueryVersion(display, &major, &minor) == Success;
    int damageMajor = 1, damageMinor = 1;
    // The server takes no other Damage request from a client that has not told its version.
    if (XDamageQueryExtension(display, &FDamageEventBase, &error) &&
        XDamageQueryVersion(display, &damageMajor, &damageMinor)) {
      FDamage = XDamageCreate(display, x.Root(), XDamageReportDeltaRectangles);
    }
    FFilter = TEventLoop::Instance().AddFilter([this](XEvent& e) { return Filter(e); });
  }

  ~TRootScreen() override {
    TEventLoop::Instance().RemoveFilter(FFilter);
    StopWatching();
    if (!TXDisplay::IsOpen()) return;
    TXDisplay::Instance().SetOnScreenResize(nullptr);
    if (FDamage != 0) XDamageDestroy(TXDisplay::Instance().Dpy(), FDamage);
  }

  int32_t Width() const override { return TXDisplay::Instance().ScreenWidth(); }
  int32_t Height() const override { return TXDisplay::Instance().ScreenHeight(); }

  // Each tick's look: the screen the copy will need comes with it.
  bool CursorPos(POINT& point) override {
    if (!QueryPointerReadingAhead(point)) return false;
    FLastPointer = point;
    return true;
  }

  std::unique_ptr<IScreenReader> OpenReader() override { return std::make_unique<TRootReader>(); }

  // Through XTest, so that the move makes raw motion like a device's and wakes the refresh.
  bool MovePointerBy(int32_t dx, int32_t dy) override { return ::MovePointerBy(dx, dy); }

  void MarkBaseline() override {
    if (FDamage != 0) XDamageSubtract(TXDisplay::Instance().Dpy(), FDamage, None, None);
  }

  bool WatchChanges(const TRect& area, std::function<void()> changed) override {
    if (FDamage == 0) return false;
    FArea = area;
    FChanged = std::move(changed);
    if (FWatching) return true;
    FWatching = true;
    // Damage counts from now on; raw motion is selected once the tick is over, its request going
    // out with the tick's deferred drawing, so that a tick asks the server only what it needs.
    FArming = TEventLoop::Instance().Defer([this] {
      FArming = 0;
      SelectRawMotion(true);
      FWarpCheck = TEventLoop::Instance().AddTimer(WarpCheckMs, [this] { CheckWarp(); });
      // A move between the tick's look at the pointer and the selection made no raw motion: one
      // look now, answered after the selection took effect, leaves no gap for the warp check.
      CheckWarp();
    });
    return true;
  }

  void StopWatching() override {
    if (!FWatching) return;
    FWatching = false;
    if (FArming != 0) {
      TEventLoop::Instance().CancelDeferred(FArming);
      FArming = 0;
      return;
    }
    SelectRawMotion(false);
    TEventLoop::Instance().RemoveTimer(FWarpCheck);
    FWarpCheck = 0;
  }

 private:
  void SelectRawMotion(bool on) {
    if (!FHaveRaw || !TXDisplay::IsOpen()) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(TXDisplay::Instance().Dpy(), TXDisplay::Instance().Root(), &mask, 1);
  }

  // Each look is the next one's baseline: a view that does not follow the pointer (held) is
  // woken once by a move, not at every look after it.
  void CheckWarp() {
    POINT now;
    if (!QueryRootPointer(now) || (now.x == FLastPointer.x && now.y == FLastPointer.y)) return;
    FLastPointer = now;
    Changed();
  }

  void Changed() {
    StopWatching();
    if (FChanged) {
      auto changed = std::move(FChanged);
      FChanged = nullptr;
      changed();
    }
  }

  bool Filter(XEvent& event) {
    if (FHaveRaw && event.type == GenericEvent && event.xcookie.extension == FXiOpcode) {
      if (FWatching && event.xcookie.evtype == XI_RawMotion) Changed();
      return true;
    }
    if (FDamage != 0 && event.type == FDamageEventBase + XDamageNotify) {
      const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
      if (FWatching && damage.damage == FDamage && Intersects(FArea, damage.area)) Changed();
      return damage.damage == FDamage;
    }
    return false;
  }

  bool FHaveRaw = false;
  int FXiOpcode = 0;
  int FDamageEventBase = 0;
  Damage FDamage = 0;
  uint64_t FFilter = 0;
  bool FWatching = false;
  TRect FArea;
  std::function<void()> FChanged;
  TEventLoop::TTimerId FWarpCheck = 0;
  TEventLoop::TDeferredId FArming = 0;  // raw motion and the warp check, due after the tick
  POINT FLastPointer{0, 0};
};

}  // namespace

std::unique_ptr<IScreenSource> CreateRootScreen() { return std::make_unique<TRootScreen>(); }
