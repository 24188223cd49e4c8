/*
 * Reads a module's bitness from raw bytes by following the DOS header to the PE header.
 */
#include "version/module_file.hpp"

#include <cstring>

namespace orvale {

int ModuleBitness(const uint8_t* bytes, size_t size) {
  constexpr size_t kPeOffsetAt = 0x3C;
  if (size < kPeOffsetAt + 4 || bytes[0] != 'M' || bytes[1] != 'Z') return 0;
  uint32_t pe;
  std::memcpy(&pe, bytes + kPeOffsetAt, 4);
  // Subtracting from size, rather than adding to pe, keeps a huge offset from wrapping.
  if (size < 6 || pe > size - 6 || std::memcmp(bytes + pe, "PE\0\0", 4) != 0) return 0;
  uint16_t machine;
  std::memcpy(&machine, bytes + pe + 4, 2);
  switch (machine) {
    case 0x014C: return 32;  // i386
    case 0x8664: return 64;  // x86-64
    case 0xAA64: return 64;  // ARM64
    default: return 0;
  }
}

}  // namespace orvale
