#include "twapp/values.hpp"

#include <cstring>

namespace twapp {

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
