#include "companion/entry_point.hpp"

#include "vscanner/memory.hpp"

namespace companion {

namespace {

// Plain data: the backend notifies on the loop's thread, during a request.
TW_UINT16 Queued[kMaxNotifications];
uint32_t QueuedCount;

bool IsNotification(TW_UINT16 msg) {
  return msg == MSG_XFERREADY || msg == MSG_CLOSEDSREQ || msg == MSG_CLOSEDSOK ||
         msg == MSG_DEVICEEVENT;
}

TW_UINT16 TW_CALLINGSTYLE DsmEntry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat,
                                   TW_UINT16 msg, TW_MEMREF) {
  if (dg != DG_CONTROL || dat != DAT_NULL || !IsNotification(msg)) return TWRC_FAILURE;
  if (QueuedCount == kMaxNotifications) return TWRC_FAILURE;
  Queued[QueuedCount++] = msg;
  return TWRC_SUCCESS;
}

TW_HANDLE TW_CALLINGSTYLE MemAllocate(TW_UINT32 bytes) { return vscanner::memory::Alloc(bytes); }
void TW_CALLINGSTYLE MemFree(TW_HANDLE block) { vscanner::memory::Free(block); }
TW_MEMREF TW_CALLINGSTYLE MemLock(TW_HANDLE block) { return vscanner::memory::Lock(block); }
void TW_CALLINGSTYLE MemUnlock(TW_HANDLE block) { vscanner::memory::Unlock(block); }

}  // namespace

TW_ENTRYPOINT CompanionEntryPoint() {
  return {sizeof(TW_ENTRYPOINT), DsmEntry, MemAllocate, MemFree, MemLock, MemUnlock};
}

uint32_t TakeNotifications(TW_UINT16 (&out)[kMaxNotifications]) {
  const uint32_t count = QueuedCount;
  for (uint32_t i = 0; i < count; ++i) out[i] = Queued[i];
  QueuedCount = 0;
  return count;
}

}  // namespace companion
