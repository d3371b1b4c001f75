/*
 * Runs csd-clipboard as a TChild whose home, config and runtime folders are one fresh temporary
 * directory, with a session-bus address naming a socket that is never created; the directory
 * exists before the child starts and is removed only after the child is stopped.
 */
#include "tests/support/clipboard_manager.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

std::string CsdClipboard() {
  // Paths are tried in order and the first executable one wins.
  for (const char* path : {"/usr/libexec/csd-clipboard", "/usr/bin/csd-clipboard",
                           "/usr/lib/cinnamon-settings-daemon/csd-clipboard",
                           "/usr/lib/x86_64-linux-gnu/cinnamon-settings-daemon/csd-clipboard"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// FHome is declared before FChild, so MakeHome has run by the time its path goes into the child's
// environment.
TClipboardManager::TClipboardManager(const std::string& program, const std::string& display)
    : FDisplay(display),
      FHome(MakeHome()),
      FChild({program}, display, "",
             {{"HOME", FHome},
              {"XDG_CONFIG_HOME", FHome},
              {"XDG_RUNTIME_DIR", FHome},
              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + FHome + "/no-bus"},
              {"NO_AT_BRIDGE", "1"},
              {"GSETTINGS_BACKEND", "memory"}}) {}

TClipboardManager::~TClipboardManager() {
  FChild.Stop();
  std::filesystem::remove_all(FHome);
}

bool TClipboardManager::WaitUntilManaging(std::chrono::milliseconds timeout) {
  Display* probe = XOpenDisplay(FDisplay.c_str());
  if (probe == nullptr) throw std::runtime_error("cannot connect to " + FDisplay);
  const Atom manager = XInternAtom(probe, "CLIPBOARD_MANAGER", False);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool managing = false;
  // managing is assigned before the other tests, so the result reflects the last owner check even
  // when the deadline or the child's end stops the loop.
  while (!(managing = XGetSelectionOwner(probe, manager) != None) && std::chrono::steady_clock::now() < deadline &&
         FChild.Alive()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(probe);
  return managing;
}

std::string TClipboardManager::MakeHome() {
  char dir[] = "/tmp/vizor-clipboard-manager-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  return dir;
}
