// One Xvfb with openbox for the whole binary: a 1024 x 768 screen, for which the tests work
// areas out by hand, and a window manager, because placing, stacking, framing and closing are
// its business.
#include "tests/support/xvfb.h"  // gtest before Xlib, whose macros it would trip over

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

#include "platform/forms/application.h"

namespace {

// openbox owns its selection before it is through starting, and a map request it gets
// meanwhile is lost: the window never comes up. A probe window, asked for again and again
// until openbox has framed and mapped it, shows that it manages windows now.
bool WindowManagerManages(const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) return false;
  const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool managed = false;
  for (int round = 0; !managed && std::chrono::steady_clock::now() < deadline; ++round) {
    if (round % 10 == 0) XMapWindow(display, probe);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, probe, &attributes);
    if (XGetWindowProperty(display, probe, wmState, 0, 2, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success) {
      managed = count > 0 && attributes.map_state == IsViewable;
      if (data != nullptr) XFree(data);
    }
    if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XDestroyWindow(display, probe);
  XCloseDisplay(display);
  return managed;
}

class TDesktopEnvironment : public TXvfbEnvironment {
 public:
  TDesktopEnvironment() : TXvfbEnvironment({.Width = 1024, .Height = 768, .ExtraArgs = {}}) {}
  void SetUp() override {
    TXvfbEnvironment::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    try {
      Server().StartOpenbox();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    if (!WindowManagerManages(Server().DisplayName())) FAIL() << "openbox does not manage windows";
  }
  // The application's forms (MainWindow's TForm1) hold X resources: they go before the
  // connection closes, as they do when Vizor ends, not after it with the rest of the process.
  void TearDown() override {
    while (!Application->Components().empty()) delete Application->Components().back();
    TXvfbEnvironment::TearDown();
  }
};

const auto* const GDesktop = ::testing::AddGlobalTestEnvironment(new TDesktopEnvironment);

}  // namespace
