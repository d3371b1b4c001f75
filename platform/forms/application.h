#pragma once
// TApplication: the one application object. It names the program, creates its forms (the
// first is the main form), runs the loop until the main form closes, and shows every
// Exception that escapes a handler in the error box.
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/forms/component.h"
#include "platform/base/exception.h"

class TForm;

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& title) { FTitle = title; }
  TForm* MainForm() const { return FMainForm; }
  bool Terminated() const { return FTerminated; }

  // Stores the new form in reference before its constructor runs (handlers may use it), and
  // null again if construction fails; OnCreate runs after construction, guarded.
  template <typename T>
  void CreateForm(T*& reference);
  void Initialize() {}
  // Shows the main form and dispatches until Terminate; returns at once without a main form.
  void Run();
  void Terminate() { FTerminated = true; }
  // Ends the run as Terminate does, as a failure: the reason is for the program to report.
  void TerminateWithFailure(const std::string& reason) {
    FFailure = reason;
    FTerminated = true;
  }
  // Empty unless the run ended as a failure.
  const std::string& Failure() const { return FFailure; }
  // Screen readers' access, which lives above the forms: Run calls the starter right after the
  // main form is shown, and keeps what it returns until the loop is over.
  using TAccessibilityStarter = std::function<std::shared_ptr<void>(TForm& mainForm)>;
  void SetAccessibilityStarter(TAccessibilityStarter starter) { FAccessibilityStarter = std::move(starter); }

  // The error box: caption the title, text the message with "." appended.
  void ShowException(const Exception& e);
  // What the guarded dispatch does with an escaped Exception.
  void HandleException(const Exception& e);

 private:
  friend class TForm;
  void FormCreated(TForm* form);
  // A form is going away; the main form leaves the application without one.
  void FormDestroyed(TForm* form);

  std::string FTitle;
  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  std::string FFailure;
  TAccessibilityStarter FAccessibilityStarter;
  std::vector<std::string> FShowing;  // texts of the error boxes open now
};

extern TApplication* Application;

template <typename T>
void TApplication::CreateForm(T*& reference) {
  void* memory = ::operator new(sizeof(T));
  reference = static_cast<T*>(memory);
  try {
    new (memory) T(this);
  } catch (...) {
    reference = nullptr;
    ::operator delete(memory);
    throw;
  }
  FormCreated(reference);
}
