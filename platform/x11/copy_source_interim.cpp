// Interim, until the screen-source work on main lands (copy.cpp, root_screen): just enough of
// TCopySource and the installed source to build the ScreenCast source against. Goes at the merge.
#include <X11/extensions/Xrender.h>

#include <cassert>

#include "platform/screen_source.h"
#include "platform/x11/copy.h"
#include "platform/x11/display.h"

TCopySource::TCopySource(unsigned long picture) : FPicture(picture) {}

TCopySource::~TCopySource() {
  if (FPicture != 0 && TXDisplay::IsOpen()) XRenderFreePicture(TXDisplay::Instance().Dpy(), FPicture);
}

namespace {
std::unique_ptr<IScreenSource> GSource;
}

IScreenSource& ScreenSource() {
  assert(GSource);
  return *GSource;
}

void SetScreenSource(std::unique_ptr<IScreenSource> source) { GSource = std::move(source); }
