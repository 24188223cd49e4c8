// TW_FIX32, the one conversion every binary uses. A TW_FIX32 is the number
// Whole + Frac/65536: its two halves together are the 32-bit
// two's-complement value·65536 (`Scaled` here), Whole the high half. In a
// container's item (TW_ONEVALUE's Item, a TW_RANGE field) its bytes read as
// a little-endian u32 (`Bits`) put Whole in the low half and Frac in the
// high one.
#pragma once

#include <cmath>
#include <cstdint>

#include "twain/twain.hpp"

namespace twain::fix32 {

using Scaled = int32_t;  // value·65536

constexpr Scaled FromFix(TW_FIX32 f) { return Scaled(uint32_t(uint16_t(f.Whole)) << 16 | f.Frac); }
constexpr TW_FIX32 ToFix(Scaled v) { return {TW_INT16(v >> 16), TW_UINT16(v & 0xFFFF)}; }
constexpr Scaled FromBits(uint32_t bits) { return Scaled((bits & 0xFFFF) << 16 | bits >> 16); }
constexpr uint32_t ToBits(Scaled v) { return uint32_t(v) >> 16 | (uint32_t(v) & 0xFFFF) << 16; }
constexpr Scaled FromInt(int32_t whole) { return Scaled(uint32_t(whole) << 16); }

constexpr double ToDouble(Scaled v) { return v / 65536.0; }
// The nearest TW_FIX32, halves away from zero; a value beyond the type's
// range gives its largest or smallest.
inline Scaled FromDouble(double v) {
  const double scaled = v * 65536.0;
  if (!(scaled > INT32_MIN)) return scaled < 0 ? INT32_MIN : 0;  // NaN: 0
  if (scaled >= INT32_MAX) return INT32_MAX;
  return Scaled(std::lround(scaled));
}

// The forms the applications use.
constexpr double Value(TW_FIX32 f) { return ToDouble(FromFix(f)); }
constexpr double ValueOfBits(uint32_t bits) { return ToDouble(FromBits(bits)); }
inline TW_FIX32 Fix(double v) { return ToFix(FromDouble(v)); }
inline uint32_t Bits(double v) { return ToBits(FromDouble(v)); }

static_assert(ToBits(FromInt(-1)) == 0xFFFF && FromBits(2 | 0x8000u << 16) == 0x28000 &&
              FromFix({-1, 0x8000}) == -0x8000 && ToFix(-0x8000).Whole == -1);

}  // namespace twain::fix32
