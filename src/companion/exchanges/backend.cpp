#include "companion/exchanges/backend.hpp"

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

}  // namespace companion
