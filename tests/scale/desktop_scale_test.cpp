// The desktop's resolution as the XSETTINGS value, the X resources and the environment give
// it: blobs built here byte by byte, well formed and not, and the rule that combines them.
// No X server: the parsers read bytes and text alone.
#include "platform/x11/desktop_scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// An XSETTINGS value, written as a manager writes it, in either byte order.
class TBlob {
 public:
  // Lays down the 12-byte header: the byte order, three unused bytes, the serial, then a count
  // that Done fills in later. Every setting added after it starts on a 4-byte boundary.
  explicit TBlob(bool bigEndian = false, uint32_t serial = 7) : FBig(bigEndian) {
    FBytes = {static_cast<uint8_t>(bigEndian ? 1 : 0), 0, 0, 0};  // MSBFirst, LSBFirst
    Card32(serial);
    Card32(0);  // the count, set by Done
  }
  TBlob& Integer(const std::string& name, int32_t value) {
    Head(0, name);
    Card32(static_cast<uint32_t>(value));
    ++FCount;
    return *this;
  }
  TBlob& String(const std::string& name, const std::string& value) {
    Head(1, name);
    // A string setting stores its length as a CARD32, then its bytes padded to a multiple of four,
    // so "Adwaita" (7 bytes) takes 8.
    Card32(static_cast<uint32_t>(value.size()));
    Padded(value);
    ++FCount;
    return *this;
  }
  TBlob& Color(const std::string& name) {
    Head(2, name);
    // Writes four CARD16 channels, 8 bytes, which need no padding. A parser must still skip them
    // by their type to reach the settings after.
    for (int i = 0; i < 4; ++i) Card16(0x1234);
    ++FCount;
    return *this;
  }
  // The value with the count it holds, or claiming another.
  std::vector<uint8_t> Done(std::optional<uint32_t> claimed = std::nullopt) const {
    std::vector<uint8_t> bytes = FBytes;
    // Copies the bytes, so Done can be called more than once on the same builder, for example once
    // honestly and once with a false count.
    const uint32_t count = claimed.value_or(FCount);
    // Writes the count into bytes 8 to 11 in the blob's own order. A count of 6 gives 0,0,0,6
    // big-endian and 6,0,0,0 little-endian.
    for (int i = 0; i < 4; ++i) bytes[8 + static_cast<size_t>(FBig ? 3 - i : i)] = static_cast<uint8_t>(count >> (8 * i));
    return bytes;
  }

 private:
  void Card16(uint16_t v) {
    // Big-endian writes the high byte first (shift 8, then 0); little-endian writes them the other
    // way round.
    for (int i = 0; i < 2; ++i) FBytes.push_back(static_cast<uint8_t>(v >> (8 * (FBig ? 1 - i : i))));
  }
  void Card32(uint32_t v) {
    for (int i = 0; i < 4; ++i) FBytes.push_back(static_cast<uint8_t>(v >> (8 * (FBig ? 3 - i : i))));
  }
  void Padded(const std::string& s) {
    // Pads by the whole vector's size. This equals the field's own padding only because every
    // field before it ends aligned.
    FBytes.insert(FBytes.end(), s.begin(), s.end());
    while (FBytes.size() % 4 != 0) FBytes.push_back(0);
  }
  void Head(uint8_t type, const std::string& name) {
    // Writes the type byte (0 integer, 1 string, 2 colour), one unused byte, then the name's
    // length as a CARD16.
    FBytes.push_back(type);
    FBytes.push_back(0);
    Card16(static_cast<uint16_t>(name.size()));
    Padded(name);
    Card32(3);  // last change serial
  }

  bool FBig;
  std::vector<uint8_t> FBytes;
  // Counts the settings added. Done writes this count unless it is given another.
  uint32_t FCount = 0;
};

// GNOME's settings daemon at 200 %: other settings around the three that count.
TBlob Gnome(bool big) {
  TBlob blob(big);
  // The strings and the colour between the integers check that the parser skips other types
  // without losing its place.
  blob.String("Net/ThemeName", "Adwaita").Integer("Gdk/WindowScalingFactor", 2).Color("Gtk/Color");
  // Xft/DPI is in 1024ths of a dot per inch: 196608 / 1024 = 192 and 98304 / 1024 = 96.
  blob.Integer("Xft/DPI", 196608).Integer("Gdk/UnscaledDPI", 98304).String("Gtk/FontName", "Cantarell 11");
  return blob;
}

// Works on its own copy of the bytes. Every caller here passes a keep below the size, so the
// resize only shortens.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

TEST(XSettingsParser, Table) {
  // The fields are scale, Xft/DPI and unscaled DPI, kept in the raw 1024ths the blob holds.
  const TXSettingsScale gnome{2, 196608, 98304};
  const std::vector<uint8_t> whole = Gnome(false).Done();
  std::vector<uint8_t> badOrder = whole;
  badOrder[0] = 'l';
  std::vector<uint8_t> hugeName = TBlob().Integer("Xft/DPI", 196608).Done();
  // The first setting begins at byte 12, after the header, so bytes 14 and 15 are its name length.
  // Setting them to 0xFF makes it 65535, far past this 32-byte value.
  hugeName[12 + 2] = 0xFF;  // the name's length, little-endian
  hugeName[12 + 3] = 0xFF;
  std::vector<uint8_t> unknownType = TBlob().Integer("Xft/DPI", 196608).Done();
  // Byte 12 is the first setting's type byte, and 9 is none of 0, 1 or 2.
  unknownType[12] = 9;
  struct TRow {
    const char* Name;
    std::vector<uint8_t> Blob;
    // nullopt means the whole value is refused. An empty TXSettingsScale means the value was read
    // but gave nothing usable.
    std::optional<TXSettingsScale> Expected;
  };
  const TRow rows[] = {
      {"GNOME at 200 %, little-endian", whole, gnome},
      {"the same, big-endian", Gnome(true).Done(), gnome},
      {"no settings", TBlob().Done(), TXSettingsScale{}},
      {"Xft/DPI alone, at 144", TBlob().Integer("Xft/DPI", 147456).Done(), TXSettingsScale{{}, 147456, {}}},
      {"a string of the name is not the integer", TBlob().String("Xft/DPI", "196608").Done(), TXSettingsScale{}},
      {"scale 0 and a negative DPI are ignored",
       TBlob().Integer("Gdk/WindowScalingFactor", 0).Integer("Xft/DPI", -98304).Done(), TXSettingsScale{}},
      {"10000 dpi and scale 100 are ignored",
       TBlob().Integer("Xft/DPI", 10000 * 1024).Integer("Gdk/WindowScalingFactor", 100).Done(), TXSettingsScale{}},
      {"empty", {}, std::nullopt},
      {"header cut short", Cut(whole, 10), std::nullopt},
      {"cut in the middle of a setting", Cut(whole, whole.size() - 9), std::nullopt},
      {"cut inside a string's padding", Cut(whole, whole.size() - 1), std::nullopt},
      {"unknown byte order", badOrder, std::nullopt},
      {"more settings claimed than it holds", Gnome(false).Done(7), std::nullopt},
      {"four billion settings claimed", TBlob().Done(0xFFFFFFFF), std::nullopt},
      {"a name longer than the value", hugeName, std::nullopt},
      {"an unknown type", unknownType, std::nullopt},
      {"a name given twice", TBlob().Integer("Xft/DPI", 98304).Integer("Xft/DPI", 196608).Done(), std::nullopt},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Because the optionals are compared whole, a refused value and a value read with no usable
    // fields count as different results.
    EXPECT_EQ(ParseXSettings(row.Blob), row.Expected);
  }
  // Every cut of a good value is refused or read as a value, never read past its end (the
  // sanitizer build sees to the last part).
  for (size_t keep = 0; keep < whole.size(); ++keep) EXPECT_FALSE(ParseXSettings(Cut(whole, keep)).has_value()) << keep;
}

TEST(ResourceXftDpi, Table) {
  struct TRow {
    const char* Resources;
    std::optional<double> Expected;
  };
  // The rows require a positive plain number after the colon, fractions allowed, with nothing
  // after it. Xft*dpi matches, but another class, 0, a negative value or 10000 dpi do not.
  const TRow rows[] = {
      {"Xft.dpi:\t192\n", 192.0},
      {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0},
      {"Xft.dpi: 120.5\n", 120.5},
      {"Xft*dpi: 192\n", 192.0},
      {"", std::nullopt},
      {"Xft.dpi:\n", std::nullopt},
      {"Xft.dpi: lots\n", std::nullopt},
      {"Xft.dpi: 0\n", std::nullopt},
      {"Xft.dpi: -96\n", std::nullopt},
      {"Xft.dpi: 10000\n", std::nullopt},
      {"Xft.dpi: 192 pixels\n", std::nullopt},
      {"Emacs.dpi: 192\n", std::nullopt},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Resources);
    EXPECT_EQ(ResourceXftDpi(row.Resources), row.Expected);
  }
}

// How the sources combine, GTK 3's way: GDK_SCALE over the manager's scale, Gdk/UnscaledDPI
// over Xft/DPI unless GDK_SCALE is set, Xft/DPI over Xft.dpi, GDK_DPI_SCALE over all.
TEST(EffectivePixelsPerInch, Table) {
  // Uses the same raw 1024ths that ParseXSettings returns: 192 dpi at scale 2, with 96 unscaled.
  const TXSettingsScale gnome200{2, 196608, 98304};
  // Scale 1 with both values at 147456, which is 144 dpi, so taking the unscaled value changes
  // nothing.
  const TXSettingsScale kde150{1, 147456, 147456};
  struct TRow {
    const char* Name;
    TScaleSources Sources;
    int32_t Expected;
  };
  // Sources are given in the order manager, Xft.dpi, GDK_SCALE, GDK_DPI_SCALE. Large text gives
  // 122880 / 1024 × 2 = 240. GDK_SCALE=1 under GNOME takes Xft/DPI 192, not 1 × 96. 768 × 8 = 6144
  // is past the range, so the result falls back to 96.
  const TRow rows[] = {
      {"nothing said", {}, 96},
      {"GNOME at 200 %", {gnome200, {}, {}, {}}, 192},
      {"GNOME at 200 % with large text (1.25)", {TXSettingsScale{2, 245760, 122880}, {}, {}, {}}, 240},
      {"a manager at 150 %", {kde150, {}, {}, {}}, 144},
      {"scale 2 and Xft/DPI alone: Xft/DPI is the screen's", {TXSettingsScale{2, 196608, {}}, {}, {}, {}}, 192},
      {"scale 2 alone", {TXSettingsScale{2, {}, {}}, {}, {}, {}}, 192},
      {"Xft.dpi alone (KDE)", {{}, 192.0, {}, {}}, 192},
      {"Xft/DPI over Xft.dpi", {TXSettingsScale{{}, 147456, {}}, 192.0, {}, {}}, 144},
      {"a refused manager leaves Xft.dpi", {std::nullopt, 144.0, {}, {}}, 144},
      {"GDK_SCALE=2 on plain X", {{}, {}, std::string("2"), {}}, 192},
      {"GDK_SCALE=2 over Xft.dpi 192, as GTK: 384", {{}, 192.0, std::string("2"), {}}, 384},
      {"... and GDK_DPI_SCALE=0.5 to make up for it", {{}, 192.0, std::string("2"), std::string("0.5")}, 192},
      {"GDK_SCALE=1 under GNOME at 200 %: Xft/DPI", {gnome200, {}, std::string("1"), {}}, 192},
      {"GDK_DPI_SCALE=1.5 alone", {{}, {}, {}, std::string("1.5")}, 144},
      {"GDK_SCALE of no number is ignored", {gnome200, {}, std::string("two"), {}}, 192},
      {"GDK_SCALE=0 is ignored", {{}, {}, std::string("0"), {}}, 96},
      {"GDK_SCALE=-2 is ignored", {{}, {}, std::string("-2"), {}}, 96},
      {"GDK_SCALE=1000 is ignored", {{}, {}, std::string("1000"), {}}, 96},
      {"GDK_DPI_SCALE=0 is ignored", {{}, {}, {}, std::string("0")}, 96},
      {"GDK_DPI_SCALE=nan is ignored", {{}, {}, {}, std::string("nan")}, 96},
      {"a product past the largest: the default", {{}, 768.0, std::string("8"), {}}, 96},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(EffectivePixelsPerInch(row.Sources), row.Expected);
  }
}

}  // namespace
