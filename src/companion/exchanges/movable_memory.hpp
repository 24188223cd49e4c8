// The system's movable memory blocks, the allocator every TWAIN party
// allocates, locks and frees with: the blocks the companion sends a
// backend and those a backend hands back. On Windows these are
// GlobalAlloc blocks (movable_memory_win32.cpp); natively a stand-in
// (movable_memory_native.cpp).
#pragma once

#include <cstddef>

#include "twain/twain.hpp"

namespace companion::movable {

TW_HANDLE Alloc(size_t bytes);  // zero-filled; NULL on failure
size_t Size(TW_HANDLE block);   // 0 for NULL
void* Lock(TW_HANDLE block);    // NULL when the block cannot be locked
void Unlock(TW_HANDLE block);
void Free(TW_HANDLE block);     // nothing for NULL

}  // namespace companion::movable
