// The error box and the guarded dispatch. The box blocks in its own loop, so what a user does
// with it is scripted from the event loop's timers: find the box, read it, work it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/forms/message_box.h"
#include "platform/x11/display.h"
#include "tests/forms/forms_support.h"

namespace {

// Every box that shows up while it lives, once each.
class TBoxLog {
 public:
  // Polls every 5 ms and appends a box only when its window differs from the last one logged, so a
  // box seen on many polls is logged once.
  TBoxLog() {
    FTimer = TEventLoop::Instance().AddTimer(5, [this] {
      const Window box = OpenMessageBoxWindow();
      if (box != 0 && (Boxes.empty() || Boxes.back().Id != box)) Boxes.push_back(ReadBox());
    });
  }
  // Removing the timer stops the lambda, which captures this, from running after the log is
  // destroyed.
  ~TBoxLog() { TEventLoop::Instance().RemoveTimer(FTimer); }
  TBoxLog(const TBoxLog&) = delete;
  TBoxLog& operator=(const TBoxLog&) = delete;
  std::vector<TBoxSeen> Boxes;

 private:
  TEventLoop::TTimerId FTimer;
};

std::vector<std::string> Texts(const std::vector<TBoxSeen>& boxes) {
  std::vector<std::string> texts;
  for (const TBoxSeen& box : boxes) texts.push_back(box.Text);
  return texts;
}

bool BoxGone() { return OpenMessageBoxWindow() == 0; }

// XGetWindowAttributes failing leaves the zero-initialised width, so the result is 0.
int WindowWidth(Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(TXDisplay::Instance().Dpy(), window, &attributes);
  return attributes.width;
}

// Hooks whose tick throws once each time armed is set.
TTestForm::THooks TickFailingOnceArmed(bool& armed) {
  TTestForm::THooks hooks;
  // armed is captured by reference and must outlive the hooks; it is cleared before the throw, so
  // each arming yields exactly one failure.
  hooks.Tick = [&armed](TTestForm&) {
    if (!armed) return;
    armed = false;
    throw Exception("tick failed");
  };
  return hooks;
}

using ErrorBoxTest = FormsTest;

// The text always gets a full stop appended, even after an existing stop or to an empty message,
// and a title longer than 255 characters is cut to 255.
TEST_F(ErrorBoxTest, CaptionIsTheTitleAndTextTheMessageWithAFullStop) {
  TTestForm& form = MakeForm();
  struct TCase {
    std::string Title, Message, Caption, Text;
  };
  const TCase cases[] = {
      {"Forms Test", "boom", "Forms Test", "boom."},
      {"Forms Test", "ends with a stop.", "Forms Test", "ends with a stop.."},
      {"Forms Test", "", "Forms Test", "."},
      {std::string(300, 'T'), "long title", std::string(255, 'T'), "long title."},
      {"Lupe – Größe", "Fehler", "Lupe – Größe", "Fehler."},
  };
  std::string wide, wideCut;  // 300 and 255 two-byte characters
  // The first 255 é go into wideCut and the other 45 into wide; prefixing wideCut then makes wide
  // 300 é. The expected caption of 255 é shows the cut counts characters, not bytes.
  for (int i = 0; i < 300; ++i) (i < 255 ? wideCut : wide) += "é";
  wide = wideCut + wide;
  std::vector<TCase> all(std::begin(cases), std::end(cases));
  all.push_back({wide, "long title", wideCut, "long title."});
  for (const TCase& c : all) {
    SCOPED_TRACE("message '" + c.Message + "'");
    Application->SetTitle(c.Title);
    TBoxSeen seen;
    // ShowException blocks in the box's own loop, so the script's timer steps read and dismiss the
    // box from inside it.
    TScript script({{"box up", BoxReady, [&] {
                       seen = ReadBox();
                       Dismiss(TDismiss::ClickOk);
                     }}});
    Application->ShowException(Exception(c.Message));
    ASSERT_TRUE(script.Passed()) << script.Failure();
    EXPECT_EQ(seen.WmName, c.Caption);
    EXPECT_EQ(seen.NetWmName, c.Caption);
    EXPECT_EQ(seen.Text, c.Text);
    // The box is transient for the form MakeForm made.
    EXPECT_EQ(seen.TransientFor, form.Handle());
    EXPECT_EQ(seen.Types, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
    // The window manager treats it as the modal dialog it is.
    EXPECT_NE(std::find(seen.States.begin(), seen.States.end(), "_NET_WM_STATE_MODAL"), seen.States.end());
    // ShowException returns only once the box is gone.
    EXPECT_TRUE(BoxGone());
  }
}

TEST_F(ErrorBoxTest, DismissedByOkEnterEscapeAndTheWindowManagersClose) {
  MakeForm();
  // Each of the four ways must close the box and let ShowException return.
  for (const TDismiss how : {TDismiss::ClickOk, TDismiss::Enter, TDismiss::Escape, TDismiss::WindowManagerClose}) {
    SCOPED_TRACE(Name(how));
    TScript script({{"box up", BoxReady, [how] { Dismiss(how); }}});
    Application->ShowException(Exception("dismiss me"));
    EXPECT_TRUE(script.Passed()) << script.Failure();
    EXPECT_TRUE(BoxGone());
  }
}

// A tick fails once after the form shows. While its box is up, a click on the form must not arrive
// and ticks must keep counting; after OK a click arrives.
TEST_F(ErrorBoxTest, WhileUpTheFormTakesNoClicksAndTimersTick) {
  bool armed = false;
  TTestForm& form = MakeForm(TickFailingOnceArmed(armed), false);
  TBoxLog log;
  int ticksAtOpen = 0;
  // Starts at 99, so if the "box gone" step never runs the expectation on it fails.
  size_t clicksWhileUp = 99;
  // (12, 10) lies inside SpeedButton1; it is turned into screen coordinates because the faked
  // click goes to the screen.
  const auto button1 = [&] { return form.SpeedButton1->ClientToScreen(POINT{12, 10}); };
  TScript script({
      {"form shown", [&] { return Viewable(form.Handle()); }, [&] { armed = true; }},
      {"box up", BoxReady,
       [&] {
         ticksAtOpen = form.Ticks;
         FakeClickAt(button1());
       }},
      {"ticks go on", [&] { return form.Ticks >= ticksAtOpen + 5; }, [] { Dismiss(TDismiss::ClickOk); }},
      {"box gone", BoxGone,
       [&] {
         clicksWhileUp = form.Clicks.size();
         FakeClickAt(button1());
       }},
      {"the form takes clicks again", [&] { return form.Clicks.size() == 1; }, [] { Application->Terminate(); }},
  });
  // The loop runs the steps in order until the last step calls Terminate.
  RunScript(script);
  EXPECT_EQ(Texts(log.Boxes), std::vector<std::string>{"tick failed."});
  EXPECT_EQ(clicksWhileUp, 0u) << "a click reached the form through the modal box";
}

// An Exception escaping a handler: one box each, and the loop goes on.
TEST_F(ErrorBoxTest, ExceptionsEscapingHandlersAreReportedAndTheLoopGoesOn) {
  struct TCase {
    const char* Source;
    std::function<void(TTestForm&)> Trigger;
  };
  // The timer case needs no trigger: arming alone lets the next tick throw.
  const TCase cases[] = {
      {"timer", nullptr},
      {"click", [](TTestForm& f) { FakeClickAt(f.SpeedButton1->ClientToScreen(POINT{12, 10})); }},
      {"resize", [](TTestForm& f) { RequestResize(f.Handle(), 300, 260); }},
      {"close", [](TTestForm& f) { RequestClose(f.Handle()); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source);
    const std::string source = c.Source;
    bool armed = false;
    // Throws only from the hook named by this case, and once, because armed is cleared before the
    // throw.
    const auto fail = [&](const char* where) {
      if (!armed || source != where) return;
      armed = false;
      throw Exception(source + " failed");
    };
    TTestForm::THooks hooks;
    hooks.Tick = [&](TTestForm&) { fail("timer"); };
    hooks.Click = [&](TTestForm&, TSpeedButton&) { fail("click"); };
    hooks.Resize = [&](TTestForm&) { fail("resize"); };
    hooks.Close = [&](TTestForm&, TCloseAction&) { fail("close"); };
    TTestForm& form = MakeForm(hooks, false);
    TBoxLog log;
    int ticksAfter = 0;
    TScript script({
        {"form shown", [&] { return Viewable(form.Handle()); },
         [&] {
           armed = true;
           if (c.Trigger) c.Trigger(form);
         }},
        {"box up", BoxReady, [] { Dismiss(TDismiss::ClickOk); }},
        {"box gone", BoxGone, [&] { ticksAfter = form.Ticks; }},
        {"loop goes on", [&] { return form.Ticks >= ticksAfter + 5 && BoxGone(); }, [] { Application->Terminate(); }},
    });
    RunScript(script);
    EXPECT_EQ(Texts(log.Boxes), std::vector<std::string>{source + " failed."});
    // No control is left holding capture after a handler failed.
    EXPECT_EQ(TWinControl::CaptureControl(), nullptr);
    if (source == "click") {
      // The click handler throws after the click was recorded, so the click still counts once.
      EXPECT_EQ(form.Clicks, std::vector<std::string>{"SpeedButton1"});
    }
    if (source == "close") {
      EXPECT_EQ(form.Closes, 1);
    }
    // A failed OnResize leaves the form in charge of its size.
    form.SetClientWidth(280);
    // 280 differs from the 300 the resize case asked for, so reaching it shows the form still sets
    // its own size.
    EXPECT_TRUE(WaitUntil([&] { return WindowWidth(form.Handle()) == 280; }));
    // Deleted between cases so the next MakeForm builds a fresh main form.
    delete GTestForm;
    GTestForm = nullptr;
  }
}

// The tick fails while SpeedButton1 is held down; the box must cancel the press, so the release
// faked after the box closes makes no click.
TEST_F(ErrorBoxTest, FailureWhileAButtonIsHeldCancelsThePress) {
  bool armed = false;
  TTestForm& form = MakeForm(TickFailingOnceArmed(armed), false);
  int releases = 0;
  TBoxLog log;
  bool cancelled = false;
  std::optional<uint64_t> observer;
  TScript script({
      {"form shown", [&] { return Viewable(form.Handle()); },
       [&] {
         // Counts ButtonRelease events on Panel1, so the last step waits until the faked release
         // has been delivered.
         observer = TEventLoop::Instance().AddObserver(form.Panel1->Handle(), [&](const XEvent& event) {
           releases += event.type == ButtonRelease;
         });
         const POINT at = form.SpeedButton1->ClientToScreen(POINT{12, 10});
         // Screen -1 moves the pointer on its current screen.
         XTestFakeMotionEvent(TXDisplay::Instance().Dpy(), -1, at.x, at.y, CurrentTime);
         FakeButton(1, true);
       }},
      {"held", [&] { return form.SpeedButton1->State() == TSpeedButton::TButtonState::bsDown; }, [&] { armed = true; }},
      {"box up", BoxReady,
       [&] {
         // Checked while the box is up: capture released and the button drawn up again.
         cancelled = TWinControl::CaptureControl() == nullptr &&
                     form.SpeedButton1->State() == TSpeedButton::TButtonState::bsUp;
         Dismiss(TDismiss::WindowManagerClose);
       }},
      {"box gone", BoxGone, [] { FakeButton(1, false); }},
      {"released over the button", [&] { return releases > 0; }, [] { Application->Terminate(); }},
  });
  RunScript(script);
  // The observer exists only if the first step ran.
  if (observer) TEventLoop::Instance().RemoveObserver(*observer);
  EXPECT_EQ(Texts(log.Boxes), std::vector<std::string>{"tick failed."});
  EXPECT_TRUE(cancelled) << "the press was still on while the box was up";
  EXPECT_EQ(form.Clicks, std::vector<std::string>{});
  EXPECT_EQ(form.SpeedButton1->State(), TSpeedButton::TButtonState::bsUp);
}

TEST_F(ErrorBoxTest, FailureInOnCreateIsReportedAndTheWindowStillShows) {
  TTestForm::THooks hooks;
  hooks.Create = [](TTestForm&) { throw Exception("create failed"); };
  // The log and script exist before MakeForm, so they are in place whenever the box appears,
  // during construction or once the loop runs.
  TBoxLog log;
  TScript script({
      {"box up", BoxReady, [] { Dismiss(TDismiss::Enter); }},
      {"box gone", BoxGone, nullptr},
      {"window shown", [] { return GTestForm != nullptr && Viewable(GTestForm->Handle()); },
       [] { Application->Terminate(); }},
  });
  TTestForm& form = MakeForm(hooks, false);
  // The form still becomes the main form even though OnCreate threw.
  EXPECT_EQ(Application->MainForm(), &form);
  // OnCreate ran exactly once despite its failure.
  EXPECT_EQ(form.Creates, 1);
  RunScript(script);
  EXPECT_EQ(Texts(log.Boxes), std::vector<std::string>{"create failed."});
}

}  // namespace
