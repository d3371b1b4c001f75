#pragma once
// What a form puts on the clipboard, for pasting elsewhere (platform/x11/clipboard.h owns the
// selection and answers the pastes).
#include <cstdint>
#include <string>

// Puts the text (UTF-8) on the CLIPBOARD; time is the server's time of the user's action (the
// key's Time). False when another client copied later than that, so the clipboard stayed theirs.
bool SetClipboardText(const std::string& utf8, uint32_t time);
