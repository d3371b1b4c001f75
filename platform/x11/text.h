#pragma once
// Text on X through Xft: the one user-interface font and drawing a string in a colour.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <string>

#include "platform/x11/resources.h"

class TXText {
 public:
  // The face every text of the program uses, at the size SetTextPixelSize set. A narrow face
  // follows the named one, so the status texts fit their panels as the layout intends.
  static TXText& Default();

  int Width(const std::string& text) const;
  int Ascent() const;
  int Height() const;
  // Draws text with its baseline at y; the caller sets any clip on the XftDraw.
  void Draw(XftDraw* draw, int x, int y, uint32_t bgr, const std::string& text) const;

 private:
  explicit TXText(const std::string& pattern);
  TXXftFont FFont;
};
