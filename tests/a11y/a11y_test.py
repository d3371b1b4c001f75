#!/usr/bin/python3
"""Vizor as a screen reader sees it, through AT-SPI.

Usage: a11y_test.py VIZOR BRIDGE [--cpu]
  VIZOR   the binary; BRIDGE is ON when it was built with the ATK bridge, else OFF.
  --cpu   instead of the tests, measure the CPU time of Vizor with and without the bridge,
          side by side, with no screen reader and with one listening to name changes.

Runs with the system Python (Debian's python3-pyatspi lives there). It starts a D-Bus session
of its own (dbus-run-session) with a temporary HOME and runtime folder, and in it an Xvfb
(-noreset, so the root window's properties outlive their clients) on a free display; the
accessibility bus and its registry come by D-Bus activation, as on a desktop. Pointer and
buttons are driven through XTest. Every process it starts it ends by PID.

Exit status: 0 passed, 1 failed, 77 skipped (with the reason on standard output).
"""
import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77

# --------------------------------------------------------------------------------------------
# X through ctypes: the pattern on the root window, XTest input, window lookup.

class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class TX:
    """One connection to the test's X server."""

    def __init__(self, display_name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        x = self.x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        vp, ul = ctypes.c_void_p, ctypes.c_ulong
        x.XDefaultRootWindow.restype = ul
        x.XDefaultRootWindow.argtypes = [vp]
        x.XCreatePixmap.restype = ul
        x.XCreatePixmap.argtypes = [vp, ul, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
        x.XCreateGC.restype = vp
        x.XCreateGC.argtypes = [vp, ul, ul, vp]
        x.XSetForeground.argtypes = [vp, vp, ul]
        x.XFillRectangle.argtypes = [vp, ul, vp, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
        x.XSetWindowBackgroundPixmap.argtypes = [vp, ul, ul]
        x.XClearWindow.argtypes = [vp, ul]
        x.XFreePixmap.argtypes = [vp, ul]
        x.XFreeGC.argtypes = [vp, vp]
        x.XSync.argtypes = [vp, ctypes.c_int]
        x.XFlush.argtypes = [vp]
        x.XInternAtom.restype = ul
        x.XInternAtom.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
        x.XChangeProperty.argtypes = [vp, ul, ul, ul, ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        x.XDeleteProperty.argtypes = [vp, ul, ul]
        x.XQueryTree.argtypes = [vp, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                                 ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [vp, ul, ctypes.POINTER(ctypes.c_char_p)]
        x.XFree.argtypes = [vp]
        x.XGetWindowAttributes.argtypes = [vp, ul, ctypes.POINTER(XWindowAttributes)]
        x.XTranslateCoordinates.argtypes = [vp, ul, ul, ctypes.c_int, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ul)]
        x.XSendEvent.argtypes = [vp, ul, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
        x.XSetInputFocus.argtypes = [vp, ul, ctypes.c_int, ul]
        x.XMoveWindow.argtypes = [vp, ul, ctypes.c_int, ctypes.c_int]
        x.XStringToKeysym.restype = ul
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [vp, ul]
        x.XCloseDisplay.argtypes = [vp]
        self.xtst.XTestFakeMotionEvent.argtypes = [vp, ctypes.c_int, ctypes.c_int, ctypes.c_int, ul]
        self.xtst.XTestFakeButtonEvent.argtypes = [vp, ctypes.c_uint, ctypes.c_int, ul]
        self.xtst.XTestFakeKeyEvent.argtypes = [vp, ctypes.c_uint, ctypes.c_int, ul]
        self.dpy = x.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display_name)
        self.root = x.XDefaultRootWindow(self.dpy)

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def paint_root(self, width, height, rects):
        """Makes the root window show rects: (x, y, w, h, 0xRRGGBB), later ones on top."""
        x = self.x
        pixmap = x.XCreatePixmap(self.dpy, self.root, width, height, 24)
        gc = x.XCreateGC(self.dpy, pixmap, 0, None)
        for left, top, w, h, rgb in rects:
            x.XSetForeground(self.dpy, gc, rgb)
            x.XFillRectangle(self.dpy, pixmap, gc, left, top, w, h)
        x.XSetWindowBackgroundPixmap(self.dpy, self.root, pixmap)
        x.XClearWindow(self.dpy, self.root)
        x.XFreeGC(self.dpy, gc)
        x.XFreePixmap(self.dpy, pixmap)
        x.XSync(self.dpy, 0)

    def move(self, px, py):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, px, py, 0)
        self.x.XFlush(self.dpy)

    def click(self, px, py, button=1):
        self.move(px, py)
        self.xtst.XTestFakeButtonEvent(self.dpy, button, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, button, 0, 0)
        self.x.XSync(self.dpy, 0)

    def key(self, keysym_name):
        code = self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(keysym_name.encode()))
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x.XSync(self.dpy, 0)

    def focus(self, window):
        self.x.XSetInputFocus(self.dpy, window, 2, 0)  # RevertToParent, CurrentTime
        self.x.XSync(self.dpy, 0)

    def find_window(self, name, besides=()):
        """The top-level window with this WM_NAME (other than those besides), or 0."""
        root_ret, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.x.XQueryTree(self.dpy, self.root, ctypes.byref(root_ret), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return 0
        found = 0
        for i in range(count.value):
            text = ctypes.c_char_p()
            if self.x.XFetchName(self.dpy, children[i], ctypes.byref(text)) and text.value is not None:
                if text.value.decode() == name and children[i] not in besides:
                    found = children[i]
                self.x.XFree(text)
        if children:
            self.x.XFree(children)
        return found

    def move_window(self, window, px, py):
        self.x.XMoveWindow(self.dpy, window, px, py)
        self.x.XSync(self.dpy, 0)

    def mapped(self, window):
        attributes = XWindowAttributes()
        self.x.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes))
        return attributes.map_state == 2  # IsViewable

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        attributes = XWindowAttributes()
        self.x.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes))
        sx, sy, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x.XTranslateCoordinates(self.dpy, window, self.root, 0, 0, ctypes.byref(sx),
                                     ctypes.byref(sy), ctypes.byref(child))
        return (sx.value, sy.value, attributes.width, attributes.height)

    def set_root_string(self, name, value):
        atom = self.x.XInternAtom(self.dpy, name.encode(), 0)
        if value is None:
            self.x.XDeleteProperty(self.dpy, self.root, atom)
        else:
            data = value.encode()
            self.x.XChangeProperty(self.dpy, self.root, atom, 31, 8, 0, data, len(data))  # XA_STRING
        self.x.XSync(self.dpy, 0)

    def close_window(self, window):
        """What a window manager's close button sends."""
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.x.XSync(self.dpy, 0)


# --------------------------------------------------------------------------------------------
# The screen the tests look at, and what Vizor must read off it.

SCREEN = (1280, 1024)
BACKGROUND = 0x204080
SQUARE = (100, 600, 400, 400, 0xC80A05)  # a uniform square, left below
STRIPES = [0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080, 0xFFFFFF]
STRIPE_BAND = (0, 0, 1280, 200)  # 2-pixel vertical stripes: the colour changes as one moves
IN_SQUARE = (300, 800)
IN_BACKGROUND = (1100, 800)
OLIVE = (100, 300, 200, 200, 0x556B2F)  # dark olive green by name
IN_OLIVE = (200, 400)
IN_RED = (160, 100)  # a red stripe


def pattern():
    rects = [(0, 0, SCREEN[0], SCREEN[1], BACKGROUND), SQUARE, OLIVE]
    left, top, width, height = STRIPE_BAND
    for i in range(width // 2):
        rects.append((left + 2 * i, top, 2, height, STRIPES[i % len(STRIPES)]))
    return rects


def color_text(rgb):
    r, g, b = (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF
    return "r:%d g:%d b:%d - #%x%x%x" % (r, g, b, r, g, b)


# --------------------------------------------------------------------------------------------
# Processes of our own.

class TXvfb:
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp",
             "-screen", "0", "%dx%dx24" % SCREEN],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()

    def stop(self):
        end(self.proc)


def end(proc, grace=3.0):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    found.append(int(entry))
            except OSError:
                pass
    return found


class TVizor:
    """Vizor on the test's display, with the environment given."""

    def __init__(self, binary, env, home):
        self.home = home
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([binary], env=env, cwd=home, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr)

    def close(self, x, window, timeout=5.0):
        """Closes the window as a user would; returns the exit status."""
        x.close_window(window)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            end(self.proc)
            return None

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def stop(self):
        end(self.proc)


def wait_for(what, timeout=5.0, step=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = what()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


# --------------------------------------------------------------------------------------------

class TFailures:
    def __init__(self):
        self.failed = []
        self.passed = 0

    def check(self, ok, message):
        if ok:
            self.passed += 1
        else:
            self.failed.append(message)
            print("FAIL:", message, flush=True)
        return ok


def vizor_env(display, home, **changes):
    env = {k: v for k, v in os.environ.items()}
    env["DISPLAY"] = display
    env["HOME"] = home
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


class TSession:
    """Everything one run of the tests shares: the X server, our X connection, AT-SPI."""

    def __init__(self, binary, tmp):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi, self.GLib = pyatspi, GLib
        self.binary, self.tmp = binary, tmp
        self.xvfb = TXvfb()
        self.x = TX(self.xvfb.name)
        self.x.paint_root(SCREEN[0], SCREEN[1], pattern())
        self.x.move(*IN_BACKGROUND)

    def stop(self):
        self.x.close()
        self.xvfb.stop()

    def new_home(self, name):
        home = os.path.join(self.tmp, name)
        os.mkdir(home)
        return home

    def start(self, name, **env):
        home = self.new_home(name)
        return TVizor(self.binary, vizor_env(self.xvfb.name, home, **env), home)

    def app_of(self, pid):
        for app in self.pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went away meanwhile
                pass
        return None

    def registered(self, pid):
        """Whether the process's application is on the registry's desktop, asked of the
        registry and the bus alone: a question to the application itself would make us one of
        its clients, and the bridge would start sending its events."""
        from gi.repository import Gio
        if getattr(self, "bus", None) is None:
            self.bus = Gio.DBusConnection.new_for_address_sync(
                a11y_bus_address(self), Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        children = self.bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                      "org.a11y.atspi.Accessible", "GetChildren", None, None,
                                      Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
        for name, _ in children:
            try:
                owner = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "GetConnectionUnixProcessID", self.GLib.Variant("(s)", (name,)),
                                           None, Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
            except Exception:  # gone meanwhile
                continue
            if owner == pid:
                return True
        return False

    def pump(self, seconds):
        """Runs GLib's loop (events come in there) for a while."""
        loop = self.GLib.MainLoop()
        self.GLib.timeout_add(int(seconds * 1000), loop.quit)
        loop.run()

    def sweep(self, seconds, step_ms):
        """Moves the pointer to and fro across the stripes while GLib's loop runs."""
        steps = iter(range(10 ** 9))

        def step():
            self.x.move(100 + (3 * next(steps)) % 1000, 100)
            return True

        source = self.GLib.timeout_add(step_ms, step)
        self.pump(seconds)
        self.GLib.source_remove(source)


def tree_of(pyatspi, app):
    """The nodes the tests look at, found by role."""
    frame = app[0]
    nodes = {"frame": frame}

    def walk(node):
        yield node
        for child in node:
            yield from walk(child)

    every = list(walk(frame))
    nodes["buttons"] = [n for n in every if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)]
    bars = [n for n in every if n.getRole() == pyatspi.ROLE_STATUS_BAR]
    nodes["bar"] = bars[0] if len(bars) == 1 else None
    nodes["labels"] = list(nodes["bar"]) if nodes["bar"] is not None else []
    return nodes


def has(pyatspi, node, state):
    return node.getState().contains(state)


def center(pyatspi, node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (box.x + box.width // 2, box.y + box.height // 2)


# --------------------------------------------------------------------------------------------
# The tests. Each takes the session and the running Vizor's accessible tree.

def test_tree(s, f, vizor, app, nodes):
    p = s.pyatspi
    f.check(app.name == "vizor" and app.getRole() == p.ROLE_APPLICATION and app.childCount == 1,
            "application node: %r %s with %d children" % (app.name, app.getRoleName(), app.childCount))
    frame = nodes["frame"]
    f.check(frame.getRole() == p.ROLE_FRAME and frame.name == "Vizor",
            "frame: %s %r" % (frame.getRoleName(), frame.name))
    expected = [("zoom in", p.ROLE_PUSH_BUTTON), ("original size", p.ROLE_PUSH_BUTTON),
                ("zoom out", p.ROLE_PUSH_BUTTON), ("crosshair", p.ROLE_TOGGLE_BUTTON)]
    got = [(b.name, b.getRole()) for b in nodes["buttons"]]
    f.check(got == expected, "buttons: %r" % [(n, str(r)) for n, r in got])
    for button in nodes["buttons"]:
        f.check(all(has(p, button, st) for st in (p.STATE_ENABLED, p.STATE_SENSITIVE, p.STATE_SHOWING)),
                "%s is enabled and showing at start" % button.name)
        f.check(not has(p, button, p.STATE_FOCUSABLE), "%s takes no focus" % button.name)
    crosshair = nodes["buttons"][3]
    f.check(has(p, crosshair, p.STATE_CHECKABLE) and not has(p, crosshair, p.STATE_CHECKED),
            "crosshair is checkable and unchecked at start")
    labels = nodes["labels"]
    f.check(len(labels) == 3 and all(l.getRole() == p.ROLE_LABEL for l in labels),
            "status bar with three labels: %r" % [(l.getRoleName(), l.name) for l in labels])
    if len(labels) != 3:
        return
    f.check(labels[0].name == "1 : 2", "zoom label at start: %r" % labels[0].name)

    # Extents against X's own geometry and the layout's positions.
    window = s.x.find_window("Vizor")
    wx, wy, ww, wh = s.x.geometry(window)
    box = frame.queryComponent().getExtents(p.DESKTOP_COORDS)
    f.check((box.x, box.y, box.width, box.height) == (wx, wy, ww, wh),
            "frame extents %r, X says %r" % ((box.x, box.y, box.width, box.height), (wx, wy, ww, wh)))
    for button, left in zip(nodes["buttons"][:3], (2, 26, 50)):
        b = button.queryComponent().getExtents(p.DESKTOP_COORDS)
        f.check((b.x - wx, b.y - wy, b.width, b.height) == (left, 2, 25, 20),
                "%s extents in the frame: %r" % (button.name, (b.x - wx, b.y - wy, b.width, b.height)))
    hit = frame.queryComponent().getAccessibleAtPoint(wx + 5, wy + wh - 5, p.DESKTOP_COORDS)
    f.check(hit is not None and hit.getRole() == p.ROLE_STATUS_BAR,
            "the point at the frame's bottom is in the status bar: %r" % (hit.getRoleName() if hit else None))

    # The readout: the latest tick's position and the probe pixel's colour.
    for point, rgb in ((IN_SQUARE, SQUARE[4]), (IN_BACKGROUND, BACKGROUND)):
        s.x.move(*point)
        want = ("%d;%d" % point, color_text(rgb))
        got = wait_for(lambda: (labels[1].name, labels[2].name) == want and want, 3.0)
        f.check(got == want, "readout at %r: %r, want %r" % (point, (labels[1].name, labels[2].name), want))


def test_mouse_and_states(s, f, vizor, app, nodes):
    p = s.pyatspi
    zoom_in, crosshair = nodes["buttons"][0], nodes["buttons"][3]
    zoom = nodes["labels"][0]
    s.x.click(*center(p, zoom_in))
    f.check(wait_for(lambda: zoom.name == "1 : 3 ", 2.0), "zoom label after a click on zoom in: %r" % zoom.name)
    for _ in range(17):
        s.x.click(*center(p, zoom_in))
    f.check(wait_for(lambda: zoom.name == "1 : 20 ", 2.0), "zoom label after 18 clicks: %r" % zoom.name)
    f.check(has(p, zoom_in, p.STATE_ENABLED), "zoom in still enabled on reaching the limit")
    s.x.click(*center(p, zoom_in))
    f.check(wait_for(lambda: not has(p, zoom_in, p.STATE_ENABLED), 2.0) and not has(p, zoom_in, p.STATE_SENSITIVE),
            "zoom in loses ENABLED and SENSITIVE at the limit")
    for expect in (True, False):
        s.x.click(*center(p, crosshair))
        f.check(wait_for(lambda: has(p, crosshair, p.STATE_CHECKED) == expect, 2.0),
                "crosshair CHECKED %s after a click" % expect)
        f.check(not has(p, crosshair, p.STATE_PRESSED), "crosshair never PRESSED")
    s.x.move(*IN_BACKGROUND)


def test_actions(s, f, vizor, app, nodes):
    p = s.pyatspi
    zoom_in, original, zoom_out, crosshair = nodes["buttons"]
    zoom = nodes["labels"][0]
    names = [b.queryAction().getName(0) for b in nodes["buttons"]]
    f.check(names == ["click"] * 4, "action names: %r" % names)
    # From the limit the mouse left it at: what each action does to the zoom and the buttons.
    cases = [(original, "1 : 1 ", True, False), (zoom_in, "1 : 2 ", True, True),
             (zoom_out, "1 : 1 ", True, True), (zoom_out, "1 : 1 ", True, False)]
    for button, label, in_enabled, out_enabled in cases:
        button.queryAction().doAction(0)
        want = (label, in_enabled, out_enabled)
        state = lambda: (zoom.name, has(p, zoom_in, p.STATE_ENABLED), has(p, zoom_out, p.STATE_ENABLED))
        f.check(wait_for(lambda: state() == want, 2.0),
                "%s's action: (zoom, zoom in, zoom out) %r, want %r" % (button.name, state(), want))
    for expect in (True, False):
        crosshair.queryAction().doAction(0)
        f.check(wait_for(lambda: has(p, crosshair, p.STATE_CHECKED) == expect, 2.0),
                "crosshair CHECKED %s after its action" % expect)


def test_name_events(s, f, vizor, app, nodes):
    """The readout coalesced to a few updates a second, the last one right; the zoom at once."""
    p = s.pyatspi
    labels = nodes["labels"]
    events = []

    def on_name(event):
        for index, label in enumerate(labels):
            if event.source == label:
                events.append((time.monotonic(), index, event.any_data))

    p.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    try:
        s.pump(0.5)  # the registration reaches Vizor
        # Sweep across the stripes, one step every 5 ms, for 3 seconds.
        events.clear()
        start = time.monotonic()
        s.sweep(3.0, 5)
        sweep = time.monotonic() - start
        s.x.move(*IN_SQUARE)
        s.pump(1.0)
        for index in (1, 2):
            times = [t for t, i, _ in events if i == index]
            busiest = max((sum(1 for u in times if t <= u < t + 1.0) for t in times), default=0)
            print("readout label %d: %d name events in %.1f s, at most %d in a second"
                  % (index, len(times), sweep + 1.0, busiest), flush=True)
            f.check(busiest <= 10, "label %d sent %d name events in one second" % (index, busiest))
            f.check(len(times) >= 3 * sweep * 0.8, "label %d sent only %d events while changing for %.1f s"
                    % (index, len(times), sweep))
        want = ("%d;%d" % IN_SQUARE, color_text(SQUARE[4]))
        last = tuple(next((d for _, i, d in reversed(events) if i == index), None) for index in (1, 2))
        f.check(last == want, "last readout events %r, want %r" % (last, want))
        f.check((labels[1].name, labels[2].name) == want, "readout after the sweep: %r"
                % ((labels[1].name, labels[2].name),))
        # Still pointer, same texts: nothing more to say.
        events.clear()
        s.pump(0.6)
        f.check(not [e for e in events if e[1] != 0], "name events while nothing changed: %r" % events)

        # The zoom label is not coalesced: three quick changes, three events.
        events.clear()
        zoom_in = nodes["buttons"][0]
        for _ in range(3):
            zoom_in.queryAction().doAction(0)
        s.pump(0.5)
        zooms = [d for _, i, d in events if i == 0]
        f.check(zooms == ["1 : 2 ", "1 : 3 ", "1 : 4 "], "zoom events after three quick zoom-ins: %r" % zooms)
    finally:
        p.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")


def test_colour_names(s, f, vizor, app, nodes):
    """The colour label's description names the colour, and a change of it is told."""
    p = s.pyatspi
    label = nodes["labels"][2]
    events = []

    def on_description(event):
        if event.source == label:
            events.append(event.any_data)

    p.Registry.registerEventListener(on_description, "object:property-change:accessible-description")
    try:
        s.pump(0.5)
        cases = ((IN_RED, 0xFF0000, "red"), (IN_OLIVE, OLIVE[4], "dark olive green"),
                 (IN_BACKGROUND, BACKGROUND, "near dark slate blue"))
        for point, rgb, name in cases:
            s.x.move(*point)
            want = (color_text(rgb), name)
            got = wait_for(lambda: (label.name, label.description) == want and want, 3.0)
            f.check(got == want, "colour label at %r: %r, want %r" % (point, (label.name, label.description), want))
            s.pump(0.4)  # past the coalescing interval: each one is told
        told = [name for _, _, name in cases if name in events]
        f.check(len(told) == len(cases), "description events %r, want each of %r" % (events, [c[2] for c in cases]))
    finally:
        p.Registry.deregisterEventListener(on_description, "object:property-change:accessible-description")


def test_focus_and_keys(s, f, vizor, app, nodes):
    """Activation follows the keyboard focus; a screen reader's keys reach it while Vizor has it."""
    p = s.pyatspi
    frame = nodes["frame"]
    window = s.x.find_window("Vizor")
    keys, windows = [], []

    def on_key(event):
        keys.append((event.type, event.event_string))
        return False

    def on_window(event):
        windows.append((event.type, event.source.name))

    p.Registry.registerKeystrokeListener(on_key, mask=p.allModifiers(),
                                         kind=(p.KEY_PRESSED_EVENT, p.KEY_RELEASED_EVENT))
    p.Registry.registerEventListener(on_window, "window:activate", "window:deactivate")
    try:
        s.pump(0.3)
        s.x.focus(window)
        f.check(wait_for(lambda: has(p, frame, p.STATE_ACTIVE), 2.0), "frame ACTIVE with the focus")
        s.x.key("a")
        s.pump(0.5)
        got = [k for k in keys if k[1] == "a"]
        f.check(len(got) == 2 and got[0][0] != got[1][0],
                "press and release of 'a' reach the screen reader: %r" % keys)
        s.x.focus(s.x.root)
        f.check(wait_for(lambda: not has(p, frame, p.STATE_ACTIVE), 2.0), "frame not ACTIVE without the focus")
        s.pump(0.2)
        f.check(windows == [("window:activate", "Vizor"), ("window:deactivate", "Vizor")],
                "window events: %r" % windows)
        keys.clear()
        s.x.key("b")
        s.pump(0.3)
        f.check(not keys, "keys typed elsewhere come from Vizor: %r" % keys)
    finally:
        p.Registry.deregisterKeystrokeListener(on_key, mask=p.allModifiers(),
                                               kind=(p.KEY_PRESSED_EVENT, p.KEY_RELEASED_EVENT))
        p.Registry.deregisterEventListener(on_window, "window:activate", "window:deactivate")


def test_with_bridge(s, f):
    vizor = s.start("home-bridge")
    try:
        app = wait_for(lambda: s.app_of(vizor.proc.pid), 10.0, 0.1)
        if not f.check(app is not None and app.childCount == 1, "Vizor appears on the accessibility bus"):
            print(vizor.errors())
            return
        nodes = tree_of(s.pyatspi, app)
        if not f.check(len(nodes["buttons"]) == 4 and len(nodes["labels"]) == 3,
                       "four buttons and three labels: %r" % [(n.name, n.getRoleName()) for n in nodes["buttons"]]):
            return
        for test in (test_tree, test_mouse_and_states, test_actions, test_name_events, test_colour_names,
                     test_focus_and_keys):
            print("--", test.__name__, flush=True)
            test(s, f, vizor, app, nodes)
        window = s.x.find_window("Vizor")
        f.check(vizor.close(s.x, window) == 0, "Vizor with the bridge closes cleanly")
        f.check(not vizor.errors(), "Vizor said: %s" % vizor.errors())
        f.check(not os.listdir(vizor.home), "left behind in the home folder: %r" % os.listdir(vizor.home))
    finally:
        vizor.stop()


def a11y_bus_address(s):
    from gi.repository import Gio
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                          None, Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def test_bus_discovery(s, f, bridge):
    """Where Vizor looks for the accessibility bus, and that without one it runs as before."""
    address = a11y_bus_address(s) if bridge else ""
    no_session = {"DBUS_SESSION_BUS_ADDRESS": None, "AT_SPI_BUS_ADDRESS": None}
    dead = os.path.join(s.tmp, "no-such-bus")
    cases = [
        # name, environment, AT_SPI_BUS on the root window, expect Vizor on the bus
        ("no bus at all", no_session, None, False),
        ("NO_AT_BRIDGE=1", {"NO_AT_BRIDGE": "1"}, None, False),
        ("a session bus that is gone", dict(no_session, DBUS_SESSION_BUS_ADDRESS="unix:path=" + dead), None, False),
        ("AT_SPI_BUS_ADDRESS only", dict(no_session, AT_SPI_BUS_ADDRESS=address), None, True),
        ("root window's AT_SPI_BUS only", no_session, address, True),
    ]
    for name, env, root_address, registered in cases:
        if registered and not bridge:
            continue
        print("--", name, flush=True)
        s.x.set_root_string("AT_SPI_BUS", root_address)
        vizor = s.start("home-" + name.split()[0].lower().replace("_", "-").replace("'", ""), **env)
        try:
            window = wait_for(lambda: (w := s.x.find_window("Vizor")) and s.x.mapped(w) and w, 5.0)
            f.check(window, "%s: the window shows" % name)
            if not window:
                continue
            # A second of magnifying: still there, nothing started, nothing said.
            s.x.move(*IN_SQUARE)
            time.sleep(1.0)
            f.check(vizor.proc.poll() is None, "%s: Vizor runs" % name)
            f.check(not children_of(vizor.proc.pid), "%s: Vizor started %r" % (name, children_of(vizor.proc.pid)))
            if bridge:
                on_bus = wait_for(lambda: s.app_of(vizor.proc.pid) is not None, 3.0 if registered else 0.5, 0.1)
                f.check(bool(on_bus) == registered, "%s: on the accessibility bus %s, want %s" % (name, bool(on_bus), registered))
            status = vizor.close(s.x, window)
            f.check(status == 0, "%s: exit status %r" % (name, status))
            f.check(not vizor.errors(), "%s: Vizor said: %s" % (name, vizor.errors()))
            left = os.listdir(vizor.home)
            f.check(not left, "%s: left behind in the home folder: %r" % (name, left))
        finally:
            vizor.stop()
            s.x.set_root_string("AT_SPI_BUS", None)


# --------------------------------------------------------------------------------------------

def cpu_seconds(pid):
    with open("/proc/%d/schedstat" % pid) as stat:
        return int(stat.read().split()[0]) / 1e9


def measure_cpu(s, rounds=3, seconds=10.0):
    """Vizor's CPU with the pointer moving, with and without the bridge. The two run side by
    side over the same seconds, so that the machine's other load weighs on both alike."""
    listener = (lambda event: None)
    for listen in (False, True):
        title = "a screen reader listening to name changes" if listen else "no screen reader"
        if listen:
            s.pyatspi.Registry.registerEventListener(listener, "object:property-change:accessible-name")
        totals = [0.0, 0.0]
        for turn in range(rounds):
            # Start them in turns, so neither always comes first.
            order = [("off", {"NO_AT_BRIDGE": "1"}), ("on", {})][:: 1 if turn % 2 == 0 else -1]
            vizors, windows = {}, []
            try:
                # Side by side, not one over the other: a covered window would draw differently.
                for name, env in order:
                    vizors[name] = s.start("home-cpu-%d-%d-%s" % (listen, turn, name), **env)
                    windows.append(wait_for(lambda: s.x.find_window("Vizor", windows), 5.0))
                    if len(windows) == 1:
                        s.x.move_window(windows[0], 100, 300)
                if not wait_for(lambda: s.registered(vizors["on"].proc.pid), 10.0, 0.1):
                    print("the bridged Vizor did not register")
                s.pump(1.0)
                begin = {name: cpu_seconds(v.proc.pid) for name, v in vizors.items()}
                start = time.monotonic()
                s.sweep(seconds, 10)
                wall = time.monotonic() - start
                used = {name: cpu_seconds(v.proc.pid) - begin[name] for name, v in vizors.items()}
                totals[0] += used["off"] / wall
                totals[1] += used["on"] / wall
                print("%s, round %d: NO_AT_BRIDGE=1 %.2f %%, bridge %.2f %% (%.1f s)"
                      % (title, turn + 1, 100 * used["off"] / wall, 100 * used["on"] / wall, wall), flush=True)
                if turn == rounds - 1:
                    # How soon a request is answered: name reads, one round trip each (this
                    # makes us a client: last thing in the round).
                    label = tree_of(s.pyatspi, s.app_of(vizors["on"].proc.pid))["labels"][1]
                    begin_reads = time.monotonic()
                    for _ in range(200):
                        label.name
                    print("%s: %.2f ms per name read" % (title, (time.monotonic() - begin_reads) / 200 * 1000))
            finally:
                for v in vizors.values():
                    v.stop()
        print("%s, mean: NO_AT_BRIDGE=1 %.2f %%, bridge %.2f %%"
              % (title, 100 * totals[0] / rounds, 100 * totals[1] / rounds), flush=True)
        if listen:
            s.pyatspi.Registry.deregisterEventListener(listener, "object:property-change:accessible-name")


def inner(binary, bridge, cpu):
    tmp = os.environ["VIZOR_A11Y_TMP"]
    s = TSession(binary, tmp)
    f = TFailures()
    try:
        if cpu:
            measure_cpu(s)
            return 0
        if bridge:
            test_with_bridge(s, f)
        test_bus_discovery(s, f, bridge)
    finally:
        s.stop()
    print("%d passed, %d failed" % (f.passed, len(f.failed)), flush=True)
    if f.failed:
        return 1
    if not bridge:
        print("SKIP: Vizor was built without the ATK bridge (libatk1.0-dev, libatk-bridge2.0-dev): "
              "only the start without accessibility was checked")
        return SKIP
    return 0


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        print(__doc__)
        return 2
    binary, bridge = os.path.abspath(args[0]), args[1].upper() in ("ON", "1", "TRUE", "YES")
    cpu = "--cpu" in sys.argv
    if "--inner" in sys.argv:
        return inner(binary, bridge, cpu)
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        print("SKIP: no pyatspi for %s (Debian: python3-pyatspi)" % sys.executable)
        return SKIP
    if shutil.which("dbus-run-session") is None or shutil.which("Xvfb") is None:
        print("SKIP: dbus-run-session or Xvfb missing (Debian: dbus, xvfb)")
        return SKIP
    tmp = tempfile.mkdtemp(prefix="vizor-a11y-")
    try:
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        # A session of our own: nothing of the desktop this runs in (if any) gets in.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE",
                            "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME")}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, VIZOR_A11Y_TMP=tmp)
        command = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner", binary,
                   args[1]] + (["--cpu"] if cpu else [])
        return subprocess.call(command, env=env, cwd=tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
