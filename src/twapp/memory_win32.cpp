/*
 * Sends each memory operation either to the DSM's functions or to the Windows global heap, as the
 * stored entry points decide.
 */
#include "twapp/memory_win32.hpp"

namespace twapp {

void Memory::Use(const TW_ENTRYPOINT& points) {
  const bool all = points.DSM_MemAllocate && points.DSM_MemFree && points.DSM_MemLock &&
                   points.DSM_MemUnlock;
  // With three of the four given, all are dropped, so testing DSM_MemAllocate alone is enough in
  // FromDsm.
  points_ = all ? points : TW_ENTRYPOINT{};
}

TW_HANDLE Memory::Allocate(TW_UINT32 size) {
  return FromDsm() ? points_.DSM_MemAllocate(size) : GlobalAlloc(GHND, size);
}

void* Memory::Lock(TW_HANDLE handle) {
  return FromDsm() ? points_.DSM_MemLock(handle) : GlobalLock(handle);
}

void Memory::Unlock(TW_HANDLE handle) {
  if (FromDsm()) points_.DSM_MemUnlock(handle);
  else GlobalUnlock(handle);
}

void Memory::Free(TW_HANDLE handle) {
  if (FromDsm()) points_.DSM_MemFree(handle);
  else GlobalFree(handle);
}

size_t Memory::Size(TW_HANDLE handle) const { return GlobalSize(handle); }

bool Memory::Copy(TW_HANDLE handle, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // This may exceed the size asked for, since the heap can round a block up.
  const size_t size = Size(handle);
  const auto* data = static_cast<const uint8_t*>(Lock(handle));
  if (!data) return false;
  bytes.assign(data, data + size);
  Unlock(handle);
  return true;
}

}  // namespace twapp
