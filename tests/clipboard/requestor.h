#pragma once
// A second client on the test's display that asks for the clipboard as another program
// would: its own connection and window, real selection requests. While it waits for an
// answer the test process's event loop runs, so that our clipboard can answer.
#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <vector>

struct TReply {
  bool Notified = false;  // a SelectionNotify came
  Atom Property = None;   // what it named: None is a refusal
  Atom Type = None;
  int Format = 0;
  std::string Bytes;        // format 8
  std::vector<long> Items;  // format 32, as Xlib gives them
};

class TRequestor {
 public:
  explicit TRequestor(const std::string& displayName);
  ~TRequestor();
  TRequestor(const TRequestor&) = delete;
  TRequestor& operator=(const TRequestor&) = delete;

  Display* Dpy() const { return FDisplay; }
  Window Id() const { return FWindow; }
  Atom Intern(const char* name) const { return XInternAtom(FDisplay, name, False); }
  std::string Name(Atom atom) const;

  // The server's time now, from a property change on its own window.
  Time ServerTime();
  // Asks for the CLIPBOARD (or another selection) as target into property; waits for the
  // answer and reads the property, which it then deletes.
  TReply Convert(Atom target, Atom property, Time time = CurrentTime, const char* selection = "CLIPBOARD",
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // Reads and deletes a property of its window.
  TReply Read(Atom property);

 private:
  Display* FDisplay = nullptr;
  Window FWindow = 0;
};
