/*
 * Keeps one event-loop timer in step with the settings: each setter stores its value and calls
 * Update, which removes any running timer and adds a new one only when enabled, with a nonzero
 * interval and a handler. Pause and Resume act on the running timer directly.
 */
#include "platform/forms/timer.h"

#include "platform/forms/class_registry.h"
#include "platform/forms/layout_binding.h"
#include "platform/x11/event_loop.h"

TTimer::TTimer(TComponent* owner) : TComponent(owner) {}

TTimer::~TTimer() {
  // The loop's callback holds this, so the timer must be removed before the object goes.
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
  // Unlike the interval and enabled setters there is no equality check: any handler rebuilds the
  // timer, and an empty one stops it.
  Update();
}

void TTimer::Pause() {
  if (FPaused) return;
  FPaused = true;
  if (FTimerId != 0) TEventLoop::Instance().PauseTimer(FTimerId);
}

void TTimer::Resume() {
  if (!FPaused) return;
  FPaused = false;
  if (FTimerId != 0) TEventLoop::Instance().ResumeTimer(FTimerId);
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
    // A timer rebuilt during a pause starts paused, so a change of Interval while paused brings no
    // tick.
    if (FPaused) TEventLoop::Instance().PauseTimer(FTimerId);
  }
}

const TPropertyTable<TTimer>& TTimer::StoredProperties() {
  using P = TPropertyTable<TTimer>;
  // Left and Top are accepted and ignored, so a layout carrying a design-time place still loads.
  auto designPlace = [](TTimer&, const TLayoutValue&, const TLayoutBindings&) { return TPropertyResult::prApplied; };
  static const P properties = {
      {"Interval", P::Integer(0, INT32_MAX, &TTimer::SetInterval)},
      {"Enabled", P::Boolean(&TTimer::SetEnabled)},
      {"OnTimer", P::NotifyHandler(&TTimer::SetOnTimer)},
      {"Left", designPlace},  // design-time place only
      {"Top", designPlace},
  };
  return properties;
}

TPropertyResult TTimer::SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                          const TLayoutBindings& bindings) {
  if (const auto* set = StoredProperties().Find(name)) return (*set)(*this, value, bindings);
  return TComponent::SetStoredProperty(name, value, bindings);
}

void TTimer::Register(TClassRegistry& registry) { registry.Add<TTimer>("TTimer"); }
