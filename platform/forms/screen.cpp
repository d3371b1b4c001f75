#include "platform/forms/screen.h"

#include "platform/gdi.h"

int32_t TScreen::Width() const { return GetSystemMetrics(SM_CXSCREEN); }

int32_t TScreen::Height() const { return GetSystemMetrics(SM_CYSCREEN); }

namespace {
TScreen GScreen;
}
TScreen* Screen = &GScreen;
