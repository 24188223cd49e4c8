/*
 * Converts between double and 16.16 fixed point, picks a strip buffer size from the source's
 * limits and fills in the file transfer's setup.
 */
#include "twapp/values.hpp"

#include <cmath>
#include <cstring>

namespace twapp {

TW_FIX32 ToFix32(double value) {
  const long n = std::lround(value * 65536.0);
  // The shift rounds down and the fraction is added back: -0.5 gives n = -32768, so Whole -1 and
  // Frac 32768.
  return {static_cast<TW_INT16>(n >> 16), static_cast<TW_UINT16>(n & 0xFFFF)};
}

TW_UINT32 Fix32Bits(double value) {
  const TW_FIX32 fix = ToFix32(value);
  TW_UINT32 bits;
  std::memcpy(&bits, &fix, sizeof bits);
  return bits;
}

double Fix32Value(const TW_FIX32& fix) { return fix.Whole + fix.Frac / 65536.0; }

TW_UINT32 StripBufferSize(const TW_SETUPMEMXFER& setup) {
  TW_UINT32 size = setup.Preferred ? setup.Preferred : setup.MinBufSize;
  const bool bounded = setup.MaxBufSize && setup.MaxBufSize != TWON_DONTCARE32;
  if (bounded && size > setup.MaxBufSize) size = setup.MaxBufSize;
  // Min wins over a Max below it: no smaller buffer can hold a row.
  return size < setup.MinBufSize ? setup.MinBufSize : size;
}

bool FillSetupFile(TW_SETUPFILEXFER& setup, const std::string& path, TW_UINT16 format) {
  // Checked before setup is cleared; an embedded NUL is refused because it would cut the name
  // short.
  if (path.size() >= sizeof setup.FileName || path.find('\0') != std::string::npos) return false;
  setup = {};
  std::memcpy(setup.FileName, path.data(), path.size());
  setup.Format = format;
  return true;
}

}  // namespace twapp
