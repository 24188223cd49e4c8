// An extended image information answer as bytes that two answers can be
// compared by: each entry's first 8 bytes, then the bytes of the block it
// names (freed here) or its 4-byte inline value.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "twapp/memory_win32.hpp"
#include "twain/twain.hpp"

inline std::vector<uint8_t> ExtInfoBytes(const TW_EXTIMAGEINFO* ext, size_t count,
                                         twapp::Memory& memory, unsigned& handleItems) {
  std::vector<uint8_t> flat;
  handleItems = 0;
  for (size_t i = 0; i < count; ++i) {
    TW_INFO info;
    std::memcpy(&info, &ext->Info[i], sizeof info);
    const auto* fields = reinterpret_cast<const uint8_t*>(&info);
    flat.insert(flat.end(), fields, fields + 8);
    const bool block = info.ReturnCode == TWRC_SUCCESS &&
                       (info.ItemType == TWTY_HANDLE || info.ItemType == TWTY_FRAME ||
                        info.ItemType == TWTY_STR255);
    if (block) {
      std::vector<uint8_t> bytes;
      memory.Copy(reinterpret_cast<TW_HANDLE>(info.Item), bytes);
      flat.insert(flat.end(), bytes.begin(), bytes.end());
      memory.Free(reinterpret_cast<TW_HANDLE>(info.Item));
      handleItems += info.ItemType == TWTY_HANDLE;
    } else {
      const auto* item = reinterpret_cast<const uint8_t*>(&info.Item);
      flat.insert(flat.end(), item, item + 4);
    }
  }
  return flat;
}
