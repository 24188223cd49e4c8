// Blocks are movable global memory, as TWAIN requires of every handle.
#include <windows.h>

#include "movable/movable.hpp"

namespace movable {

TW_HANDLE Alloc(size_t bytes) { return GlobalAlloc(GHND, bytes); }
size_t Size(TW_HANDLE block) { return block ? GlobalSize(block) : 0; }
void* Lock(TW_HANDLE block) { return block ? GlobalLock(block) : nullptr; }
void Unlock(TW_HANDLE block) { GlobalUnlock(block); }
void Free(TW_HANDLE block) {
  if (block) GlobalFree(block);
}

}  // namespace movable
