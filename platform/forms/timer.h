#pragma once
// TTimer: OnTimer every Interval milliseconds on the event loop while Enabled.
#include <cstdint>

#include "platform/forms/component.h"

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t interval);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent handler);
  // While paused no tick comes and the program does not wake for one; resumed, the next tick
  // comes at once if an interval has passed since the last, else when it has.
  bool Paused() const { return FPaused; }
  void Pause();
  void Resume();

  TPropertyResult SetStoredProperty(const std::string& name, const TLayoutValue& value,
                                    const TLayoutBindings& bindings) override;
  static const TPropertyTable<TTimer>& StoredProperties();
  // Makes the class known to layouts under its name.
  static void Register(TClassRegistry& registry);

 private:
  void Update();

  uint32_t FInterval = 1000;
  bool FEnabled = true;
  bool FPaused = false;
  TNotifyEvent FOnTimer;
  uint64_t FTimerId = 0;
};
