#include "protocol/extinfo_entries.hpp"

#include <algorithm>

namespace protocol::extinfo {

namespace {

Blob Copy(ByteView bytes) { return Blob(bytes.data, bytes.data + bytes.size); }

// The record has passed ItemDataInside, so every read below succeeds.
ItemData ReadItem(ByteView message, const InfoRecord& record) {
  if (record.itemOffset == 0) return std::monostate{};
  ByteView blob{};
  if (record.fields.itemType != kHandleType) {
    ReadBlob(message, record.itemOffset, blob);
    return Copy(blob);
  }
  // Elements start as nullopt, so a zero slot stays a NULL handle, while a slot leading to a blob
  // of count 0 becomes an empty Blob.
  HandleList elements(record.fields.numItems);
  for (uint32_t j = 0; j < record.fields.numItems; ++j) {
    uint32_t slot = 0;
    ReadSlot(message, record.itemOffset, j, slot);
    if (slot != 0 && ReadBlob(message, slot, blob)) elements[j] = Copy(blob);
  }
  return elements;
}

// The form an entry's item must have for the data source to accept it.
bool ItemHasItsKind(const InfoEntry& entry) {
  const ItemKind kind = Classify(entry.fields);
  // No item is accepted for every kind, since it is sent as offset 0, which decodes to a NULL
  // Item.
  if (std::holds_alternative<std::monostate>(entry.item)) return true;
  if (const Blob* blob = std::get_if<Blob>(&entry.item)) {
    if (kind == ItemKind::Inline) return blob->size() <= kInlineLimit;
    if (kind == ItemKind::ValueBlock)
      return blob->size() >= ItemSize(entry.fields.itemType, entry.fields.numItems);
    // A Blob, even an empty one, is refused for None and for both handle kinds.
    return false;
  }
  const HandleList& elements = std::get<HandleList>(entry.item);
  return (kind == ItemKind::SingleHandle || kind == ItemKind::HandleArray) &&
         elements.size() == entry.fields.numItems;
}

bool AppendItem(MessageWriter& writer, const ItemData& item, uint32_t& at) {
  if (std::holds_alternative<std::monostate>(item)) {
    at = 0;
    return true;
  }
  if (const Blob* blob = std::get_if<Blob>(&item))
    return AppendBlob(writer, blob->data(), blob->size(), at);
  const HandleList& elements = std::get<HandleList>(item);
  // The table starts as zeros, so NULL elements need no write. With one entry of two handles and
  // the body at 172, the records end at 188, the table takes 188 to 195 and the first blob starts
  // at 196.
  if (!AppendSlotTable(writer, uint32_t(elements.size()), at)) return false;
  for (uint32_t j = 0; j < elements.size(); ++j) {
    if (!elements[j]) continue;
    uint32_t blobAt;
    if (!AppendBlob(writer, elements[j]->data(), elements[j]->size(), blobAt)) return false;
    WriteSlot(writer.message, at, j, blobAt);
  }
  return true;
}

}  // namespace

bool DecodeExtImageInfoRequest(ByteView message, uint32_t bodyOffset, std::vector<InfoEntry>& out) {
  uint32_t count;
  if (!ReadCount(message, bodyOffset, count) ||
      !message.Has(RecordOffset(bodyOffset, 0), uint64_t(kRecordSize) * count))
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    InfoRecord record;
    ReadRecord(message, bodyOffset, i, record);
    if (!ItemDataInside(message, record)) return false;
  }
  // Each entry made in place from its record: no default entries to assign over.
  std::vector<InfoEntry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    InfoRecord record;
    ReadRecord(message, bodyOffset, i, record);
    entries.push_back({record.fields, ReadItem(message, record)});
  }
  out = std::move(entries);
  return true;
}

uint32_t EncodeExtImageInfoAnswer(uint8_t* message, uint32_t capacity, uint32_t bodyOffset,
                                  const std::vector<InfoEntry>& entries) {
  const uint32_t usable = std::min(capacity, kMessageLimit);
  // Passing this test makes the casts to uint32_t below lossless, and starts the writer with `end`
  // no greater than its capacity, which its unsigned subtractions need.
  if (entries.size() > UINT32_MAX || RecordsEnd(bodyOffset, entries.size()) > usable) return 0;
  if (!std::all_of(entries.begin(), entries.end(), ItemHasItsKind)) return 0;
  MessageWriter writer{message, usable, uint32_t(RecordsEnd(bodyOffset, entries.size()))};
  WriteCount(message, bodyOffset, uint32_t(entries.size()));
  for (uint32_t i = 0; i < entries.size(); ++i) {
    uint32_t at;
    // A failure here comes after the count and perhaps earlier records were written, so on 0 the
    // caller must not use what the buffer holds from `bodyOffset` on.
    if (!AppendItem(writer, entries[i].item, at)) return 0;
    // The record follows its item data because only AppendItem yields the offset it stores.
    WriteRecord(message, RecordOffset(bodyOffset, i), entries[i].fields, at);
  }
  return writer.end;
}

}  // namespace protocol::extinfo
