// The bytes one item of each TWTY type takes in a container or a TW_INFO
// value: the one table every binary uses. Only TWTY_HANDLE depends on the
// process: a handle is as wide as the process's pointers (and always 8
// bytes on the pipes), so the caller names the width it means.
#pragma once

#include <cstdint>
#include <iterator>

#include "twain/twain.hpp"

namespace twain {

// 0 for a type above TWTY_HANDLE, whose items nobody can measure.
constexpr uint32_t ItemSize(uint16_t type, uint32_t handleBytes) {
  constexpr uint32_t kSizes[] = {
      1,     // TWTY_INT8
      2,     // TWTY_INT16
      4,     // TWTY_INT32
      1,     // TWTY_UINT8
      2,     // TWTY_UINT16
      4,     // TWTY_UINT32
      2,     // TWTY_BOOL
      4,     // TWTY_FIX32
      16,    // TWTY_FRAME
      34,    // TWTY_STR32
      66,    // TWTY_STR64
      130,   // TWTY_STR128
      256,   // TWTY_STR255
      1026,  // TWTY_STR1024
      1024,  // TWTY_UNI512: 512 UTF-16 units
  };
  static_assert(std::size(kSizes) == TWTY_HANDLE, "one size per type below TWTY_HANDLE");
  if (type == TWTY_HANDLE) return handleBytes;
  return type < std::size(kSizes) ? kSizes[type] : 0;
}

// An item as this process holds it.
constexpr uint32_t NativeItemSize(uint16_t type) { return ItemSize(type, sizeof(TW_HANDLE)); }

static_assert(ItemSize(TWTY_STR32, 8) == sizeof(TW_STR32) && ItemSize(TWTY_STR255, 8) == sizeof(TW_STR255) &&
              ItemSize(TWTY_FRAME, 8) == sizeof(TW_FRAME) && ItemSize(TWTY_FIX32, 8) == sizeof(TW_FIX32));

}  // namespace twain
