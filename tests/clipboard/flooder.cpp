// A peer that floods the CLIPBOARD's owner with requests for the seconds given, at the rate given
// (requests a second; 0: as fast as its connection takes them):
// vizor_clipboard_flooder SECONDS RATE [TARGET]. It reads the answers only to keep its own queue
// short, and says on standard output how many requests it made.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "tests/clipboard/requestor.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: vizor_clipboard_flooder SECONDS RATE [TARGET]\n", stderr);
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  try {
    TRequestor requestor(display != nullptr ? display : "");
    Display* dpy = requestor.Dpy();
    const Atom clipboard = requestor.Intern("CLIPBOARD");
    const double rate = std::atof(argv[2]);
    const Atom target = requestor.Intern(argc > 3 ? argv[3] : "UTF8_STRING");
    const Atom property = requestor.Intern("VIZOR_FLOOD");
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(std::atof(argv[1]));
    unsigned long sent = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (rate > 0) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(sent / rate)));
      }
      for (int i = 0; i < 1000; ++i) XConvertSelection(dpy, clipboard, target, property, requestor.Id(), CurrentTime);
      sent += 1000;
      // Whatever has come back by now, without waiting for more.
      for (int queued = XEventsQueued(dpy, QueuedAfterFlush); queued > 0; --queued) {
        XEvent event;
        XNextEvent(dpy, &event);
      }
    }
    XSync(dpy, False);
    std::printf("%lu\n", sent);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vizor_clipboard_flooder: %s\n", e.what());
    return 1;
  }
  return 0;
}
