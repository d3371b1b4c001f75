#include "platform/forms/screen.h"

#include <vector>

#include "platform/base/mul_div.h"
#include "platform/gdi.h"
#include "platform/x11/desktop_scale.h"

int32_t TScreen::Width() const { return GetSystemMetrics(SM_CXSCREEN); }

int32_t TScreen::Height() const { return GetSystemMetrics(SM_CYSCREEN); }

int32_t TScreen::PixelsPerInch() {
  if (FPixelsPerInch == 0) FPixelsPerInch = DesktopPixelsPerInch();
  return FPixelsPerInch;
}

int32_t TScreen::Scaled(int32_t pixels) { return MulDiv(pixels, PixelsPerInch(), 96); }

// The desktop is watched from the first listener on. The watch is never ended: forms go at
// the very end of the program, when the event loop may be gone already.
uint64_t TScreen::AddPixelsPerInchObserver(std::function<void()> changed) {
  if (!FWatching) {
    FWatching = true;
    WatchDesktopScale([this](int32_t pixelsPerInch) {
      FPixelsPerInch = pixelsPerInch;
      std::vector<std::function<void()>> observers;
      for (const auto& [id, observer] : FObservers) observers.push_back(observer);
      for (const auto& observer : observers) observer();
    });
    FPixelsPerInch = DesktopPixelsPerInch();
  }
  const uint64_t id = FNextObserver++;
  FObservers.emplace(id, std::move(changed));
  return id;
}

void TScreen::RemovePixelsPerInchObserver(uint64_t id) { FObservers.erase(id); }

// Never destroyed: forms tell it of their end up to the very end of the program, after the
// statics are gone.
TScreen* Screen = new TScreen;
