#pragma once
// Cinnamon's clipboard manager, csd-clipboard, run by a test on a server of its own choosing:
// it owns CLIPBOARD_MANAGER and answers SAVE_TARGETS as the freedesktop clipboard manager
// convention has it, and needs no D-Bus session. It gets a home of its own and no session bus
// to find, so nothing of this machine's desktop is read or started.
#include <chrono>
#include <string>

#include "tests/support/child.h"

// Where csd-clipboard is installed, or empty when it is not.
std::string CsdClipboard();

class TClipboardManager {
 public:
  TClipboardManager(const std::string& program, const std::string& display);
  ~TClipboardManager();
  TClipboardManager(const TClipboardManager&) = delete;
  TClipboardManager& operator=(const TClipboardManager&) = delete;

  TChild& Child() { return FChild; }
  // Until it owns CLIPBOARD_MANAGER on its display (looked at through a connection of our
  // own), it ends or the timeout passes; true when it owns it.
  bool WaitUntilManaging(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

 private:
  static std::string MakeHome();
  std::string FDisplay;
  std::string FHome;
  TChild FChild;
};
