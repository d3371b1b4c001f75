// How different two colours look: sRGB to CIELAB under D65, and the CIEDE2000 difference.
#pragma once

#include <cstdint>

struct TLab {
  double L;
  double A;
  double B;
};

// color laid out 0x00BBGGRR, as the readout reads it; bits 24 to 31 ignored.
TLab SrgbToLab(uint32_t color);
// CIEDE2000 with the reference weights (kL = kC = kH = 1): about 1 for a difference just seen.
double DeltaE2000(const TLab& first, const TLab& second);
