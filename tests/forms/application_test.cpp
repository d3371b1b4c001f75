// The application object: CreateForm's reference, the main form, and Run without one.
#include <gtest/gtest.h>

#include "tests/forms/forms_support.h"

namespace {

using ApplicationTest = FormsTest;

// CreateForm must set the caller's reference before the form's constructor runs, so the form sees
// itself through it in both the constructor and OnCreate; the first form built becomes the main
// form.
TEST_F(ApplicationTest, CreateFormStoresTheReferenceFirstAndTheFirstFormIsMain) {
  ASSERT_EQ(Application->MainForm(), nullptr);
  TTestForm::THooks hooks;
  hooks.Reference = &GTestForm;
  TTestForm& first = MakeForm(hooks, false);
  // ReferenceInConstructor and ReferenceInCreate hold what the reference pointed at during those
  // calls, so equality with &first shows it was already set.
  EXPECT_EQ(first.ReferenceInConstructor, &first);
  EXPECT_EQ(first.ReferenceInCreate, &first);
  EXPECT_EQ(first.Creates, 1);
  EXPECT_EQ(Application->MainForm(), &first);

  TTestForm* second = nullptr;
  hooks.Reference = &second;
  // CreateForm takes no hooks, so the second form picks them up from TTestForm::Next.
  TTestForm::Next = hooks;
  Application->CreateForm(second);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ReferenceInConstructor, second);
  EXPECT_EQ(second->ReferenceInCreate, second);
  EXPECT_EQ(Application->MainForm(), &first) << "a later form replaced the main form";
  // Not the main form, so the test deletes it itself.
  delete second;

  // The main form gone, the application has none.
  delete GTestForm;
  // Cleared so nothing else can reach the freed form through it.
  GTestForm = nullptr;
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(ApplicationTest, FailedConstructionLeavesTheReferenceNullAndNoMainForm) {
  const size_t components = Application->Components().size();
  // The unknown property Nonsense in the layout makes construction throw.
  TTestForm::Next.Layout = "object TestForm: TTestForm\n  Nonsense = 1\nend\n";
  TTestForm* reference = nullptr;
  TTestForm::Next.Reference = &reference;
  TTestForm::LastReferenceSeen = nullptr;
  EXPECT_THROW(Application->CreateForm(reference), Exception);
  // Non-null here while reference ends null: the reference was set during construction and cleared
  // again when construction failed.
  EXPECT_NE(TTestForm::LastReferenceSeen, nullptr) << "the reference was not set before construction";
  EXPECT_EQ(reference, nullptr);
  EXPECT_EQ(Application->MainForm(), nullptr);
  // An unchanged count shows the failed form was not left among the application's components.
  EXPECT_EQ(Application->Components().size(), components);

  // The next form that builds is the main form.
  TTestForm& form = MakeForm({}, false);
  EXPECT_EQ(Application->MainForm(), &form);
}

// If Run waited for events, this 50 ms timer would set dispatched and call Terminate, so the test
// ends either way.
TEST_F(ApplicationTest, RunReturnsAtOnceWithoutAMainForm) {
  ASSERT_EQ(Application->MainForm(), nullptr);
  bool dispatched = false;
  const auto timer = TEventLoop::Instance().AddTimer(50, [&] {
    dispatched = true;
    Application->Terminate();
  });
  Application->Run();
  // Removed so the timer cannot fire in a later test.
  TEventLoop::Instance().RemoveTimer(timer);
  EXPECT_FALSE(dispatched) << "Run waited for events without a main form";
}

}  // namespace
