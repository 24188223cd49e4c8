// Extended image information: the application's entries to the wire form
// with offsets, and the companion's answer back into new blocks. Decoding
// is all or nothing: check the whole answer, make every new block, and
// only then release the old items and store the new ones.
#include "ds/marshal_extinfo.hpp"

#include <cstring>

#include "ds/marshal.hpp"
#include "ds/marshal_blocks.hpp"

namespace ds {

using namespace protocol::extinfo;
using protocol::ByteView;

namespace {

constexpr uint32_t kHandleBytes = sizeof(TW_HANDLE);

uint8_t* EntryAt(void* pData, uint32_t index) {
  return static_cast<uint8_t*>(pData) + offsetof(TW_EXTIMAGEINFO, Info) + sizeof(TW_INFO) * uint64_t(index);
}
TW_INFO ReadEntry(void* pData, uint32_t index) {
  TW_INFO entry;
  std::memcpy(&entry, EntryAt(pData, index), sizeof entry);
  return entry;
}
InfoFields FieldsOf(const TW_INFO& entry) {
  return {entry.InfoID, entry.ItemType, entry.NumItems, entry.ReturnCode};
}
platform::Block BlockOf(TW_UINTPTR item) { return reinterpret_cast<platform::Block>(item); }
TW_UINTPTR ItemOf(platform::Block block) { return reinterpret_cast<TW_UINTPTR>(block); }
TW_HANDLE HandleAt(const uint8_t* elements, uint32_t index) {
  TW_HANDLE handle;
  std::memcpy(&handle, elements + uint64_t(kHandleBytes) * index, kHandleBytes);
  return handle;
}
void StoreHandle(uint8_t* elements, uint32_t index, TW_HANDLE handle) {
  std::memcpy(elements + uint64_t(kHandleBytes) * index, &handle, kHandleBytes);
}

// ---- Request ---------------------------------------------------------------------------

// One blob holding the whole content of `block` (its size as the allocator
// reports it, not truncated).
EncodeStatus AppendBlockBlob(MessageWriter& message, platform::Block block, uint32_t& at) {
  const size_t count = platform::BlockSize(block);
  if (!message.FitsBlob(count)) return EncodeStatus::TooLarge;
  if (count == 0) {
    AppendBlob(message, nullptr, 0, at);
    return EncodeStatus::Encoded;
  }
  const void* bytes = platform::BlockLock(block);
  if (!bytes) return EncodeStatus::Unreadable;
  AppendBlob(message, static_cast<const uint8_t*>(bytes), count, at);
  platform::BlockUnlock(block);
  return EncodeStatus::Encoded;
}

// A slot table with one blob per non-NULL element. A NULL array block
// reads as NULL elements; one too small for NumItems handles cannot be read.
EncodeStatus AppendHandleArray(MessageWriter& message, const TW_INFO& entry, uint32_t& at) {
  if (!AppendSlotTable(message, entry.NumItems, at)) return EncodeStatus::TooLarge;
  platform::Block array = BlockOf(entry.Item);
  if (!array) return EncodeStatus::Encoded;
  if (platform::BlockSize(array) / kHandleBytes < entry.NumItems) return EncodeStatus::Unreadable;
  const auto* elements = static_cast<const uint8_t*>(platform::BlockLock(array));
  if (!elements) return EncodeStatus::Unreadable;
  EncodeStatus status = EncodeStatus::Encoded;
  for (uint32_t j = 0; j < entry.NumItems && status == EncodeStatus::Encoded; ++j) {
    platform::Block element = HandleAt(elements, j);
    uint32_t blobAt = 0;
    if (element && (status = AppendBlockBlob(message, element, blobAt)) == EncodeStatus::Encoded)
      WriteSlot(message.message, at, j, blobAt);
  }
  platform::BlockUnlock(array);
  return status;
}

EncodeStatus AppendInfoItem(MessageWriter& message, const TW_INFO& entry, uint32_t& at) {
  at = 0;
  switch (Classify(FieldsOf(entry))) {
    case ItemKind::None:
      return EncodeStatus::Encoded;
    case ItemKind::Inline: {
      uint8_t value[sizeof entry.Item];
      std::memcpy(value, &entry.Item, sizeof value);
      return AppendBlob(message, value, ItemSize(entry.ItemType, entry.NumItems), at)
                 ? EncodeStatus::Encoded
                 : EncodeStatus::TooLarge;
    }
    case ItemKind::ValueBlock:
      return AppendBlockBlob(message, BlockOf(entry.Item), at);
    case ItemKind::SingleHandle: {
      if (!AppendSlotTable(message, 1, at)) return EncodeStatus::TooLarge;
      uint32_t blobAt = 0;
      if (!entry.Item) return EncodeStatus::Encoded;
      const EncodeStatus status = AppendBlockBlob(message, BlockOf(entry.Item), blobAt);
      if (status == EncodeStatus::Encoded) WriteSlot(message.message, at, 0, blobAt);
      return status;
    }
    case ItemKind::HandleArray:
      return AppendHandleArray(message, entry, at);
  }
  return EncodeStatus::Unreadable;
}

// ---- Answer ----------------------------------------------------------------------------

// What one entry will hold once the answer is applied, and the old handle
// array locked for its release. Kept in a scratch block for the call.
struct PendingEntry {
  TW_UINTPTR item;           // the new Item
  platform::Block made;      // the new block behind it, if any
  uint8_t* madeElements;     // a new handle array's content, locked until stored
  uint32_t madeCount;
  const uint8_t* oldElements;  // the old handle array's content, locked
  uint32_t oldCount;
};

// A new block from the blob at `offset` (already checked), or NULL.
platform::Block NewBlockFromBlob(ByteView message, uint32_t offset) {
  ByteView blob{};
  ReadBlob(message, offset, blob);
  return NewBlockWith(blob);
}

// A checked record's new item; false when a block cannot be made. What was
// made so far is recorded in `pending`, so a rollback can free it.
bool MakeItem(ByteView message, const InfoRecord& record, PendingEntry& pending) {
  if (record.itemOffset == 0) return true;
  ByteView blob{};
  switch (Classify(record.fields)) {
    case ItemKind::None:
      return true;
    case ItemKind::Inline:
      ReadBlob(message, record.itemOffset, blob);
      std::memcpy(&pending.item, blob.data, blob.size);
      return true;
    case ItemKind::ValueBlock:
      pending.made = NewBlockFromBlob(message, record.itemOffset);
      break;
    case ItemKind::SingleHandle: {
      uint32_t slot = 0;
      ReadSlot(message, record.itemOffset, 0, slot);
      if (slot == 0) return true;
      pending.made = NewBlockFromBlob(message, slot);
      break;
    }
    case ItemKind::HandleArray: {
      const uint32_t count = record.fields.numItems;
      pending.made = platform::BlockAlloc(platform::kBlockMoveable, uint64_t(kHandleBytes) * count);
      if (!pending.made) return false;
      pending.madeElements = static_cast<uint8_t*>(platform::BlockLock(pending.made));
      if (!pending.madeElements) {
        platform::BlockFree(pending.made);
        pending.made = nullptr;
        return false;
      }
      std::memset(pending.madeElements, 0, uint64_t(kHandleBytes) * count);
      pending.madeCount = count;
      pending.item = ItemOf(pending.made);
      for (uint32_t j = 0; j < count; ++j) {
        uint32_t slot = 0;
        ReadSlot(message, record.itemOffset, j, slot);
        if (slot == 0) continue;
        platform::Block element = NewBlockFromBlob(message, slot);
        if (!element) return false;
        StoreHandle(pending.madeElements, j, element);
      }
      return true;
    }
  }
  pending.item = ItemOf(pending.made);
  return pending.made != nullptr;
}

// Locks an old handle array for its release, so that the release cannot
// fail once the answer is being stored. Only the handles the block really
// holds are read; a block without a whole handle needs no lock (and a
// zero-byte one cannot be locked).
bool LockOldItem(const TW_INFO& entry, PendingEntry& pending) {
  if (Classify(FieldsOf(entry)) != ItemKind::HandleArray || !entry.Item) return true;
  platform::Block array = BlockOf(entry.Item);
  const size_t held = platform::BlockSize(array) / kHandleBytes;
  if (held == 0) return true;
  pending.oldElements = static_cast<const uint8_t*>(platform::BlockLock(array));
  pending.oldCount = held < entry.NumItems ? uint32_t(held) : entry.NumItems;
  return pending.oldElements != nullptr;
}

// Undoes the preparation of one entry: frees what was made, unlocks what
// was locked.
void Abandon(const TW_INFO& entry, const PendingEntry& pending) {
  if (pending.madeElements) {
    for (uint32_t j = pending.madeCount; j-- > 0;)
      if (platform::Block element = HandleAt(pending.madeElements, j)) platform::BlockFree(element);
    platform::BlockUnlock(pending.made);
  }
  if (pending.made) platform::BlockFree(pending.made);
  if (pending.oldElements) platform::BlockUnlock(BlockOf(entry.Item));
}

// Every record, and all its item data, lies inside the message and is of
// the kind its fields classify as.
bool AnswerIsWhole(ByteView message, uint32_t dataOffset, uint32_t numInfos) {
  uint32_t count = 0;
  if (!ReadCount(message, dataOffset, count) || count != numInfos) return false;
  if (RecordsEnd(dataOffset, numInfos) > message.size) return false;
  for (uint32_t i = 0; i < numInfos; ++i) {
    InfoRecord record;
    ReadRecord(message, dataOffset, i, record);
    if (!ItemDataInside(message, record) || !ItemDataMatchesKind(message, record)) return false;
  }
  return true;
}

// Makes every entry's new item, or nothing at all.
bool Prepare(void* pData, ByteView message, uint32_t dataOffset, PendingEntry* pending,
             uint32_t numInfos) {
  for (uint32_t i = 0; i < numInfos; ++i) {
    pending[i] = {};
    InfoRecord record;
    ReadRecord(message, dataOffset, i, record);
    const TW_INFO old = ReadEntry(pData, i);
    if (!MakeItem(message, record, pending[i]) || !LockOldItem(old, pending[i])) {
      for (uint32_t k = i + 1; k-- > 0;) Abandon(ReadEntry(pData, k), pending[k]);
      return false;
    }
  }
  return true;
}

void Store(void* pData, ByteView message, uint32_t dataOffset, const PendingEntry* pending,
           uint32_t numInfos) {
  for (uint32_t i = 0; i < numInfos; ++i) {
    InfoRecord record;
    ReadRecord(message, dataOffset, i, record);
    FreeInfoItem(ReadEntry(pData, i), pending[i].oldElements, pending[i].oldCount);
    const TW_INFO updated{record.fields.infoId, record.fields.itemType, record.fields.numItems,
                          record.fields.returnCode, pending[i].item};
    std::memcpy(EntryAt(pData, i), &updated, sizeof updated);
    if (pending[i].madeElements) platform::BlockUnlock(pending[i].made);
  }
}

}  // namespace

EncodeStatus EncodeInfo(const TW_INFO& entry, uint64_t record, MessageWriter& message) {
  uint32_t at = 0;
  const EncodeStatus status = AppendInfoItem(message, entry, at);
  if (status == EncodeStatus::Encoded) WriteRecord(message.message, record, FieldsOf(entry), at);
  return status;
}

void FreeInfoItem(const TW_INFO& entry, const uint8_t* lockedElements, uint32_t elementCount) {
  if (!entry.Item) return;
  switch (Classify(FieldsOf(entry))) {
    case ItemKind::None:
    case ItemKind::Inline:
      return;
    case ItemKind::HandleArray:
      for (uint32_t j = elementCount; j-- > 0;) {
        platform::Block element = HandleAt(lockedElements, j);
        if (element) platform::BlockFree(element);
      }
      if (lockedElements) platform::BlockUnlock(BlockOf(entry.Item));
      platform::BlockFree(BlockOf(entry.Item));
      return;
    case ItemKind::SingleHandle:
    case ItemKind::ValueBlock:
      platform::BlockFree(BlockOf(entry.Item));
      return;
  }
}

bool DecodeExtImageInfo(void* pData, ByteView message, uint32_t dataOffset) {
  uint32_t numInfos;
  std::memcpy(&numInfos, pData, sizeof numInfos);
  if (!AnswerIsWhole(message, dataOffset, numInfos)) return false;
  if (numInfos == 0) return true;
  // At most 2716 records fit a message, so the scratch stays small.
  platform::Block scratch = platform::BlockAlloc(platform::kBlockMoveable, sizeof(PendingEntry) * uint64_t(numInfos));
  if (!scratch) return false;
  auto* pending = static_cast<PendingEntry*>(platform::BlockLock(scratch));
  bool applied = false;
  if (pending && Prepare(pData, message, dataOffset, pending, numInfos)) {
    Store(pData, message, dataOffset, pending, numInfos);
    applied = true;
  }
  if (pending) platform::BlockUnlock(scratch);
  platform::BlockFree(scratch);
  return applied;
}

bool BuildExtImageInfoRequest(const ForwardCall& call, RequestMessage& request, CallResources&) {
  uint32_t numInfos;
  std::memcpy(&numInfos, call.pData, sizeof numInfos);
  const uint64_t recordsEnd = RecordsEnd(kRequestBody, numInfos);
  // Nothing is encoded for a list whose records alone would not fit.
  if (recordsEnd > protocol::kMessageLimit) {
    ReportBufferTooSmall("get extimageinfo", "Get EXTIMAGEINFO", 0);
    return false;
  }
  BeginRequest(request, true);
  WriteCount(request.bytes, kRequestBody, numInfos);
  MessageWriter message{request.bytes, protocol::kMessageLimit, uint32_t(recordsEnd)};
  for (uint32_t i = 0; i < numInfos; ++i) {
    switch (EncodeInfo(ReadEntry(call.pData, i), RecordOffset(kRequestBody, i), message)) {
      case EncodeStatus::Encoded:
        continue;
      case EncodeStatus::TooLarge:
        ReportBufferTooSmall("get extimageinfo", "Get EXTIMAGEINFO", 0);
        return false;
      case EncodeStatus::Unreadable:
        return false;
    }
  }
  request.length = message.end;
  return true;
}

TW_UINT16 ApplyExtImageInfoAnswer(const ForwardCall& call, const ResponseMessage& response,
                                  CallResources&) {
  if (!response.HasBody()) return response.Result();
  if (!DecodeExtImageInfo(call.pData, response.View(), response.dataOffset)) return TWRC_FAILURE;
  return response.Result();
}

}  // namespace ds
