#pragma once
// The CLIPBOARD selection, owned with one text: what "copy the colour" puts there. X keeps no
// clipboard contents of its own; the owner answers every paste, so the text lives here for as
// long as Vizor owns the selection, and a clipboard manager, where one runs, keeps it after
// Vizor ends (HandOver).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class TClipboard {
 public:
  // Creates nothing yet: the window and the atoms come with the first SetText.
  static TClipboard& Instance();

  // Takes the CLIPBOARD with the text (UTF-8). timestamp is the X server time of the user's
  // action (the key press's time); 0 asks the server for the current time. False when another
  // client took the clipboard later than that time, so the server kept it there.
  bool SetText(const std::string& utf8, uint32_t timestamp = 0);
  // True while the clipboard is ours; another client's copy ends that and drops the text.
  bool Owns() const;
  // The text we own; empty when we own none.
  const std::string& Text() const;

  // For the application's end, before the X connection closes: where a clipboard manager runs
  // and the clipboard is ours, asks it to take a copy of the text, answering its requests
  // until it says it has one or the timeout passes. True when it has. Does nothing (and
  // opens no connection) when the clipboard was never used.
  static bool HandOver(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

  ~TClipboard();
  TClipboard(const TClipboard&) = delete;
  TClipboard& operator=(const TClipboard&) = delete;

 private:
  TClipboard();
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
