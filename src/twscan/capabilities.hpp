// Setting and reading a source's capabilities.
#pragma once

#include <string>
#include <vector>

#include "twscan/dsm_link.hpp"

namespace twscan {

struct CapValue {
  TW_UINT16 cap;
  TW_UINT16 type;
  TW_UINT32 item;  // the value's bits as a ONEVALUE holds them
};

TW_FIX32 ToFix32(double value);
TW_UINT32 Fix32Bits(double value);

// MSG_SET with a ONEVALUE. Returns the source's return code.
TW_UINT16 SetCapability(DsmLink& dsm, TW_IDENTITY* source, const CapValue& value);

// MSG_GET (or another getting message): the container's type and a copy of
// its block; the block is freed here.
TW_UINT16 GetCapability(DsmLink& dsm, TW_IDENTITY* source, TW_UINT16 cap, TW_UINT16 msg,
                        TW_UINT16& conType, std::vector<uint8_t>& block);

}  // namespace twscan
