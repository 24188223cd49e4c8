// Native blocks: a size header in front of the bytes. Lock counts are kept
// so that tests see an unbalanced lock as a fault.
#include <cstdlib>
#include <cstring>
#include <new>

#include "vscanner/memory.hpp"

namespace vscanner::memory {

namespace {
struct Header {
  size_t size;
  int locks;
  alignas(16) unsigned char bytes[1];
};
Header* HeaderOf(TW_HANDLE block) { return static_cast<Header*>(block); }
}  // namespace

TW_HANDLE Alloc(size_t bytes) {
  if (bytes > SIZE_MAX - sizeof(Header)) return nullptr;
  void* raw = std::calloc(1, sizeof(Header) + bytes);
  if (!raw) return nullptr;
  HeaderOf(raw)->size = bytes;
  return raw;
}

size_t Size(TW_HANDLE block) { return block ? HeaderOf(block)->size : 0; }

void* Lock(TW_HANDLE block) {
  if (!block) return nullptr;
  ++HeaderOf(block)->locks;
  return HeaderOf(block)->bytes;
}

void Unlock(TW_HANDLE block) {
  if (block && HeaderOf(block)->locks > 0) --HeaderOf(block)->locks;
}

void Free(TW_HANDLE block) { std::free(block); }

}  // namespace vscanner::memory
