#include "platform/forms/timer.h"

#include "platform/forms/layout_binding.h"
#include "platform/x11/event_loop.h"

TTimer::TTimer(TComponent* owner) : TComponent(owner) {}

TTimer::~TTimer() {
  if (FTimerId != 0) TEventLoop::Instance().RemoveTimer(FTimerId);
}

void TTimer::SetInterval(uint32_t interval) {
  if (interval == FInterval) return;
  FInterval = interval;
  Update();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  Update();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  FOnTimer = std::move(handler);
  Update();
}

// The timer runs only while it is enabled, has an interval and has a handler to call.
void TTimer::Update() {
  if (FTimerId != 0) {
    TEventLoop::Instance().RemoveTimer(FTimerId);
    FTimerId = 0;
  }
  if (FEnabled && FInterval > 0 && FOnTimer) {
    FTimerId = TEventLoop::Instance().AddTimer(FInterval, [this] {
      if (FOnTimer) FOnTimer(this);
    });
  }
}

TPropertyResult TTimer::SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                          const TLayoutBindings& bindings) {
  if (name == "Interval") {
    int32_t interval = 0;
    if (!LayoutInteger(value, 0, INT32_MAX, interval)) return TPropertyResult::prBadValue;
    SetInterval(static_cast<uint32_t>(interval));
    return TPropertyResult::prApplied;
  }
  if (name == "Enabled") {
    bool enabled = false;
    if (!LayoutBoolean(value, enabled)) return TPropertyResult::prBadValue;
    SetEnabled(enabled);
    return TPropertyResult::prApplied;
  }
  if (name == "OnTimer") {
    TNotifyEvent handler;
    if (!LayoutNotifyHandler(value, bindings, handler)) return TPropertyResult::prBadValue;
    SetOnTimer(std::move(handler));
    return TPropertyResult::prApplied;
  }
  if (name == "Left" || name == "Top") return TPropertyResult::prApplied;  // design-time place only
  return TComponent::SetStoredProperty(name, value, bindings);
}
