// Native blocks: a size header in front of the bytes. Lock counts are kept
// so that tests see an unbalanced lock as a fault. A block of 0 bytes has
// no address, as a movable global block of 0 bytes has none.
#include <cstdlib>
#include <cstring>
#include <new>

#include "movable/movable.hpp"
#include "movable/movable_native.hpp"

namespace movable {

namespace {
struct Header {
  size_t size;
  int locks;
  alignas(16) unsigned char bytes[1];
};
Header* HeaderOf(TW_HANDLE block) { return static_cast<Header*>(block); }
uint64_t Countdown;  // allocations until the one that fails; 0: none
size_t Live;
}  // namespace

void FailAllocation(uint64_t n) { Countdown = n; }
size_t LiveBlocks() { return Live; }

TW_HANDLE Alloc(size_t bytes) {
  if (Countdown != 0 && --Countdown == 0) return nullptr;
  if (bytes > SIZE_MAX - sizeof(Header)) return nullptr;
  void* raw = std::calloc(1, sizeof(Header) + bytes);
  if (!raw) return nullptr;
  HeaderOf(raw)->size = bytes;
  ++Live;
  return raw;
}

size_t Size(TW_HANDLE block) { return block ? HeaderOf(block)->size : 0; }

void* Lock(TW_HANDLE block) {
  if (!block || HeaderOf(block)->size == 0) return nullptr;
  ++HeaderOf(block)->locks;
  return HeaderOf(block)->bytes;
}

void Unlock(TW_HANDLE block) {
  if (block && HeaderOf(block)->locks > 0) --HeaderOf(block)->locks;
}

void Free(TW_HANDLE block) {
  if (block) --Live;
  std::free(block);
}

}  // namespace movable
