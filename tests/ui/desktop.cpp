/*
 * Acts on and inspects the test's X server through the shared TXDisplay connection. Pointer and
 * key input are faked with XTest. Requests to the window manager are client messages sent to the
 * root window, and moves and resizes are polled with WaitUntil until the client's geometry
 * matches. Properties go through one templated reader, which returns nothing for missing or
 * vanished windows. Text checks draw the string off-screen with the program's own font and search
 * the window's pixels for an exact copy. Each sender calls XSync so that the server has the
 * requests before the function returns.
 */
#include "tests/ui/desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

#include "platform/gdi.h"
#include "platform/x11/display.h"
#include "platform/x11/text.h"

namespace {

Display* Dpy() { return TXDisplay::Instance().Dpy(); }

// False makes the server create the atom if it does not exist yet, so the lookup never yields
// None.
Atom AtomOf(const char* name) { return XInternAtom(Dpy(), name, False); }

// The raw items of a property of any type: bytes for format 8, longs for 16 and 32.
template <typename T>
std::vector<T> Property(Window window, const char* name, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<T> items;
  TXErrorTrap trap;  // a window that is gone has no properties
  // The length is counted in 32-bit units, so up to 4 MiB is asked for, enough to read any
  // property these tests look at in one call.
  if (XGetWindowProperty(Dpy(), window, AtomOf(name), 0, 1 << 20, False, type, &actualType, &format, &count,
                         &after, &data) != Success ||
      trap.Failed(false) || data == nullptr) {
    return items;
  }
  // Format 0 means no such property: items stays empty, and data is still freed.
  if (format == 8) {
    for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<T>(data[i]));
  } else if (format != 0) {
    // Xlib hands 32-bit items out as longs, sign-extended.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    // Masking to the low 32 bits undoes sign extension, so a value of -1 read back as a long
    // becomes 0xFFFFFFFF.
    for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<T>(longs[i] & 0xFFFFFFFFul));
  }
  XFree(data);
  return items;
}

// EWMH requests go to the root window with the substructure masks so that the window manager,
// which redirects the root's substructure, receives them; the window field names the client they
// concern.
void SendRootMessage(Window window, const char* type, long l0, long l1 = 0) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = AtomOf(type);
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  XSendEvent(Dpy(), TXDisplay::Instance().Root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XSync(Dpy(), False);
}

// The text as the program draws it: interface font, window-text colour on the button face,
// cropped to the pixels that differ from the face.
TPixels RenderedText(const std::string& text, uint32_t inkColour, uint32_t faceColour) {
  TXDisplay& x = TXDisplay::Instance();
  const TXText& font = TXText::Default();
  // A two-pixel margin keeps the ink off the pixmap's edges; the crop below removes the margin
  // again.
  const int32_t width = font.Width(text) + 4;
  const int32_t height = font.Height() + 4;
  const Pixmap pixmap = XCreatePixmap(Dpy(), x.Root(), static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      static_cast<unsigned>(x.Depth()));
  GC gc = XCreateGC(Dpy(), pixmap, 0, nullptr);
  const uint32_t face = ColorToRGB(faceColour);
  XSetForeground(Dpy(), gc, x.PixelOf(face));
  XFillRectangle(Dpy(), pixmap, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XftDraw* draw = XftDrawCreate(Dpy(), pixmap, x.DefaultVisual(), x.DefaultColormap());
  // The baseline sits at the top margin plus the ascent, so the tallest glyphs start inside the
  // margin.
  font.Draw(draw, 2, 2 + font.Ascent(), ColorToRGB(inkColour), text);
  XftDrawDestroy(draw);
  // A pixmap's image carries no colour masks: the default visual's apply.
  XImage* image = XGetImage(Dpy(), pixmap, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  // The GC and pixmap are freed before the null check, so the throw leaks neither.
  XFreeGC(Dpy(), gc);
  XFreePixmap(Dpy(), pixmap);
  if (image == nullptr) throw std::runtime_error("XGetImage of the text failed");
  const Visual* visual = x.DefaultVisual();
  // Shifts the mask down to its lowest set bit and scales the field to 0..255. For example, mask
  // 0xF800 gives shift 11 and field mask 0x1F, so a field value of 31 becomes 31 * 255 / 31 = 255.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
    return static_cast<uint32_t>(((pixel >> shift) & mask) * 255 / (mask == 0 ? 1 : mask));
  };
  TPixels all;
  all.Width = width;
  all.Height = height;
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t column = 0; column < width; ++column) {
      const unsigned long p = XGetPixel(image, column, row);
      // Packs red in the low byte, green at bit 8 and blue at bit 16, the same layout as the face
      // value it is compared with below.
      all.Data.push_back(channel(p, visual->red_mask) | channel(p, visual->green_mask) << 8 |
                         channel(p, visual->blue_mask) << 16);
    }
  }
  XDestroyImage(image);

  // Starts as an empty box; if right stays -1, no pixel differed from the face.
  int32_t left = width, right = -1, top = height, bottom = -1;
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t column = 0; column < width; ++column) {
      if (all.At(column, row) == face) continue;
      left = std::min(left, column);
      right = std::max(right, column);
      top = std::min(top, row);
      bottom = std::max(bottom, row);
    }
  }
  TPixels ink;
  // With no ink the result has width 0, which ShowsText takes as the text not being shown.
  if (right < 0) return ink;
  ink.Width = right - left + 1;
  ink.Height = bottom - top + 1;
  for (int32_t row = top; row <= bottom; ++row)
    for (int32_t column = left; column <= right; ++column) ink.Data.push_back(all.At(column, row));
  return ink;
}

}  // namespace

void PressButton(unsigned int button) {
  XTestFakeButtonEvent(Dpy(), button, True, CurrentTime);
  XSync(Dpy(), False);
}

void ReleaseButton(unsigned int button) {
  XTestFakeButtonEvent(Dpy(), button, False, CurrentTime);
  XSync(Dpy(), False);
}

void TypeKey(KeySym key, unsigned int modifiers) {
  Display* display = Dpy();
  const KeyCode code = XKeysymToKeycode(display, key);
  if (code == 0) throw std::runtime_error(std::string("no key for ") + XKeysymToString(key));
  // Level 0 is the unshifted keysym of the key and level 1 the shifted one; any other level is
  // refused.
  if (XkbKeycodeToKeysym(display, code, 0, 0) != key) {
    if (XkbKeycodeToKeysym(display, code, 0, 1) != key)
      throw std::runtime_error(std::string("the key for ") + XKeysymToString(key) + " needs more than Shift");
    modifiers |= ShiftMask;
  }
  std::vector<KeyCode> held;
  XModifierKeymap* map = XGetModifierMapping(display);
  // Each mask bit is 1 shifted by its modifier-map index, so ShiftMask selects row ShiftMapIndex
  // of the map.
  for (int index = ShiftMapIndex; index <= Mod5MapIndex; ++index) {
    if ((modifiers & (1u << index)) == 0) continue;
    KeyCode modifierKey = 0;
    // Takes the first non-zero keycode in the modifier's row; rows are padded with zeros.
    for (int k = 0; k < map->max_keypermod && modifierKey == 0; ++k)
      modifierKey = map->modifiermap[index * map->max_keypermod + k];
    if (modifierKey == 0) {
      XFreeModifiermap(map);
      throw std::runtime_error("no key gives modifier " + std::to_string(index));
    }
    held.push_back(modifierKey);
  }
  XFreeModifiermap(map);
  // Modifiers go down first and come up last, in reverse order, as a user's hands would do it.
  for (const KeyCode modifierKey : held) XTestFakeKeyEvent(display, modifierKey, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  for (auto k = held.rbegin(); k != held.rend(); ++k) XTestFakeKeyEvent(display, *k, False, CurrentTime);
  XSync(display, False);
}

TScreenRect ClientGeometry(Window client) {
  TXDisplay& x = TXDisplay::Instance();
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(Dpy(), client, &attributes)) throw std::runtime_error("no such window");
  int rootX = 0, rootY = 0;
  Window child = 0;
  // Translating the client's own origin to the root gives its screen position even when the window
  // manager has reparented it into a frame.
  XTranslateCoordinates(Dpy(), client, x.Root(), 0, 0, &rootX, &rootY, &child);
  return TScreenRect{rootX, rootY, attributes.width, attributes.height};
}

TFrameExtents FrameExtents(Window client) {
  const std::vector<unsigned long> extents = CardinalProperty(client, "_NET_FRAME_EXTENTS");
  // A missing or malformed property gives zero extents, so the client itself is then expected at
  // (x, y).
  if (extents.size() != 4) return {};
  return TFrameExtents{static_cast<int32_t>(extents[0]), static_cast<int32_t>(extents[1]),
                       static_cast<int32_t>(extents[2]), static_cast<int32_t>(extents[3])};
}

void MoveFrameTo(Window client, int32_t x, int32_t y) {
  const TFrameExtents frame = FrameExtents(client);
  XMoveWindow(Dpy(), client, x, y);
  XSync(Dpy(), False);
  const bool placed = WaitUntil([&] {
    const TScreenRect now = ClientGeometry(client);
    // The client is expected at the frame corner plus the left and top extents, for example x=100
    // with Left=4 gives a client X of 104.
    return now.X == x + frame.Left && now.Y == y + frame.Top;
  });
  if (!placed) throw std::runtime_error("the window manager did not move the window");
}

void ResizeClientTo(Window client, int32_t width, int32_t height) {
  XResizeWindow(Dpy(), client, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(Dpy(), False);
  const bool sized = WaitUntil([&] {
    const TScreenRect now = ClientGeometry(client);
    return now.Width == width && now.Height == height;
  });
  if (!sized) throw std::runtime_error("the window manager did not resize the window");
}

void RequestClose(Window client) {
  // l[0] carries the timestamp and l[1] the source indication.
  SendRootMessage(client, "_NET_CLOSE_WINDOW", CurrentTime, 2 /* a pager or the user */);
}

// Here l[0] is the source indication and l[1], the timestamp, stays 0.
void Activate(Window client) { SendRootMessage(client, "_NET_ACTIVE_WINDOW", 2 /* a pager or the user */); }

POINT PointerPosition() {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  XQueryPointer(Dpy(), TXDisplay::Instance().Root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return POINT{rootX, rootY};
}

Window ActiveWindow() {
  const std::vector<Window> active = Property<Window>(TXDisplay::Instance().Root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // 0 when the root window has no active-window property.
  return active.empty() ? 0 : active[0];
}

std::string Utf8Property(Window window, const char* name) {
  // The bytes are taken as they are; they need no terminator, and the string ends where the
  // property ends.
  const std::vector<char> bytes = Property<char>(window, name, AtomOf("UTF8_STRING"));
  return std::string(bytes.begin(), bytes.end());
}

std::string WmName(Window window) {
  char* name = nullptr;
  if (!XFetchName(Dpy(), window, &name) || name == nullptr) return {};
  std::string text = name;
  XFree(name);
  return text;
}

std::vector<std::string> AtomProperty(Window window, const char* name) {
  std::vector<std::string> names;
  for (const Atom atom : Property<Atom>(window, name, XA_ATOM)) {
    char* text = XGetAtomName(Dpy(), atom);
    // A name that cannot be fetched becomes an empty string, so positions still match the atoms.
    names.emplace_back(text != nullptr ? text : "");
    if (text != nullptr) XFree(text);
  }
  return names;
}

std::vector<unsigned long> CardinalProperty(Window window, const char* name) {
  return Property<unsigned long>(window, name, XA_CARDINAL);
}

std::optional<Window> TransientFor(Window window) {
  Window owner = 0;
  if (!XGetTransientForHint(Dpy(), window, &owner)) return std::nullopt;
  return owner;
}

std::string WmClass(Window window) {
  XClassHint hint{};
  TXErrorTrap trap;
  // The trap turns a vanished window into an empty result instead of an X error.
  if (!XGetClassHint(Dpy(), window, &hint) || trap.Failed(false)) return {};
  std::string text = std::string(hint.res_name != nullptr ? hint.res_name : "") + "/" +
                     (hint.res_class != nullptr ? hint.res_class : "");
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return text;
}

std::vector<Window> ClientList(bool stacking) {
  return Property<Window>(TXDisplay::Instance().Root(), stacking ? "_NET_CLIENT_LIST_STACKING" : "_NET_CLIENT_LIST",
                          XA_WINDOW);
}

bool Viewable(Window window) {
  XWindowAttributes attributes{};
  TXErrorTrap trap;
  return XGetWindowAttributes(Dpy(), window, &attributes) && !trap.Failed(false) &&
         attributes.map_state == IsViewable;
}

bool ShowsText(Window window, const std::string& text, uint32_t inkColour, uint32_t faceColour) {
  const TPixels ink = RenderedText(text, inkColour, faceColour);
  if (ink.Width == 0) return false;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(Dpy(), window, &attributes)) return false;
  const TPixels shown = ReadPixels(window, 0, 0, attributes.width, attributes.height);
  // Tries every offset at which the ink fits, with exact pixel equality, so any difference in
  // antialiasing or background means no match.
  for (int32_t top = 0; top + ink.Height <= shown.Height; ++top) {
    for (int32_t left = 0; left + ink.Width <= shown.Width; ++left) {
      bool same = true;
      for (int32_t row = 0; same && row < ink.Height; ++row)
        for (int32_t column = 0; same && column < ink.Width; ++column)
          same = shown.At(left + column, top + row) == ink.At(column, row);
      if (same) return true;
    }
  }
  return false;
}

std::vector<Window> VisibleToolTips() {
  TXDisplay& x = TXDisplay::Instance();
  std::vector<Window> tips;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only the root's direct children are listed; tool-tips are override-redirect and so are never
  // reparented under a frame.
  if (!XQueryTree(Dpy(), x.Root(), &root, &parent, &children, &count)) return tips;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // Managed and unmapped windows are skipped before the type property is read.
    if (!XGetWindowAttributes(Dpy(), children[i], &attributes) || attributes.map_state != IsViewable ||
        !attributes.override_redirect)
      continue;
    for (const std::string& type : AtomProperty(children[i], "_NET_WM_WINDOW_TYPE"))
      if (type == "_NET_WM_WINDOW_TYPE_TOOLTIP") tips.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return tips;
}

Window VizorWindowOf(pid_t pid, const std::function<bool()>& alive) {
  Window found = 0;
  WaitUntil(
      [&] {
        for (const Window client : ClientList()) {
          const std::vector<unsigned long> owner = CardinalProperty(client, "_NET_WM_PID");
          // The process's window is picked by its class and _NET_WM_PID; if several match, the
          // last one in the client list wins.
          if (WmClass(client) == "vizor/Vizor" && !owner.empty() && static_cast<pid_t>(owner[0]) == pid && Viewable(client))
            found = client;
        }
        // Stops early once a window is found or the process has died; otherwise the five-second
        // timeout leaves found at 0.
        return found != 0 || !alive();
      },
      std::chrono::milliseconds(5000));
  return found;
}
