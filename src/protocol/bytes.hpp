// Little-endian field access over raw byte buffers. Fields are read and
// written with memcpy at explicit offsets, never through casts, so no
// alignment is assumed. The checked readers take the buffer's size and
// refuse any access that would leave it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace protocol {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire is little-endian");

// Plain stores and loads where the caller has already checked the bounds.
inline void StoreU16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }
inline void StoreU32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
inline void StoreU64(uint8_t* at, uint64_t v) { std::memcpy(at, &v, 8); }
inline uint16_t LoadU16(const uint8_t* at) {
  uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
inline uint32_t LoadU32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
inline uint64_t LoadU64(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes;
// written so that no sum can wrap.
constexpr bool RangeFits(uint64_t offset, uint64_t length, uint64_t size) {
  return length <= size && offset <= size - length;
}

// A read-only view of a received message with bounds-checked field reads.
struct ByteView {
  const uint8_t* data = nullptr;
  uint32_t size = 0;

  bool Has(uint64_t offset, uint64_t length) const { return RangeFits(offset, length, size); }
  bool ReadU16(uint32_t offset, uint16_t& out) const {
    if (!Has(offset, 2)) return false;
    out = LoadU16(data + offset);
    return true;
  }
  bool ReadU32(uint32_t offset, uint32_t& out) const {
    if (!Has(offset, 4)) return false;
    out = LoadU32(data + offset);
    return true;
  }
  bool ReadU64(uint32_t offset, uint64_t& out) const {
    if (!Has(offset, 8)) return false;
    out = LoadU64(data + offset);
    return true;
  }
};

}  // namespace protocol
