#pragma once
// Whether the X server is XWayland: then its root window shows no Wayland window and the
// pointer's position goes stale over them, so the screen has to come from the compositor.
// X-free.

// XWayland 23.1 and later have the XWAYLAND extension; older ones (Debian 12's 22.1) name
// their RandR outputs XWAYLAND0, XWAYLAND1, ...
bool IsXWaylandServer();
