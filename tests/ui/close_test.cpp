// A close request from the window manager. It ends the application, so this file is linked
// last and its test runs last when the whole binary runs in one process.
#include <gtest/gtest.h>

#include "platform/forms/application.h"
#include "tests/ui/main_window.h"

namespace {

TEST(CloseTest, CloseFromTheWindowManagerRunsFormCloseOnceAndEndsTheLoop) {
  TForm1& form = MainWindow();
  RestoreStart();
  PlaceClearOf(TScreenRect{434, 354, 132 + 60, 93 + 20});
  PointerTo(500, 400);
  const TPixels before = ReadPixels(form.Handle(), 0, 25, 265, 187);

  int closes = 0;
  TCloseAction given = TCloseAction::caNone;
  const TCloseEvent formClose = form.OnClose();
  form.SetOnClose([&closes, &given, formClose](TObject* sender, TCloseAction& action) {
    ++closes;
    formClose(sender, action);
    given = action;
  });
  RequestClose(form.Handle());
  ASSERT_TRUE(WaitUntil([] { return Application->Terminated(); })) << "the close did not end the loop";
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(given, TCloseAction::caHide) << "FormClose leaves the action as it gets it";

  // Ticks that come after the close copy nothing from the released screen context; the
  // readout goes on, and the window stays until the process ends.
  PointerTo(520, 410);
  WaitTicks(3);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(Viewable(form.Handle()));
  const TPixels after = ReadPixels(form.Handle(), 0, 25, 265, 187);
  EXPECT_TRUE(after.Data == before.Data) << "the picture changed after the close";
}

}  // namespace
