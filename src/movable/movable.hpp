// TWAIN's movable memory blocks: the allocator every TWAIN party
// allocates, locks and frees with, for what is handed across (containers,
// images, custom data, extended image information's items). On Windows
// these are GlobalAlloc blocks (movable_win32.cpp); natively heap blocks
// with lock counts and fault injection (movable_native.cpp), one heap for
// the companion and the virtual scanner alike, so that what one allocates
// the other frees as on Windows and the unit tests run under the
// sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "twain/twain.hpp"

namespace movable {

TW_HANDLE Alloc(size_t bytes);  // zero-filled; NULL on failure
size_t Size(TW_HANDLE block);   // 0 for NULL
void* Lock(TW_HANDLE block);    // NULL when the block cannot be locked
void Unlock(TW_HANDLE block);
void Free(TW_HANDLE block);     // nothing for NULL

// Holds a block locked for one scope.
class Locked {
 public:
  explicit Locked(TW_HANDLE block) : block_(block), bytes_(block ? Lock(block) : nullptr) {}
  ~Locked() {
    if (bytes_) Unlock(block_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  uint8_t* bytes() const { return static_cast<uint8_t*>(bytes_); }
  explicit operator bool() const { return bytes_ != nullptr; }

 private:
  TW_HANDLE block_;
  void* bytes_;
};

// Owns a block until it is released to the caller.
class Owned {
 public:
  explicit Owned(TW_HANDLE block = nullptr) : block_(block) {}
  ~Owned() { Free(block_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  TW_HANDLE get() const { return block_; }
  TW_HANDLE release() {
    TW_HANDLE block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  TW_HANDLE block_;
};

}  // namespace movable
