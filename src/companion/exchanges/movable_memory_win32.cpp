#include <windows.h>

#include "companion/exchanges/movable_memory.hpp"

namespace companion::movable {

TW_HANDLE Alloc(size_t bytes) { return GlobalAlloc(GHND, bytes); }
size_t Size(TW_HANDLE block) { return block ? GlobalSize(block) : 0; }
void* Lock(TW_HANDLE block) { return block ? GlobalLock(block) : nullptr; }
void Unlock(TW_HANDLE block) { GlobalUnlock(block); }
void Free(TW_HANDLE block) {
  if (block) GlobalFree(block);
}

}  // namespace companion::movable
