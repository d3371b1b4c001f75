#include "platform/forms/application.h"

#include <algorithm>
#include <cstdio>

#include "platform/forms/form.h"
#include "platform/forms/hint_window.h"
#include "platform/forms/message_box.h"
#include "platform/forms/win_control.h"
#include "platform/x11/event_loop.h"

namespace {

TApplication GApplication;

// A caption holds 255 characters of the title; a UTF-8 character is never cut in two.
std::string TitleForCaption(const std::string& title) {
  size_t characters = 0;
  for (size_t i = 0; i < title.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(title[i]) & 0xC0) == 0x80;
    if (!continuation && ++characters > 255) return title.substr(0, i);
  }
  return title;
}

}  // namespace

TApplication* Application = &GApplication;

TApplication::TApplication() : TComponent(nullptr) {
  TEventLoop::Instance().SetExceptionHandler([this](Exception& e) { HandleException(e); });
}

// The forms go with the application, at exit, while the X connection is still open; they go
// here, while the application's own members still live, since a form tells it of its end.
TApplication::~TApplication() {
  while (!Components().empty()) delete Components().back();
}

void TApplication::FormCreated(TForm* form) {
  // A new main form starts a new run: an earlier Terminate belonged to the one before.
  if (FMainForm == nullptr) {
    FMainForm = form;
    FTerminated = false;
    FFailure.clear();
  }
  // An error in OnCreate is reported and does not undo the construction.
  try {
    form->DoCreate();
  } catch (Exception& e) {
    HandleException(e);
  }
}

void TApplication::FormDestroyed(TForm* form) {
  if (FMainForm == form) FMainForm = nullptr;
}

void TApplication::Run() {
  if (FMainForm == nullptr) return;
  FMainForm->Show();
  const std::shared_ptr<void> accessibility = FAccessibilityStarter ? FAccessibilityStarter(*FMainForm) : nullptr;
  TEventLoop::Instance().RunUntil([this] { return FTerminated; });
}

void TApplication::ShowException(const Exception& e) {
  const std::string text = e.Message() + ".";
  // A handler failing on every tick would otherwise stack a new box each time while the
  // first is still open; one box for one message is enough.
  if (std::find(FShowing.begin(), FShowing.end(), text) != FShowing.end()) return;
  FShowing.push_back(text);
  try {
    MessageBox(text, TitleForCaption(FTitle), MB_OK | MB_ICONERROR);
  } catch (Exception&) {
    // No display to show it on: the caller reports it on standard error.
  }
  FShowing.erase(std::find(FShowing.begin(), FShowing.end(), text));
}

void TApplication::HandleException(const Exception& e) {
  TWinControl::CancelCapture();
  THintWindow::Cancel();
  ShowException(e);
}
