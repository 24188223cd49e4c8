// Natively no system heap is shared by every party, so the blocks are
// those of the virtual scanner's native build (vscanner/memory_native.cpp,
// with its fault injection and live count): what a native backend hands
// back is then freed here as a GlobalAlloc block is on Windows. Only the
// native build links this, beside the core (see CMakeLists.txt).
#include "companion/exchanges/movable_memory.hpp"
#include "vscanner/memory.hpp"

namespace companion::movable {

TW_HANDLE Alloc(size_t bytes) { return vscanner::memory::Alloc(bytes); }
size_t Size(TW_HANDLE block) { return vscanner::memory::Size(block); }
void* Lock(TW_HANDLE block) { return vscanner::memory::Lock(block); }
void Unlock(TW_HANDLE block) { vscanner::memory::Unlock(block); }
void Free(TW_HANDLE block) { vscanner::memory::Free(block); }

}  // namespace companion::movable
