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
}
TApplication* Application = &GApplication;

TApplication::TApplication() : TComponent(nullptr) {
  TEventLoop::Instance().SetExceptionHandler([this](Exception& e) { HandleException(e); });
}

// The forms go with the application, at exit, while the X connection is still open.
TApplication::~TApplication() = default;

void TApplication::FormCreated(TForm* form) {
  if (FMainForm == nullptr) FMainForm = form;
  // An error in OnCreate is reported and does not undo the construction.
  try {
    form->DoCreate();
  } catch (Exception& e) {
    HandleException(e);
  }
}

void TApplication::Run() {
  if (FMainForm == nullptr) return;
  FMainForm->Show();
  TEventLoop::Instance().RunUntil([this] { return FTerminated; });
}

void TApplication::ShowException(const Exception& e) {
  const std::string text = e.Message() + ".";
  // A handler failing on every tick would otherwise stack a new box each time while the
  // first is still open; one box for one message is enough.
  if (std::find(FShowing.begin(), FShowing.end(), text) != FShowing.end()) return;
  FShowing.push_back(text);
  try {
    MessageBox(text, FTitle.substr(0, 255), MB_OK | MB_ICONERROR);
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
