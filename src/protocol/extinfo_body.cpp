/*
 * Writes and reads the records, blobs and slot tables that carry image info items in one message.
 * A record's itemOffset counts from the message's start, and 0 means no item data. For kHandleType
 * it leads to a table of slots, each 0 or the offset of a blob; for other types it leads straight
 * to a blob, a u32 byte count followed by the bytes. The Append functions take space at writer.end
 * and report where it lies, for WriteRecord or WriteSlot to store.
 */
#include "protocol/extinfo_body.hpp"

#include <cstring>

#include "twain/item_sizes.hpp"

namespace protocol::extinfo {

uint32_t ItemTypeSize(uint16_t itemType) {
  // Size 0 makes Classify answer None for these two types, whatever their count.
  if (itemType == TWTY_STR1024 || itemType == TWTY_UNI512) return 0;
  return twain::ItemSize(itemType, 8);
}

uint32_t ItemSize(uint16_t itemType, uint16_t numItems) {
  return ItemTypeSize(itemType) * uint32_t(numItems);  // at most 256 × 65535
}

// The handle test comes before the size limit because a handle item's size counts the handles, not
// the data they lead to. A failed return code or a zero size wins over both.
ItemKind Classify(const InfoFields& fields) {
  const uint32_t size = ItemSize(fields.itemType, fields.numItems);
  if (fields.returnCode != 0 || size == 0) return ItemKind::None;
  if (fields.itemType == kHandleType)
    return fields.numItems == 1 ? ItemKind::SingleHandle : ItemKind::HandleArray;
  return size <= kInlineLimit ? ItemKind::Inline : ItemKind::ValueBlock;
}

// ---- Writing -----------------------------------------------------------------------------

void WriteCount(uint8_t* message, uint32_t bodyOffset, uint32_t numInfos) {
  StoreU32(message + bodyOffset, numInfos);
}

// Checks no bounds: the caller must already have room for kRecordSize bytes at recordOffset.
void WriteRecord(uint8_t* message, uint64_t recordOffset, const InfoFields& fields,
                 uint32_t itemOffset) {
  uint8_t* record = message + recordOffset;
  StoreU16(record + kInfoId, fields.infoId);
  StoreU16(record + kItemType, fields.itemType);
  StoreU16(record + kNumItems, fields.numItems);
  StoreU16(record + kReturnCode, fields.returnCode);
  StoreU32(record + kItemOffset, itemOffset);
}

bool AppendBlob(MessageWriter& writer, const uint8_t* bytes, uint64_t count, uint32_t& at) {
  // A refusal returns before `at` or writer.end changes, so the message built so far stays usable.
  if (!writer.FitsBlob(count)) return false;
  at = writer.end;
  StoreU32(writer.message + at, uint32_t(count));
  if (count != 0) std::memcpy(writer.message + at + kBlobCountSize, bytes, count);
  writer.end += kBlobCountSize + uint32_t(count);
  return true;
}

bool AppendSlotTable(MessageWriter& writer, uint32_t slots, uint32_t& at) {
  const uint64_t bytes = uint64_t(kSlotSize) * slots;
  if (!writer.Fits(bytes)) return false;
  at = writer.end;
  // A zero slot means no blob, so one that WriteSlot never fills reads back as empty.
  std::memset(writer.message + at, 0, bytes);
  writer.end += uint32_t(bytes);
  return true;
}

// `table` is the offset AppendSlotTable gave, and `index` must be below the slot count passed
// there.
void WriteSlot(uint8_t* message, uint32_t table, uint32_t index, uint32_t blobOffset) {
  StoreU32(message + table + uint64_t(kSlotSize) * index, blobOffset);
}

// ---- Reading -----------------------------------------------------------------------------

bool ReadCount(ByteView message, uint32_t bodyOffset, uint32_t& numInfos) {
  return message.ReadU32(bodyOffset, numInfos);
}

// Checks the record against the message's size only; keeping `index` below the count from
// ReadCount is up to the caller.
bool ReadRecord(ByteView message, uint32_t bodyOffset, uint32_t index, InfoRecord& out) {
  const uint64_t at = RecordOffset(bodyOffset, index);
  if (!message.Has(at, kRecordSize)) return false;
  const uint8_t* record = message.data + at;
  out.fields = {LoadU16(record + kInfoId), LoadU16(record + kItemType),
                LoadU16(record + kNumItems), LoadU16(record + kReturnCode)};
  out.itemOffset = LoadU32(record + kItemOffset);
  return true;
}

bool ReadBlob(ByteView message, uint32_t offset, ByteView& bytes) {
  uint32_t count;
  if (!message.ReadU32(offset, count)) return false;
  // Widened to 64 bits so that an offset near the u32 limit cannot wrap back into the message.
  const uint64_t first = uint64_t(offset) + kBlobCountSize;
  if (!message.Has(first, count)) return false;
  bytes = {message.data + first, count};
  return true;
}

bool ReadSlot(ByteView message, uint32_t table, uint32_t index, uint32_t& slot) {
  const uint64_t at = table + uint64_t(kSlotSize) * index;
  if (!message.Has(at, kSlotSize)) return false;
  slot = LoadU32(message.data + at);
  return true;
}

// Checks that every offset reachable from the record stays inside the message, without comparing
// lengths with the item type.
bool ItemDataInside(ByteView message, const InfoRecord& record) {
  if (record.itemOffset == 0) return true;
  ByteView blob;
  if (record.fields.itemType != kHandleType) return ReadBlob(message, record.itemOffset, blob);
  // With the whole table checked here, ReadSlot cannot fail in the loop and its result is not
  // needed.
  if (!message.Has(record.itemOffset, uint64_t(kSlotSize) * record.fields.numItems)) return false;
  for (uint32_t j = 0; j < record.fields.numItems; ++j) {
    uint32_t slot = 0;
    ReadSlot(message, record.itemOffset, j, slot);
    if (slot != 0 && !ReadBlob(message, slot, blob)) return false;
  }
  return true;
}

// Complements ItemDataInside by comparing blob sizes with the kind. Handle kinds pass here at
// once, as their slots are followed only there.
bool ItemDataMatchesKind(ByteView message, const InfoRecord& record) {
  const ItemKind kind = Classify(record.fields);
  if (record.itemOffset == 0) return true;
  ByteView blob;
  switch (kind) {
    case ItemKind::None:
      // A record that failed or has no measurable items may not point at data.
      return false;
    case ItemKind::Inline:
      return ReadBlob(message, record.itemOffset, blob) && blob.size <= kInlineLimit;
    case ItemKind::ValueBlock:
      return ReadBlob(message, record.itemOffset, blob) &&
             blob.size >= ItemSize(record.fields.itemType, record.fields.numItems);
    case ItemKind::SingleHandle:
    case ItemKind::HandleArray:
      return true;
  }
  return false;
}

}  // namespace protocol::extinfo
