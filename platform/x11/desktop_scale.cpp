#include "platform/x11/desktop_scale.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xresource.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"

namespace {

// ---------------------------------------------------------------- the XSETTINGS format

enum : uint8_t { SettingInteger = 0, SettingString = 1, SettingColor = 2 };

// Reads the value front to back; every read checks what is left first, and a failed read
// leaves the reader failed for good.
class TBlobReader {
 public:
  explicit TBlobReader(std::span<const uint8_t> data) : FData(data) {}
  bool Ok() const { return FOk; }
  size_t Left() const { return FData.size() - FPos; }
  void SetBigEndian(bool big) { FBig = big; }

  uint8_t Card8() { return static_cast<uint8_t>(Number(1)); }
  uint16_t Card16() { return static_cast<uint16_t>(Number(2)); }
  uint32_t Card32() { return static_cast<uint32_t>(Number(4)); }
  void Skip(size_t count) { Take(count); }
  // A string of length bytes, padded to a multiple of 4.
  std::string_view Padded(uint32_t length) {
    const size_t padded = (size_t{length} + 3) & ~size_t{3};
    const uint8_t* at = Take(padded);
    if (at == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(at), length);
  }

 private:
  const uint8_t* Take(size_t count) {
    if (!FOk || count > Left()) {
      FOk = false;
      return nullptr;
    }
    const uint8_t* at = FData.data() + FPos;
    FPos += count;
    return at;
  }
  uint32_t Number(size_t size) {
    const uint8_t* at = Take(size);
    if (at == nullptr) return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint32_t{at[FBig ? size - 1 - i : i]} << (8 * i);
    return value;
  }

  std::span<const uint8_t> FData;
  size_t FPos = 0;
  bool FBig = false;
  bool FOk = true;
};

// The smallest setting there is: type, pad, name length, serial, a 4-byte value.
constexpr size_t SmallestSetting = 1 + 1 + 2 + 4 + 4;

bool DpiInRange(int64_t dpi1024) {
  return dpi1024 >= int64_t{MinPixelsPerInch} * 1024 && dpi1024 <= int64_t{MaxPixelsPerInch} * 1024;
}

// ---------------------------------------------------------------- the environment

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A whole number from 1 to MaxWindowScale, nothing else after it.
std::optional<int32_t> WindowScaleFrom(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno != 0 || value < 1 || value > MaxWindowScale) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A factor for the text, as GTK reads it (C locale: a point before the fraction).
std::optional<double> DpiScaleFrom(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(value) || value < 0.25 || value > MaxWindowScale) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------- the server

constexpr long MaxPropertyLongs = 64 * 1024;  // 256 KiB: GNOME's whole settings take 2 or 3

// A property's bytes when it has the type and format 8, all of it within the bound; empty when
// it is missing, of another kind, too long, or its window is gone.
std::optional<std::string> PropertyBytes(Window window, Atom property, Atom type) {
  Display* display = TXDisplay::Instance().Dpy();
  TXErrorTrap trap;  // the manager's window may be destroyed at any moment
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, MaxPropertyLongs, False, type, &actualType,
                                        &format, &count, &after, &data);
  std::optional<std::string> bytes;
  if (status == Success && !trap.Failed(false) && actualType == type && format == 8 && after == 0 && data != nullptr)
    bytes = std::string(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return bytes;
}

Atom SelectionAtom() {
  TXDisplay& x = TXDisplay::Instance();
  const std::string name = "_XSETTINGS_S" + std::to_string(x.ScreenNumber());
  return x.InternAtom(name.c_str());
}

Window ManagerWindow() { return XGetSelectionOwner(TXDisplay::Instance().Dpy(), SelectionAtom()); }

std::optional<TXSettingsScale> ReadXSettings(Window manager) {
  if (manager == None) return std::nullopt;
  const Atom settings = TXDisplay::Instance().InternAtom("_XSETTINGS_SETTINGS");
  const std::optional<std::string> bytes = PropertyBytes(manager, settings, settings);
  if (!bytes) return std::nullopt;
  return ParseXSettings(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
}

std::optional<double> ReadResourceDpi() {
  TXDisplay& x = TXDisplay::Instance();
  // The root's property as it is now: Xlib's copy (XResourceManagerString) is the one read at
  // connection time.
  const std::optional<std::string> text = PropertyBytes(x.Root(), x.InternAtom("RESOURCE_MANAGER"), XA_STRING);
  if (!text) return std::nullopt;
  return ResourceXftDpi(*text);
}

// ---------------------------------------------------------------- following changes

struct TWatch {
  std::function<void(int32_t)> Changed;
  uint64_t Filter = 0;
  Window Manager = None;
  int32_t Last = DefaultPixelsPerInch;
};
TWatch& GWatch = *new TWatch;  // never destroyed: the loop's filter may outlive the statics

// The manager's window tells of its new settings and of its end.
void SelectManager(Window manager) {
  GWatch.Manager = manager;
  if (manager == None) return;
  TXErrorTrap trap;  // a window already gone selects nothing, which is what it deserves
  XSelectInput(TXDisplay::Instance().Dpy(), manager, PropertyChangeMask | StructureNotifyMask);
  trap.Failed();
}

void Reread() {
  const int32_t now = DesktopPixelsPerInch();
  if (now == GWatch.Last) return;
  GWatch.Last = now;
  if (GWatch.Changed) GWatch.Changed(now);
}

bool Filter(XEvent& event) {
  TXDisplay& x = TXDisplay::Instance();
  const Window window = event.xany.window;
  if (window == x.Root()) {
    // A new manager announces itself with MANAGER, which clients send by design.
    if (event.type == ClientMessage && event.xclient.message_type == x.InternAtom("MANAGER") &&
        event.xclient.format == 32 && static_cast<Atom>(event.xclient.data.l[1]) == SelectionAtom()) {
      SelectManager(ManagerWindow());
      Reread();
    } else if (event.type == PropertyNotify && !event.xany.send_event &&
               event.xproperty.atom == x.InternAtom("RESOURCE_MANAGER")) {
      Reread();
    }
    return false;  // others watch the root too
  }
  if (window != GWatch.Manager || GWatch.Manager == None || event.xany.send_event) return false;
  if (event.type == PropertyNotify && event.xproperty.atom == x.InternAtom("_XSETTINGS_SETTINGS")) {
    Reread();
  } else if (event.type == DestroyNotify && event.xdestroywindow.window == GWatch.Manager) {
    // Gone: a successor may already own the selection, or the resources speak alone.
    SelectManager(ManagerWindow());
    Reread();
  }
  return true;
}

}  // namespace

std::optional<TXSettingsScale> ParseXSettings(std::span<const uint8_t> data) {
  TBlobReader in(data);
  const uint8_t order = in.Card8();
  if (!in.Ok() || (order != LSBFirst && order != MSBFirst)) return std::nullopt;
  in.SetBigEndian(order == MSBFirst);
  in.Skip(3);
  in.Card32();  // the serial: every read takes the whole value anyway
  const uint32_t count = in.Card32();
  if (!in.Ok() || count > in.Left() / SmallestSetting) return std::nullopt;
  TXSettingsScale scale;
  std::set<std::string_view> names;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t type = in.Card8();
    in.Skip(1);
    const std::string_view name = in.Padded(in.Card16());
    in.Card32();  // the serial of the setting's last change
    if (!in.Ok() || !names.insert(name).second) return std::nullopt;
    switch (type) {
      case SettingInteger: {
        const int32_t value = static_cast<int32_t>(in.Card32());
        if (!in.Ok()) return std::nullopt;
        if (name == "Gdk/WindowScalingFactor" && value >= 1 && value <= MaxWindowScale) scale.WindowScale = value;
        if (name == "Xft/DPI" && DpiInRange(value)) scale.XftDpi = value;
        if (name == "Gdk/UnscaledDPI" && DpiInRange(value)) scale.UnscaledDpi = value;
        break;
      }
      case SettingString:
        in.Padded(in.Card32());
        break;
      case SettingColor:
        in.Skip(8);  // red, green, blue, alpha: 16 bits each
        break;
      default:
        return std::nullopt;  // its length is unknown, so is where the next one begins
    }
    if (!in.Ok()) return std::nullopt;
  }
  return scale;
}

std::optional<double> ResourceXftDpi(const std::string& resources) {
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources.c_str());
  if (database == nullptr) return std::nullopt;
  char* type = nullptr;
  XrmValue value{};
  std::optional<double> dpi;
  // As Xft and GTK look it up (XGetDefault(display, "Xft", "dpi")).
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    const std::string text(value.addr, strnlen(value.addr, value.size));
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
    if (end != text.c_str() && *end == '\0' && std::isfinite(number) && number >= MinPixelsPerInch &&
        number <= MaxPixelsPerInch)
      dpi = number;
  }
  XrmDestroyDatabase(database);
  return dpi;
}

// GTK 3 (gdk/x11): the window scale is GDK_SCALE when set, else Gdk/WindowScalingFactor, else 1;
// the text's resolution, in the window scale's units, is Gdk/UnscaledDPI while GDK_SCALE is not
// set, else Xft/DPI, else Xft.dpi, else 96, times GDK_DPI_SCALE. The effective pixels per inch,
// in the screen's own pixels, is that resolution times the window scale.
//
// One difference: Xft/DPI counts the screen's own pixels (GNOME's daemon, KDE's and xsettingsd
// users publish it so, for Xft and Qt programs) and GTK keeps it from being counted twice by
// Gdk/UnscaledDPI beside it. Where a manager sends a window scale and Xft/DPI alone, GTK would
// multiply the two; here Xft/DPI is taken as the effective resolution it was meant to be. Set
// GDK_SCALE, and both are taken as GTK takes them.
int32_t EffectivePixelsPerInch(const TScaleSources& sources) {
  const std::optional<int32_t> fixedScale = sources.GdkScale ? WindowScaleFrom(*sources.GdkScale) : std::nullopt;
  const TXSettingsScale settings = sources.XSettings.value_or(TXSettingsScale{});
  const int32_t windowScale = fixedScale.value_or(settings.WindowScale.value_or(1));
  double dpi = DefaultPixelsPerInch;
  if (!fixedScale && settings.UnscaledDpi) {
    dpi = *settings.UnscaledDpi / 1024.0;
  } else if (settings.XftDpi) {
    dpi = *settings.XftDpi / 1024.0 / (fixedScale ? 1 : windowScale);
  } else if (sources.ResourceDpi) {
    dpi = *sources.ResourceDpi;
  }
  if (sources.GdkDpiScale) {
    if (const std::optional<double> factor = DpiScaleFrom(*sources.GdkDpiScale)) dpi *= *factor;
  }
  const double effective = std::round(dpi * windowScale);
  if (!(effective >= MinPixelsPerInch && effective <= MaxPixelsPerInch)) return DefaultPixelsPerInch;
  return static_cast<int32_t>(effective);
}

TScaleSources ReadScaleSources() {
  TScaleSources sources;
  sources.XSettings = ReadXSettings(GWatch.Changed ? GWatch.Manager : ManagerWindow());
  sources.ResourceDpi = ReadResourceDpi();
  sources.GdkScale = Environment("GDK_SCALE");
  sources.GdkDpiScale = Environment("GDK_DPI_SCALE");
  return sources;
}

void WatchDesktopScale(std::function<void(int32_t)> changed) {
  if (GWatch.Filter != 0) TEventLoop::Instance().RemoveFilter(GWatch.Filter);
  GWatch = TWatch{};
  if (!changed) return;
  TXDisplay& x = TXDisplay::Instance();
  // The server holds the selection's owner still while we select on it and read: a manager
  // that starts meanwhile announces itself after, and is then read again.
  XGrabServer(x.Dpy());
  XWindowAttributes attributes{};
  XGetWindowAttributes(x.Dpy(), x.Root(), &attributes);
  XSelectInput(x.Dpy(), x.Root(), attributes.your_event_mask | PropertyChangeMask | StructureNotifyMask);
  SelectManager(ManagerWindow());
  XUngrabServer(x.Dpy());
  GWatch.Changed = std::move(changed);
  GWatch.Last = DesktopPixelsPerInch();
  GWatch.Filter = TEventLoop::Instance().AddFilter(Filter);
}
