#include "platform/x11/root_screen.h"

#include <X11/Xlib.h>

#include "platform/x11/copy.h"
#include "platform/x11/display.h"

namespace {

class TRootReader final : public IScreenReader {
 public:
  TRootReader() : FSource(CreateRootCopySource()) {}
  // The root shows every pixel as it is: nothing to make ready.
  TCopySource& Prepare(const TRect&) override { return *FSource; }

 private:
  std::unique_ptr<TCopySource> FSource;
};

class TRootScreen final : public IScreenSource {
 public:
  TRootScreen() {
    TXDisplay::Instance().SetOnScreenResize([this] { Resized(); });
  }
  ~TRootScreen() override {
    if (TXDisplay::IsOpen()) TXDisplay::Instance().SetOnScreenResize(nullptr);
  }

  int32_t Width() const override { return TXDisplay::Instance().ScreenWidth(); }
  int32_t Height() const override { return TXDisplay::Instance().ScreenHeight(); }

  bool CursorPos(POINT& point) override {
    TXDisplay& x = TXDisplay::Instance();
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // False while the pointer is on another X screen: it has no position on ours.
    if (!XQueryPointer(x.Dpy(), x.Root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) return false;
    point = POINT{rootX, rootY};
    return true;
  }

  std::unique_ptr<IScreenReader> OpenReader() override { return std::make_unique<TRootReader>(); }
};

}  // namespace

std::unique_ptr<IScreenSource> CreateRootScreen() { return std::make_unique<TRootScreen>(); }
