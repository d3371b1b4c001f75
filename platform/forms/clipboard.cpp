/*
 * Forwards the text and the action's time to TClipboard::Instance() and returns its answer.
 */
#include "platform/forms/clipboard.h"

#include "platform/x11/clipboard.h"

bool SetClipboardText(const std::string& utf8, uint32_t time) { return TClipboard::Instance().SetText(utf8, time); }
