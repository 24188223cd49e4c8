// Global memory as TWAIN moves it: through the DSM's functions when
// DAT_ENTRYPOINT gave them all, otherwise through GlobalAlloc and its
// family (a TWAIN 1.x DSM gives none). Blocks from a source are locked
// before use whatever their flags.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "twain/twain.hpp"

namespace twapp {

class Memory {
 public:
  // The DSM's four functions, used only when it gave every one of them:
  // a block must be locked and freed by the family that made it.
  void Use(const TW_ENTRYPOINT& points);
  void Forget() { points_ = {}; }
  bool FromDsm() const { return points_.DSM_MemAllocate != nullptr; }

  TW_HANDLE Allocate(TW_UINT32 size);
  void* Lock(TW_HANDLE handle);
  void Unlock(TW_HANDLE handle);
  void Free(TW_HANDLE handle);
  // The block's size; the DSM's functions have no size query, and every
  // DSM allocates from the global heap.
  size_t Size(TW_HANDLE handle) const;

  // A copy of the whole block; false (and `bytes` empty) when it cannot be
  // locked.
  bool Copy(TW_HANDLE handle, std::vector<uint8_t>& bytes);

 private:
  TW_ENTRYPOINT points_{};
};

// A block the application owns, freed when this ends.
class OwnedBlock {
 public:
  OwnedBlock(Memory& memory, TW_HANDLE handle) : memory_(memory), handle_(handle) {}
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  ~OwnedBlock() { if (handle_) memory_.Free(handle_); }
  TW_HANDLE Get() const { return handle_; }
  size_t Size() const { return handle_ ? memory_.Size(handle_) : 0; }

 private:
  Memory& memory_;
  TW_HANDLE handle_;
};

}  // namespace twapp
