#include "companion/exchanges/backend.hpp"

#include <algorithm>
#include <cstring>

namespace companion {

TW_UINT16 Forward(Backend& backend, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                  TW_MEMREF data) {
  if ((dg & 0xFFFF) == DG_CONTROL && dat == DAT_IDENTITY && data) {
    auto& source = *static_cast<TW_IDENTITY*>(data);
    if (msg == MSG_GET) return backend.Identify(source);
    if (msg == MSG_OPENDS) return backend.Open(origin ? *origin : TW_IDENTITY{}, source);
    if (msg == MSG_CLOSEDS) return backend.Close();
  }
  return backend.Call(origin, dg, dat, msg, data);
}

void BridgeProductName(TW_STR32& name) {
  static constexpr char kSuffix[] = " (bridge)";
  constexpr size_t kRoom = sizeof(TW_STR32) - sizeof kSuffix;  // keeps the terminator
  const size_t length = std::min(strnlen(name, sizeof(TW_STR32) - 1), kRoom);
  std::memcpy(name + length, kSuffix, sizeof kSuffix);
  std::memset(name + length + sizeof kSuffix, 0, sizeof(TW_STR32) - length - sizeof kSuffix);
}

}  // namespace companion
