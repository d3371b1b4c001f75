#pragma once
// Key releases reported for a window that selects presses only, as our forms do, for as long as
// this lives: a screen reader's key listeners hear both. The window's own selection comes back
// at the end.
#include "platform/base/types.h"

class TKeyReleaseSelection {
 public:
  explicit TKeyReleaseSelection(TWindowId window);
  ~TKeyReleaseSelection();
  TKeyReleaseSelection(const TKeyReleaseSelection&) = delete;
  TKeyReleaseSelection& operator=(const TKeyReleaseSelection&) = delete;

 private:
  TWindowId FWindow;
  long FEventMask = 0;  // the window's own selection; 0: it could not be read, nothing was changed
};
