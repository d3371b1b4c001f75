/*
 * Works out how different two colours look: SrgbToLab undoes the sRGB curve on each byte of a
 * 0x00BBGGRR colour, maps the result to XYZ, divides by the white point and applies the Lab curve,
 * and DeltaE2000 compares two such Lab values. The helpers keep no state, so both functions can be
 * called in any order.
 */
#include "core/color_difference.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Degrees per radian: dividing an angle in degrees by it gives the radians that cos, sin and atan2
// use.
constexpr double Degrees = 180.0 / std::numbers::pi;

double Linear(uint32_t component) {
  const double c = component / 255.0;
  // Scales the byte to 0..1 and undoes the sRGB curve, which is a straight line up to 0.04045, so
  // 0 maps to 0 and 255 to exactly 1.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double LabF(double t) {
  constexpr double delta = 6.0 / 29.0;
  // Cube root above (6/29)^3, about 0.00886, and a line below that meets it there; LabF(1) is 1,
  // so white gets L = 100.
  return t > delta * delta * delta ? std::cbrt(t) : t / (3.0 * delta * delta) + 4.0 / 29.0;
}

double Pow7(double x) {
  const double x2 = x * x;
  return x2 * x2 * x2 * x;
}

double CosDeg(double degrees) { return std::cos(degrees / Degrees); }

// Hue angle in degrees, 0 to 360; 0 for a neutral colour.
double Hue(double b, double a) {
  // A neutral colour has no hue, so it gets 0 rather than whatever atan2 would give.
  if (a == 0.0 && b == 0.0) return 0.0;
  const double h = std::atan2(b, a) * Degrees;
  return h < 0.0 ? h + 360.0 : h;
}

}  // namespace

TLab SrgbToLab(uint32_t color) {
  // Red is the low byte and blue is bits 16 to 23; the shifts and masks drop bits 24 to 31.
  const double r = Linear(color & 0xFF), g = Linear((color >> 8) & 0xFF), b = Linear((color >> 16) & 0xFF);
  // sRGB's primaries to XYZ; the D65 white is the matrix's row sums, so white comes out neutral.
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  // Only X and Z are divided by white, because white's Y is already 1.
  const double fx = LabF(x / 0.9504700), fy = LabF(y), fz = LabF(z / 1.0888300);
  return TLab{116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// As Sharma, Wu and Dalal set it out (Color Research and Application 30(1), 2005), whose notes
// on the hue's mean and difference across 0 degrees this follows.
double DeltaE2000(const TLab& first, const TLab& second) {
  const double pow25to7 = Pow7(25.0);
  const double c1 = std::hypot(first.A, first.B), c2 = std::hypot(second.A, second.B);
  const double cMean7 = Pow7((c1 + c2) / 2.0);
  // g is 0.5 when the mean chroma is 0 and falls toward 0 as the chroma grows well past 25, so it
  // stretches a* mainly for greyish colours.
  const double g = 0.5 * (1.0 - std::sqrt(cMean7 / (cMean7 + pow25to7)));
  const double a1 = (1.0 + g) * first.A, a2 = (1.0 + g) * second.A;
  const double cp1 = std::hypot(a1, first.B), cp2 = std::hypot(a2, second.B);
  const double hp1 = Hue(first.B, a1), hp2 = Hue(second.B, a2);

  const double deltaL = second.L - first.L;
  const double deltaC = cp2 - cp1;
  // If either chroma is 0, that colour's hue means nothing, so the hue difference becomes 0 and
  // the mean hue is left as the plain sum.
  const bool neutral = cp1 * cp2 == 0.0;
  // The wrap takes the short way round: 350 and 10 give -340, which becomes +20.
  double deltaHue = hp2 - hp1;
  if (neutral) deltaHue = 0.0;
  else if (deltaHue > 180.0) deltaHue -= 360.0;
  else if (deltaHue < -180.0) deltaHue += 360.0;
  const double deltaH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(deltaHue / (2.0 * Degrees));

  const double lMean = (first.L + second.L) / 2.0;
  const double cpMean = (cp1 + cp2) / 2.0;
  double hMean = hp1 + hp2;
  if (!neutral) {
    // Across 0, hues of 350 and 10 sum to 360, which is not below 360, so the mean is (360 - 360)
    // / 2 = 0.
    if (std::abs(hp1 - hp2) <= 180.0) hMean /= 2.0;
    else hMean = hMean < 360.0 ? (hMean + 360.0) / 2.0 : (hMean - 360.0) / 2.0;
  }
  const double t = 1.0 - 0.17 * CosDeg(hMean - 30.0) + 0.24 * CosDeg(2.0 * hMean) +
                   0.32 * CosDeg(3.0 * hMean + 6.0) - 0.20 * CosDeg(4.0 * hMean - 63.0);
  const double deltaTheta = 30.0 * std::exp(-std::pow((hMean - 275.0) / 25.0, 2.0));
  const double cpMean7 = Pow7(cpMean);
  const double rc = 2.0 * std::sqrt(cpMean7 / (cpMean7 + pow25to7));
  const double l50 = (lMean - 50.0) * (lMean - 50.0);
  const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
  const double sc = 1.0 + 0.045 * cpMean;
  const double sh = 1.0 + 0.015 * cpMean * t;
  const double rt = -std::sin(2.0 * deltaTheta / Degrees) * rc;

  const double l = deltaL / sl, c = deltaC / sc, h = deltaH / sh;
  // The max keeps the argument of the square root at zero or above.
  return std::sqrt(std::max(0.0, l * l + c * c + h * h + rt * c * h));
}
