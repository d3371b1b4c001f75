#include "core/refresh_policy.h"

TTickPlan TRefreshPolicy::Tick(const TTickInputs& inputs) {
  const bool quiet = FLast == inputs && !FChanged;
  FLast = inputs;
  FChanged = false;
  FQuietTicks = quiet ? FQuietTicks + 1 : 0;
  FPaused = FQuietTicks >= FQuietTicksBeforePause;
  // An empty source area copies nothing: there is nothing to mark.
  const bool copies = inputs.Source.Width > 0 && inputs.Source.Height > 0;
  return TTickPlan{FPaused && copies, FPaused};
}

bool TRefreshPolicy::Changed() {
  FChanged = true;
  FQuietTicks = 0;
  const bool wake = FPaused;
  FPaused = false;
  return wake;
}
