/*
 * Sends and reads capabilities through containers in global memory. SetCapability builds a
 * one-value block, and GetCapability copies out whatever block the source answers with. Both free
 * the block before returning.
 */
#include "twscan/capabilities.hpp"

#include <cmath>
#include <cstring>

namespace twscan {

TW_FIX32 ToFix32(double value) {
  const long n = std::lround(value * 65536.0);
  // 1.5 gives n = 98304, so Whole 1 and Frac 32768.
  return {static_cast<TW_INT16>(n >> 16), static_cast<TW_UINT16>(n & 0xFFFF)};
}

TW_UINT32 Fix32Bits(double value) {
  const TW_FIX32 fix = ToFix32(value);
  TW_UINT32 bits;
  std::memcpy(&bits, &fix, sizeof bits);
  return bits;
}

TW_UINT16 SetCapability(DsmLink& dsm, TW_IDENTITY* source, const CapValue& value) {
  TW_HANDLE block = dsm.Allocate(sizeof(TW_ONEVALUE));
  if (!block) return TWRC_FAILURE;
  auto* one = static_cast<TW_ONEVALUE*>(dsm.Lock(block));
  one->ItemType = value.type;
  one->Item = value.item;
  dsm.Unlock(block);
  TW_CAPABILITY capability{value.cap, TWON_ONEVALUE, block};
  const TW_UINT16 rc = dsm.Call(source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
  // The container stays the application's after a set, so it is freed whatever the source
  // returned.
  dsm.Free(block);
  return rc;
}

TW_UINT16 GetCapability(DsmLink& dsm, TW_IDENTITY* source, TW_UINT16 cap, TW_UINT16 msg,
                        TW_UINT16& conType, std::vector<uint8_t>& block) {
  TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
  const TW_UINT16 rc = dsm.Call(source, DG_CONTROL, DAT_CAPABILITY, msg, &capability);
  // Emptied first, so a caller's old bytes do not pass for an answer when no container comes back.
  block.clear();
  conType = capability.ConType;
  if (!capability.hContainer) return rc;
  // The size of the memory block, which can exceed the container's own length.
  const SIZE_T size = GlobalSize(capability.hContainer);
  if (const void* bytes = dsm.Lock(capability.hContainer)) {
    block.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    dsm.Unlock(capability.hContainer);
  }
  dsm.Free(capability.hContainer);
  return rc;
}

}  // namespace twscan
