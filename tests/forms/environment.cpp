// One Xvfb with openbox for the whole binary: the window manager decides what the form's
// always-on-top state, its frame and its close requests come to.
#include "tests/support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// openbox owns WM_S0 a while before it handles requests, and what reaches it in between can
// sit unread until more comes. So a probe window is mapped, openbox nudged with property changes
// on the root until it has framed the probe, and the probe unmapped again until openbox has let
// it go. The probe's connection stays open for the whole run: a new connection would get its
// window ids again, and openbox must never take one of ours for the probe.
class TProbe {
 public:
  explicit TProbe(const std::string& displayName) : FDisplay(XOpenDisplay(displayName.c_str())) {
    if (FDisplay == nullptr) throw std::runtime_error("cannot connect to " + displayName);
    FRoot = DefaultRootWindow(FDisplay);
    FWindow = XCreateSimpleWindow(FDisplay, FRoot, 0, 0, 10, 10, 0, 0, 0);
  }
  ~TProbe() { XCloseDisplay(FDisplay); }
  TProbe(const TProbe&) = delete;
  TProbe& operator=(const TProbe&) = delete;

  void WaitUntilOpenboxManages() {
    XMapWindow(FDisplay, FWindow);
    if (!NudgeUntil([this] { return Framed() && Viewable(); })) {
      throw std::runtime_error("openbox does not manage windows");
    }
    XWithdrawWindow(FDisplay, FWindow, DefaultScreen(FDisplay));
    if (!NudgeUntil([this] { return !Framed(); })) throw std::runtime_error("openbox does not let windows go");
  }

 private:
  bool Framed() {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool framed = false;
    if (XQueryTree(FDisplay, FWindow, &root, &parent, &children, &count)) framed = parent != FRoot;
    if (children != nullptr) XFree(children);
    return framed;
  }
  bool Viewable() {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(FDisplay, FWindow, &attributes) && attributes.map_state == IsViewable;
  }

  template <typename TCondition>
  bool NudgeUntil(TCondition condition) {
    const Atom nudge = XInternAtom(FDisplay, "_VIZOR_TEST_NUDGE", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      long value = 0;
      XChangeProperty(FDisplay, FRoot, nudge, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
      XSync(FDisplay, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (condition()) {
        XDeleteProperty(FDisplay, FRoot, nudge);
        XSync(FDisplay, False);
        return true;
      }
    }
    return false;
  }

  Display* FDisplay;
  Window FRoot = 0;
  Window FWindow = 0;
};

class TOpenboxEnvironment : public TXvfbEnvironment {
 public:
  TOpenboxEnvironment() : TXvfbEnvironment({.Width = 1280, .Height = 1024, .ExtraArgs = {}}) {}
  // A failure here ends the binary: gtest would report every test as skipped.
  void SetUp() override {
    TXvfbEnvironment::SetUp();
    try {
      Server().StartOpenbox();
      FProbe = std::make_unique<TProbe>(Server().DisplayName());
      FProbe->WaitUntilOpenboxManages();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "no X server with openbox for the tests: %s\n", e.what());
      std::exit(1);
    }
  }
  void TearDown() override {
    FProbe.reset();
    TXvfbEnvironment::TearDown();
  }

 private:
  std::unique_ptr<TProbe> FProbe;
};

const auto* const GEnvironment = ::testing::AddGlobalTestEnvironment(new TOpenboxEnvironment);

}  // namespace
