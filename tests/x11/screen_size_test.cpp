// The screen size follows RandR. This Xvfb offers one mode, so `xrandr -s` has nothing to
// switch to and `xrandr --fb` refuses while the output is on; RRSetScreenSize with the CRTC
// off does resize it, down from its start size (never beyond). Another client does it here,
// as xrandr would.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>

#include "platform/gdi.h"
#include "platform/x11/display.h"
#include "tests/support/x_helpers.h"
#include "tests/support/xvfb.h"

namespace {

bool ScreenIs(int32_t width, int32_t height) {
  return GetSystemMetrics(SM_CXSCREEN) == width && GetSystemMetrics(SM_CYSCREEN) == height;
}

TEST(ScreenSize, FollowsRandRResizes) {
  const int32_t width = TXvfbEnvironment::Server().Width(), height = TXvfbEnvironment::Server().Height();
  TXDisplay::Instance();
  EXPECT_TRUE(ScreenIs(width, height));
  struct TRestore {
    int32_t Width, Height;
    ~TRestore() { ResizeScreen(TXvfbEnvironment::Server().DisplayName(), Width, Height); }
  } restore{width, height};

  const int32_t sizes[][2] = {{1024, 768}, {1920, 1080}, {width, height}};
  for (const auto& size : sizes) {
    ResizeScreen(TXvfbEnvironment::Server().DisplayName(), size[0], size[1]);
    EXPECT_TRUE(WaitUntil([&] { return ScreenIs(size[0], size[1]); }))
        << size[0] << "x" << size[1] << ": got " << GetSystemMetrics(SM_CXSCREEN) << "x"
        << GetSystemMetrics(SM_CYSCREEN);
    TRect box;
    HDC screen = GetDC(nullptr);
    GetClipBox(screen, &box);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(box, (TRect{0, 0, size[0], size[1]}));
  }
}

}  // namespace
