/*
 * Moves capability containers between byte vectors and the global blocks a TW_CAPABILITY carries.
 * Setting fills a block of our own, makes the call and copies the block back; getting starts with
 * no block and copies out the one the source supplies. Either way an OwnedBlock frees the block on
 * return.
 */
#include "twapp/capability.hpp"

#include <cstring>

#include "protocol/container_view.hpp"

namespace twapp {

TW_UINT16 SendContainer(Source& source, TW_UINT16 msg, TW_UINT16 cap, TW_UINT16 conType,
                        std::vector<uint8_t>& container) {
  Memory& memory = source.Link().Mem();
  if (container.size() > UINT32_MAX) return TWRC_FAILURE;
  const OwnedBlock block(memory, memory.Allocate(static_cast<TW_UINT32>(container.size())));
  void* bytes = block.Get() ? memory.Lock(block.Get()) : nullptr;
  if (!bytes) return TWRC_FAILURE;
  std::memcpy(bytes, container.data(), container.size());
  memory.Unlock(block.Get());
  TW_CAPABILITY capability{cap, conType, block.Get()};
  // The block is unlocked by now, so the source can lock it itself. The copy back below happens
  // whatever rc says.
  const TW_UINT16 rc = source.Call(DG_CONTROL, DAT_CAPABILITY, msg, &capability);
  // The block is ours, so its size is what we asked for or more.
  if ((bytes = memory.Lock(block.Get()))) {
    std::memcpy(container.data(), bytes, container.size());
    memory.Unlock(block.Get());
  }
  return rc;
}

// An item wider than the TW_ONEVALUE's 4-byte Item has no bits to send.
TW_UINT16 SetOneValue(Source& source, const CapValue& value) {
  std::vector<uint8_t> one(sizeof(TW_ONEVALUE));
  protocol::container::Writer out(TWON_ONEVALUE, one.data(), uint32_t(one.size()));
  if (!out.Begin(value.type, 1) || !out.SetOneValueBits(value.item)) return TWRC_FAILURE;
  // A value the source adjusted lands in the local vector and is dropped; the caller learns only
  // the return code.
  return SendContainer(source, MSG_SET, value.cap, TWON_ONEVALUE, one);
}

TW_UINT16 GetContainer(Source& source, TW_UINT16 cap, TW_UINT16 msg, TW_UINT16& conType,
                       std::vector<uint8_t>& container) {
  TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
  const TW_UINT16 rc = source.Call(DG_CONTROL, DAT_CAPABILITY, msg, &capability);
  container.clear();
  conType = capability.ConType;
  if (!capability.hContainer) return rc;
  Memory& memory = source.Link().Mem();
  const OwnedBlock block(memory, capability.hContainer);  // the application owns it
  // If the lock fails the vector stays empty while rc is unchanged.
  memory.Copy(block.Get(), container);
  return rc;
}

}  // namespace twapp
