#include "companion/exchanges/entry_point.hpp"

#include "movable/movable.hpp"
#include "twain/notifications.hpp"

namespace companion {

namespace {

NotifySink* Sink;

TW_UINT16 TW_CALLINGSTYLE DsmEntry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat,
                                   TW_UINT16 msg, TW_MEMREF) {
  if (dg != DG_CONTROL || dat != DAT_NULL || !twain::IsNotification(msg) || !Sink) return TWRC_FAILURE;
  Sink->Notify(msg);
  return TWRC_SUCCESS;
}

// Section blocks: the block's handle is its record's address. A few at a
// time are plenty: a backend holds one native image at once.
struct SectionBlock {
  void* section;  // NULL: a free record
  void* view;
  uint32_t bytes;
};
constexpr uint32_t kMaxSectionBlocks = 4;
SectionBlock SectionBlocks[kMaxSectionBlocks];
ApplicationLink* SectionApplication;

SectionBlock* FindSectionBlock(TW_HANDLE block) {
  for (SectionBlock& b : SectionBlocks)
    if (b.section && static_cast<void*>(&b) == block) return &b;
  return nullptr;
}

TW_HANDLE TW_CALLINGSTYLE MemAllocate(TW_UINT32 bytes) { return BlockAlloc(bytes); }
void TW_CALLINGSTYLE MemFree(TW_HANDLE block) { BlockFree(block); }
TW_MEMREF TW_CALLINGSTYLE MemLock(TW_HANDLE block) { return BlockLock(block); }
void TW_CALLINGSTYLE MemUnlock(TW_HANDLE block) { BlockUnlock(block); }

}  // namespace

TW_ENTRYPOINT CompanionEntryPoint() {
  return {sizeof(TW_ENTRYPOINT), DsmEntry, MemAllocate, MemFree, MemLock, MemUnlock};
}

void UseNotifySink(NotifySink* sink) { Sink = sink; }

void UseSectionBlocks(ApplicationLink* application) { SectionApplication = application; }

TW_HANDLE BlockAlloc(TW_UINT32 bytes) {
  if (SectionApplication && bytes >= kSectionBlockBytes) {
    for (SectionBlock& b : SectionBlocks) {
      if (b.section) continue;
      void* section = nullptr;
      void* view = SectionApplication->CreateLocalSection(bytes, section);
      if (!view) break;  // an ordinary block will do
      b = {section, view, bytes};
      return &b;
    }
  }
  return movable::Alloc(bytes);
}

void* BlockLock(TW_HANDLE block) {
  if (SectionBlock* b = FindSectionBlock(block)) return b->view;
  return movable::Lock(block);
}

void BlockUnlock(TW_HANDLE block) {
  if (!FindSectionBlock(block)) movable::Unlock(block);
}

void BlockFree(TW_HANDLE block) {
  if (SectionBlock* b = FindSectionBlock(block)) {
    SectionApplication->DiscardLocalSection(b->section, b->view);
    *b = {};
    return;
  }
  movable::Free(block);
}

size_t BlockSize(TW_HANDLE block) {
  if (SectionBlock* b = FindSectionBlock(block)) return b->bytes;
  return movable::Size(block);
}

bool IsSectionBlock(TW_HANDLE block) { return FindSectionBlock(block) != nullptr; }

bool MoveSectionBlockToApplication(TW_HANDLE block, uint32_t& applicationHandle) {
  SectionBlock* b = FindSectionBlock(block);
  if (!b) return false;
  applicationHandle = SectionApplication->MoveLocalSectionToApplication(b->section, b->view);
  *b = {};
  return true;
}

uint32_t LiveSectionBlocks() {
  uint32_t live = 0;
  for (const SectionBlock& b : SectionBlocks) live += b.section != nullptr;
  return live;
}

}  // namespace companion
