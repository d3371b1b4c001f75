#pragma once
// The desktop's resolution, read where desktops publish it for X clients: the XSETTINGS
// manager (GNOME's settings daemon, xsettingsd, KDE's), else Xft.dpi in the root's
// RESOURCE_MANAGER (xrdb; KDE Plasma writes it), with GDK_SCALE and GDK_DPI_SCALE in the
// environment over both, as GTK 3 takes them. 96 when nothing says otherwise. Every value comes
// from another program: one that is malformed or absurd is ignored, never trusted.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

constexpr int32_t DefaultPixelsPerInch = 96;
// The resolutions Vizor takes: half to eight times the usual. Beyond them a value is taken
// for a mistake rather than a window a few pixels or several screens wide.
constexpr int32_t MinPixelsPerInch = 48;
constexpr int32_t MaxPixelsPerInch = 768;
constexpr int32_t MaxWindowScale = 8;

// What an _XSETTINGS_SETTINGS value says of the scale, each setting when present and sane.
// The DPIs are in 1024ths of a dot per inch, as the protocol carries them.
struct TXSettingsScale {
  std::optional<int32_t> WindowScale;   // Gdk/WindowScalingFactor
  std::optional<int32_t> XftDpi;        // Xft/DPI: device pixels per inch
  std::optional<int32_t> UnscaledDpi;   // Gdk/UnscaledDPI: per inch of the window scale's units
  bool operator==(const TXSettingsScale&) const = default;
};

// Reads the binary XSETTINGS format: byte order, serial, then settings of the types integer,
// string and colour. Empty for a value that is malformed anywhere (wrong byte order, a
// setting or a length running past the end, more settings claimed than the bytes can hold,
// an unknown type, a name given twice): then nothing of it is believed.
std::optional<TXSettingsScale> ParseXSettings(std::span<const uint8_t> data);

// Xft.dpi in the text of RESOURCE_MANAGER (X resources, as xrdb writes them), when it is a
// number in range.
std::optional<double> ResourceXftDpi(const std::string& resources);

// Everything the resolution is made of.
struct TScaleSources {
  std::optional<TXSettingsScale> XSettings;  // empty: no manager, or its value refused
  std::optional<double> ResourceDpi;         // Xft.dpi
  std::optional<std::string> GdkScale;       // $GDK_SCALE
  std::optional<std::string> GdkDpiScale;    // $GDK_DPI_SCALE
};

// The effective pixels per inch: the resolution of the screen's own pixels that the desktop's
// text is laid out for, as GTK 3 arrives at it.
int32_t EffectivePixelsPerInch(const TScaleSources& sources);

// The sources as the X server and the environment have them now.
TScaleSources ReadScaleSources();
inline int32_t DesktopPixelsPerInch() { return EffectivePixelsPerInch(ReadScaleSources()); }

// Follows the sources while running: a new value of the manager's settings, a new or a
// departed manager, new resources. changed gets the new resolution whenever it differs from
// the last one. One watcher at a time; nullptr ends it.
void WatchDesktopScale(std::function<void(int32_t pixelsPerInch)> changed);
