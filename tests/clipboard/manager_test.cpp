// The text outlives its owner where a clipboard manager runs. The owner is a program of its
// own (vizor_clipboard_owner) on a server of the test's own: it copies, hands the text over
// at its end and exits; then a paste must still get the text, from the manager. The manager
// is Cinnamon's csd-clipboard, which owns CLIPBOARD_MANAGER and answers SAVE_TARGETS as the
// freedesktop clipboard manager convention has it (it needs no D-Bus session).
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/clipboard/requestor.h"
#include "tests/support/child.h"
#include "tests/support/clipboard_manager.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

bool ManagerPresent(TRequestor& probe) {
  return XGetSelectionOwner(probe.Dpy(), probe.Intern("CLIPBOARD_MANAGER")) != None;
}

TRun Paste(const std::string& display, const std::string& target = "") {
  std::vector<std::string> args{"xclip", "-selection", "clipboard", "-o"};
  if (!target.empty()) args.insert(args.end(), {"-t", target});
  return Run(args, display);
}

TEST(ClipboardManager, KeepsTheTextAfterTheOwnerEnds) {
  const std::string program = CsdClipboard();
  if (program.empty()) GTEST_SKIP() << "csd-clipboard (cinnamon-settings-daemon) is not installed";
  TXvfb server({.Width = 320, .Height = 240});
  TClipboardManager manager(program, server.DisplayName());
  TRequestor probe(server.DisplayName());
  const auto deadline = TClock::now() + 10s;
  while (!ManagerPresent(probe) && TClock::now() < deadline && manager.Child().Alive()) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ManagerPresent(probe)) << "csd-clipboard did not take CLIPBOARD_MANAGER: "
                                     << manager.Child().Err();

  // The second round: the manager owns the clipboard from the first, loses it to the new
  // owner, and must take the new text.
  for (const char* text : {"#0000ff", "0,0,255 (0000FF)"}) {
    SCOPED_TRACE(text);
    TChild owner({VIZOR_CLIPBOARD_OWNER, text}, server.DisplayName());
    ASSERT_TRUE(owner.Wait(10s)) << "the owner did not end: " << owner.Out();
    EXPECT_EQ(owner.ExitCode(), 0) << owner.Err();
    EXPECT_EQ(owner.Out(), "owner\nsaved\n");
    const TRun paste = Paste(server.DisplayName());
    EXPECT_EQ(paste.ExitCode, 0) << paste.Err;
    EXPECT_EQ(paste.Out, text) << "the manager serves the text now";
    EXPECT_EQ(Paste(server.DisplayName(), "STRING").Out, text);
  }
  EXPECT_TRUE(manager.Child().Alive()) << "the manager ended: " << manager.Child().Err();
}

TEST(ClipboardManager, WithoutOneTheTextEndsWithItsOwner) {
  TXvfb server({.Width = 320, .Height = 240});
  // While the owner runs, pastes get its text; once it has ended, nothing.
  TChild owner({VIZOR_CLIPBOARD_OWNER, "#010203", "60000"}, server.DisplayName());
  ASSERT_TRUE(owner.WaitForOutput("owner\n")) << owner.Err();
  EXPECT_EQ(Paste(server.DisplayName()).Out, "#010203");
  owner.Stop();
  TChild brief({VIZOR_CLIPBOARD_OWNER, "#000000"}, server.DisplayName());
  ASSERT_TRUE(brief.Wait(10s));
  EXPECT_EQ(brief.Out(), "owner\nnot saved\n");
  const TRun paste = Paste(server.DisplayName());
  EXPECT_NE(paste.ExitCode, 0);
  EXPECT_EQ(paste.Out, "");
}

// A manager that owns CLIPBOARD_MANAGER but never answers (xfce4-clipman does that): the
// owner asks, waits its short while and ends anyway.
TEST(ClipboardManager, OneThatNeverAnswersDoesNotHoldTheOwnerUp) {
  TXvfb server({.Width = 320, .Height = 240});
  TRequestor silent(server.DisplayName());
  XSetSelectionOwner(silent.Dpy(), silent.Intern("CLIPBOARD_MANAGER"), silent.Id(), CurrentTime);
  XSync(silent.Dpy(), False);
  TChild owner({VIZOR_CLIPBOARD_OWNER, "#0000ff"}, server.DisplayName());
  bool asked = false;
  const auto deadline = TClock::now() + 10s;
  while (!asked && TClock::now() < deadline) {
    XEvent event;
    if (XCheckTypedWindowEvent(silent.Dpy(), silent.Id(), SelectionRequest, &event)) {
      asked = event.xselectionrequest.target == silent.Intern("SAVE_TARGETS") &&
              event.xselectionrequest.time != CurrentTime;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_TRUE(asked) << "the owner asked the manager to save, with a real timestamp";
  ASSERT_TRUE(owner.Wait(10s)) << "the owner waits for ever";
  EXPECT_EQ(owner.Out(), "owner\nnot saved\n");
}

}  // namespace
