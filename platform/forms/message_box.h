#pragma once
// The message box: a small modal dialog with an icon, the text and an OK button. While it is
// up the program's other windows take no input, and timers keep ticking.
#include <cstdint>
#include <string>

constexpr uint32_t MB_OK = 0x00000000;
constexpr uint32_t MB_ICONERROR = 0x00000010;
constexpr int IDOK = 1;

// Returns once the user has dismissed the box: OK, Enter, Escape or the window's close.
// Throws Exception when there is no display to show it on.
int MessageBox(const std::string& text, const std::string& caption, uint32_t flags);

// For tests: the X window of the innermost box that is open now, or 0, and its text.
unsigned long OpenMessageBoxWindow();
std::string OpenMessageBoxText();
