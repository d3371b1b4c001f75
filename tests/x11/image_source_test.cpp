// The copy source over the client's own pixels (the ScreenCast stream's pictures): what is put
// is what a Render copy from it shows, through shared memory and without; and Xvfb is no
// XWayland.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <cstdint>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/image_source.h"
#include "platform/x11/xwayland.h"
#include "tests/support/x_helpers.h"

namespace {

// 0x00BBGGRR (what ReadPixels gives) as the BGRx word a stream delivers.
uint32_t Word(uint32_t colour) {
  return (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

class TImageSourceTest : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr int32_t W = 97;
  static constexpr int32_t H = 61;

  void SetUp() override {
    FWindow = std::make_unique<TTestWindow>(TXDisplay::Instance().Root(), 10, 10, W, H, 0x00808080);
    FWindow->Show();
    Display* display = TXDisplay::Instance().Dpy();
    FTarget = XRenderCreatePicture(display, FWindow->Id(), TXDisplay::Instance().WindowFormat(), 0, nullptr);
  }
  void TearDown() override {
    XRenderFreePicture(TXDisplay::Instance().Dpy(), FTarget);
    FWindow.reset();
  }

  // What the window shows after a pixel-for-pixel Render copy of the source.
  TPixels CopyAndRead(const TImageSource& source) {
    XRenderComposite(TXDisplay::Instance().Dpy(), PictOpSrc, source.Picture(), None, FTarget, 0, 0, 0, 0, 0, 0, W, H);
    return ReadPixels(FWindow->Id(), 0, 0, W, H);
  }

  std::unique_ptr<TTestWindow> FWindow;
  Picture FTarget = 0;
};

TEST_P(TImageSourceTest, ShowsWhatWasPut) {
  auto source = TImageSource::Create(W, H, GetParam());
  EXPECT_EQ(source->SharedMemory(), GetParam()) << "Xvfb has MIT-SHM: the path asked for is the one tested";
  int32_t stride = 0;
  uint32_t* pixels = source->Buffer(stride);
  ASSERT_GE(stride, W);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) pixels[y * stride + x] = Word(CoordinateColour(x, y));
  source->Put(pixels, stride, W, H);
  const TPixels shown = CopyAndRead(*source);
  int wrong = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) wrong += shown.At(x, y) != CoordinateColour(x, y);
  EXPECT_EQ(wrong, 0);
}

// From the caller's memory, rows wider apart than the picture, a part of it: only that part
// changes.
TEST_P(TImageSourceTest, PutsAPartFromTheCallersRows) {
  auto source = TImageSource::Create(W, H, GetParam());
  std::vector<uint32_t> grey(size_t(W) * H, 0x00404040);
  source->Put(grey.data(), W, W, H);
  constexpr int32_t Stride = W + 13, PartW = 40, PartH = 25;
  std::vector<uint32_t> rows(size_t(Stride) * PartH, 0xDEADBEEF);
  for (int32_t y = 0; y < PartH; ++y)
    for (int32_t x = 0; x < PartW; ++x) rows[size_t(y) * Stride + x] = Word(CoordinateColour(x, y));
  source->Put(rows.data(), Stride, PartW, PartH);
  const TPixels shown = CopyAndRead(*source);
  int wrong = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t expected = x < PartW && y < PartH ? CoordinateColour(x, y) : 0x00404040;
      wrong += shown.At(x, y) != expected;
    }
  EXPECT_EQ(wrong, 0);
}

// The server reads a shared segment when it gets to the request, not when it is made: pixels
// written for the next put must not reach the copy made after the first.
TEST_P(TImageSourceTest, TheNextPutWaitsForTheServerToReadTheLast) {
  auto source = TImageSource::Create(W, H, GetParam());
  TTestWindow second(TXDisplay::Instance().Root(), 200, 10, W, H, 0x00808080);
  second.Show();
  Display* display = TXDisplay::Instance().Dpy();
  const Picture secondTarget = XRenderCreatePicture(display, second.Id(), TXDisplay::Instance().WindowFormat(), 0, nullptr);
  int32_t stride = 0;
  uint32_t* pixels = source->Buffer(stride);
  for (int32_t i = 0; i < stride * H; ++i) pixels[i] = Word(0x000000FF);  // red
  source->Put(pixels, stride, W, H);
  XRenderComposite(display, PictOpSrc, source->Picture(), None, FTarget, 0, 0, 0, 0, 0, 0, W, H);
  pixels = source->Buffer(stride);
  for (int32_t i = 0; i < stride * H; ++i) pixels[i] = Word(0x00FF0000);  // blue
  source->Put(pixels, stride, W, H);
  XRenderComposite(display, PictOpSrc, source->Picture(), None, secondTarget, 0, 0, 0, 0, 0, 0, W, H);
  const TPixels first = ReadPixels(FWindow->Id(), 0, 0, W, H);
  const TPixels then = ReadPixels(second.Id(), 0, 0, W, H);
  XRenderFreePicture(display, secondTarget);
  EXPECT_EQ(first.At(0, 0), 0x000000FFu);
  EXPECT_EQ(first.At(W - 1, H - 1), 0x000000FFu);
  EXPECT_EQ(then.At(W / 2, H / 2), 0x00FF0000u);
}

INSTANTIATE_TEST_SUITE_P(SharedMemory, TImageSourceTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SharedMemory" : "Requests"; });

TEST(XWayland, XvfbIsNotXWayland) { EXPECT_FALSE(IsXWaylandServer()); }

}  // namespace
