// Vizor's entry point. It takes no arguments: whatever the command line holds is ignored.
#include <cstdio>
#include <memory>

#include "platform/a11y/atk_bridge.h"
#include "platform/forms/application.h"
#include "platform/x11/clipboard.h"
#include "ui/main_form.h"
#ifdef VIZOR_HAVE_SCREENCAST
#include "platform/screencast/stream_screen.h"
#endif

namespace {

int ExitCode = 0;

#ifdef VIZOR_HAVE_SCREENCAST
// A share that stops while Vizor runs is told in the error box, and the desktop asked again once
// the box is closed; the last picture stays meanwhile. Asking again declined (or failed) ends
// Vizor as a declined start does.
void FollowShare(TShareSession& session) {
  session.SetOnEnded([&session](TShareEnd end, const std::string& reason) {
    if (end == TShareEnd::seStopped) {
      Application->HandleException(Exception("the screen is no longer shared (" + reason +
                                             "); Vizor asks to share it again when this message is closed"));
      session.Reshare();
      return;
    }
    std::fprintf(stderr, "Vizor: %s\n", reason.c_str());
    std::fflush(stderr);
    Application->HandleException(Exception(reason));
    ExitCode = 1;
    Application->Terminate();
  });
}
#endif

}  // namespace

int main(int, char**) {
  try {
    Application->SetTitle("Vizor");
    Application->SetAccessibilityStarter(
        [](TForm& form) { return std::make_shared<TAccessibilitySession>(form, form.Handle()); });
#ifdef VIZOR_HAVE_SCREENCAST
    // On XWayland the screen comes from the compositor: chosen once, before the first window.
    TStreamScreen* stream = InstallScreenSourceForServer();
#endif
    Application->CreateForm(Form1);
#ifdef VIZOR_HAVE_SCREENCAST
    if (stream != nullptr) {
      // Asking again later, the desktop's dialog belongs to Vizor's window.
      stream->Session().SetParentWindow(Form1->Handle());
      FollowShare(stream->Session());
    }
#endif
    Application->Initialize();
    Application->Run();
    // A colour copied is still there to paste after Vizor ends, where a clipboard manager runs.
    TClipboard::HandOver();
    if (!Application->Failure().empty()) {
      std::fprintf(stderr, "Vizor: %s\n", Application->Failure().c_str());
      return 1;
    }
  } catch (Exception& e) {
    // A start-up that fails is not passed off as success: said on standard error always,
    // in the error box where there is a display, and in the exit code.
    std::fprintf(stderr, "Vizor: %s\n", e.Message().c_str());
    std::fflush(stderr);
    Application->ShowException(e);
    return 1;
  }
  return ExitCode;
}
