// A program that owns the clipboard and then ends, as Vizor does after a copy: sets the text,
// serves pastes for a while, hands the text over at its end and says how each step went on
// standard output ("owner", then "saved" or "not saved").
// Usage: vizor_clipboard_owner TEXT [SERVE_MS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/x11/clipboard.h"
#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: vizor_clipboard_owner TEXT [SERVE_MS]\n", stderr);
    return 2;
  }
  TXDisplay::Instance();
  const bool owner = TClipboard::Instance().SetText(argv[1]);
  std::puts(owner ? "owner" : "not owner");
  std::fflush(stdout);
  if (argc > 2) {
    bool done = false;
    TEventLoop& loop = TEventLoop::Instance();
    loop.AddTimer(static_cast<uint32_t>(std::atoi(argv[2])), [&] { done = true; });
    loop.RunUntil([&] { return done; });
  }
  const bool saved = TClipboard::HandOver();
  std::puts(saved ? "saved" : "not saved");
  std::fflush(stdout);
  TXDisplay::Close();
  return 0;
}
