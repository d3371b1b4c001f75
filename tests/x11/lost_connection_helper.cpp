// Connects to $DISPLAY, says "ready" on standard output and runs the event loop until the
// connection breaks. "busy" makes a round trip every 10 ms, as a refresh tick does; "idle"
// leaves the loop waiting on the socket.
#include <cstdio>
#include <cstring>

#include "platform/gdi.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"

int main(int argc, char** argv) {
  const bool busy = argc > 1 && std::strcmp(argv[1], "busy") == 0;
  TXDisplay::Instance();
  TEventLoop& loop = TEventLoop::Instance();
  if (busy) {
    loop.AddTimer(10, [] {
      POINT cursor;
      GetCursorPos(&cursor);
    });
  }
  std::puts("ready");
  std::fflush(stdout);
  loop.RunUntil([] { return false; });
  return 0;
}
