#pragma once
// MulDiv as Windows has it: number * numerator / denominator in 64 bits, rounded to the nearest
// whole number, halves away from zero; -1 for a zero denominator. A form made at one resolution
// is scaled to another with it, each number on its own.
#include <cstdint>

constexpr int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  int64_t product = int64_t{number} * numerator;
  int64_t divisor = denominator;
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  const int64_t half = divisor / 2;
  const int64_t rounded = product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
  if (rounded > INT32_MAX || rounded < INT32_MIN) return -1;
  return static_cast<int32_t>(rounded);
}
