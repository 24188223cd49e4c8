// The DSM side that the companion shows its backend. The application's DSM
// pointers mean nothing in this process, so DAT_ENTRYPOINT / MSG_SET is
// answered here and the backend gets this entry point instead: its
// DSM_Entry hands DG_CONTROL / DAT_NULL notifications, from any thread, to
// the companion's notify sink; its memory functions are the movable-block
// allocator.
//
// For a backend that allocates every block through these functions (the
// virtual scanner does), large blocks can be sections of this process
// instead, so that a native image moves to the application with no copy here. A
// driver that might lock such a block with GlobalLock must not get them.
#pragma once

#include <cstdint>

#include "companion/exchanges/application_link.hpp"
#include "companion/exchanges/backend.hpp"
#include "twain/twain.hpp"

namespace companion {

TW_ENTRYPOINT CompanionEntryPoint();

// Where the entry point's DSM_Entry sends notifications; NULL (the state at
// load) refuses them. Set before the backend can notify.
void UseNotifySink(NotifySink* sink);

// Blocks of at least kSectionBlockBytes become sections made by `application`
// while it is set; NULL turns that off.
constexpr uint32_t kSectionBlockBytes = 1u << 20;
void UseSectionBlocks(ApplicationLink* application);

// The block functions of the entry point, for the blocks a backend hands
// back, whichever kind they are.
TW_HANDLE BlockAlloc(TW_UINT32 bytes);
void* BlockLock(TW_HANDLE block);
void BlockUnlock(TW_HANDLE block);
void BlockFree(TW_HANDLE block);
size_t BlockSize(TW_HANDLE block);

// Holds a block of these functions for one scope, freeing it at its end
// unless forgotten (a block that is not known to be one, or one handed on).
class OwnedBlock {
 public:
  explicit OwnedBlock(TW_HANDLE block) : block_(block) {}
  ~OwnedBlock() {
    if (block_) BlockFree(block_);
  }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  TW_HANDLE get() const { return block_; }
  void Forget() { block_ = nullptr; }

 private:
  TW_HANDLE block_;
};

// Holds a block locked for one scope; empty when it cannot be locked.
class LockedBlock {
 public:
  explicit LockedBlock(TW_HANDLE block)
      : block_(block), bytes_(block ? static_cast<uint8_t*>(BlockLock(block)) : nullptr) {}
  ~LockedBlock() {
    if (bytes_) BlockUnlock(block_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  uint8_t* bytes() const { return bytes_; }
  size_t size() const { return bytes_ ? BlockSize(block_) : 0; }
  explicit operator bool() const { return bytes_ != nullptr; }

 private:
  TW_HANDLE block_;
  uint8_t* bytes_;
};

bool IsSectionBlock(TW_HANDLE block);
// When `block` is a section block: moves its section into the
// application's process and forgets the block; its handle value there, or
// 0 (the block is then gone too). False when it is an ordinary block,
// which stays as it was.
bool MoveSectionBlockToApplication(TW_HANDLE block, uint32_t& applicationHandle);
uint32_t LiveSectionBlocks();

}  // namespace companion
