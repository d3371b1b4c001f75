#pragma once
// What a user and the window manager do to windows on the test's own server, all through the
// real server: pointer presses and keys (XTest), moving and sizing windows through the window manager,
// asking it to close one, and reading what it and the clients say of their windows.
#include <X11/Xlib.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "tests/support/x_helpers.h"

struct TScreenRect {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool Intersects(const TScreenRect& o) const {
    return X < o.X + o.Width && o.X < X + Width && Y < o.Y + o.Height && o.Y < Y + Height;
  }
};

// Left, right, top and bottom of the frame the window manager put around a client.
struct TFrameExtents {
  int32_t Left = 0;
  int32_t Right = 0;
  int32_t Top = 0;
  int32_t Bottom = 0;
};

// Presses and releases a pointer button where the pointer is now, as XTest events; returns once
// the server has them (the window manager may still be passing them on).
void PressButton(unsigned int button = 1);
void ReleaseButton(unsigned int button = 1);
// Types a key as a user would (XTest): presses and releases the key of the keysym with the
// modifiers of the mask held (ShiftMask, ControlMask, Mod1Mask, Mod4Mask, each by the first
// key of the server's modifier map for it). A keysym the keymap has only on the shifted level
// ('+' on most keyboards) is typed with Shift too. Returns once the server has the events.
void TypeKey(KeySym key, unsigned int modifiers = 0);

// Where the pointer is on the screen, as the server says (XQueryPointer).
POINT PointerPosition();
// The main window of the Vizor process pid once the window manager shows it; 0 when none shows
// within 5 s or alive() says the process has ended.
Window VizorWindowOf(pid_t pid, const std::function<bool()>& alive);

// Where the client's top-left client pixel is on the screen, and its size.
TScreenRect ClientGeometry(Window client);
TFrameExtents FrameExtents(Window client);
// Asks the window manager to place the frame's top-left corner at (x, y), and waits until the
// client is there.
void MoveFrameTo(Window client, int32_t x, int32_t y);
// Asks the window manager for a new client size, and waits until the client has it.
void ResizeClientTo(Window client, int32_t width, int32_t height);
// Asks the window manager to close the client (_NET_CLOSE_WINDOW), as its close button does.
void RequestClose(Window client);
// Asks the window manager to activate the client (_NET_ACTIVE_WINDOW), as a click on its task
// bar entry does: back from an icon, focused and raised.
void Activate(Window client);
// The window manager's active window (_NET_ACTIVE_WINDOW), or 0.
Window ActiveWindow();

// Properties. Empty when the window has none of that name.
std::string Utf8Property(Window window, const char* name);  // UTF8_STRING, e.g. _NET_WM_NAME
std::string WmName(Window window);
std::vector<std::string> AtomProperty(Window window, const char* name);  // atom names
std::vector<unsigned long> CardinalProperty(Window window, const char* name);
std::optional<Window> TransientFor(Window window);
std::string WmClass(Window window);  // "instance/class"
// The window manager's client list (_NET_CLIENT_LIST), or bottom to top when stacking.
std::vector<Window> ClientList(bool stacking = false);
bool Viewable(Window window);

// Whether the window shows the text somewhere, in the program's interface font in the ink
// colour on the face colour (system colours allowed): compared pixel for pixel with the same
// text drawn here.
bool ShowsText(Window window, const std::string& text, TColor ink = clWindowText, TColor face = clBtnFace);
// Our mapped override-redirect windows that say they are tool-tips.
std::vector<Window> VisibleToolTips();
