// The wire form of DG_IMAGE / DAT_EXTIMAGEINFO / MSG_GET, the same in both
// directions, and the classification of an entry's item storage that both
// ends apply. Every offset in this body, in records and slots alike, counts
// from the start of the whole message (header included), never from the
// body, so every function here takes the whole message and the body's
// offset in it.
//
//   body:   u32 NumInfos, then NumInfos records of 12 bytes, then item data
//   record: u16 InfoID, u16 ItemType, u16 NumItems, u16 ReturnCode,
//           u32 offset of the entry's item data (0: none)
//   item data of a value (any type but TWTY_HANDLE): one blob
//   item data of a TWTY_HANDLE entry: NumItems u32 slots; slot j is the
//           offset of the blob of element j, or 0 for a NULL element
//   blob:   u32 byte count, then that many bytes
//
// Writers put the item data after the records in entry order, a handle
// entry's blobs right after its slot table in element order. Readers follow
// the offsets wherever they point, checking each against the message.
//
// This file holds the primitives both ends build on; extinfo_entries.hpp
// holds the companion's whole-body codec over plain C++ values.
#pragma once

#include <cstdint>

#include "protocol/bytes.hpp"
#include "protocol/messages.hpp"

namespace protocol::extinfo {

// ---- Layout --------------------------------------------------------------------------
constexpr uint32_t kCountSize = 4;
constexpr uint32_t kRecordSize = 12;
constexpr uint32_t kInfoId = 0;      // u16
constexpr uint32_t kItemType = 2;    // u16
constexpr uint32_t kNumItems = 4;    // u16
constexpr uint32_t kReturnCode = 6;  // u16
constexpr uint32_t kItemOffset = 8;  // u32
constexpr uint32_t kSlotSize = 4;
constexpr uint32_t kBlobCountSize = 4;

// A request's body starts right after its header, whatever NumInfos is.
constexpr uint32_t kRequestBody = request::kHeaderSize;
constexpr uint32_t kRequestRecords = kRequestBody + kCountSize;  // 180

// Where the records of `numInfos` entries end; 64-bit so it cannot wrap.
constexpr uint64_t RecordsEnd(uint32_t bodyOffset, uint64_t numInfos) {
  return uint64_t(bodyOffset) + kCountSize + kRecordSize * numInfos;
}
constexpr uint64_t RecordOffset(uint32_t bodyOffset, uint32_t index) {
  return RecordsEnd(bodyOffset, index);
}
// 2715 entries without item data fill a request to 32760 bytes; 2716 do not fit.
static_assert(RecordsEnd(kRequestBody, 2715) == 32760 && RecordsEnd(kRequestBody, 2716) == 32772);

// ---- Item types and the storage they imply ---------------------------------------------
constexpr uint16_t kHandleType = 15;     // TWTY_HANDLE

// Bytes per item of an entry: twain::ItemSize with the wire's 8-byte
// handles, except TWTY_STR1024 and TWTY_UNI512, which are 0 here: their
// entries never carry item data. 0 for a type above 15.
uint32_t ItemTypeSize(uint16_t itemType);

// An item of at most this many bytes lives in TW_INFO.Item itself.
constexpr uint32_t kInlineLimit = 8;

// ItemTypeSize(itemType) × numItems.
uint32_t ItemSize(uint16_t itemType, uint16_t numItems);

// What an entry's Item holds, decided by its fields alone, the same way on
// both ends and in both directions:
//   None          ReturnCode not 0, item size 0, or ItemType above 15
//   SingleHandle  TWTY_HANDLE, NumItems 1: one block, or NULL
//   HandleArray   TWTY_HANDLE, NumItems above 1: a block of NumItems
//                 handles, each a block or NULL
//   Inline        any other type, item size at most 8: the value itself
//   ValueBlock    any other type, item size above 8: a block of the value
enum class ItemKind : uint8_t { None, SingleHandle, HandleArray, Inline, ValueBlock };

struct InfoFields {
  uint16_t infoId;
  uint16_t itemType;
  uint16_t numItems;
  uint16_t returnCode;
  bool operator==(const InfoFields&) const = default;
};

ItemKind Classify(const InfoFields& fields);

// ---- Writing -----------------------------------------------------------------------------
// A message being built: `end` is where the next item data goes. Nothing is
// written at or past `capacity` (at most kMessageLimit), and end ==
// capacity is allowed.
struct MessageWriter {
  uint8_t* message;
  uint32_t capacity;
  uint32_t end;

  bool Fits(uint64_t bytes) const { return bytes <= capacity - end; }
  // Room for a blob of `count` bytes with its count, for any count.
  bool FitsBlob(uint64_t count) const {
    return count <= capacity - end && kBlobCountSize <= capacity - end - count;
  }
};

void WriteCount(uint8_t* message, uint32_t bodyOffset, uint32_t numInfos);
void WriteRecord(uint8_t* message, uint64_t recordOffset, const InfoFields& fields,
                 uint32_t itemOffset);
// Appends one blob of `count` bytes from `bytes` (not read when count is 0);
// false, with nothing written, when it would pass the capacity. `at`
// receives the blob's offset.
bool AppendBlob(MessageWriter& writer, const uint8_t* bytes, uint64_t count, uint32_t& at);
// Appends `slots` zero slots; false, with nothing written, when they would
// pass the capacity. `at` receives the table's offset.
bool AppendSlotTable(MessageWriter& writer, uint32_t slots, uint32_t& at);
void WriteSlot(uint8_t* message, uint32_t table, uint32_t index, uint32_t blobOffset);

// ---- Reading -----------------------------------------------------------------------------
struct InfoRecord {
  InfoFields fields;
  uint32_t itemOffset;
};

// Each read checks that what it reads lies inside `message`.
bool ReadCount(ByteView message, uint32_t bodyOffset, uint32_t& numInfos);
bool ReadRecord(ByteView message, uint32_t bodyOffset, uint32_t index, InfoRecord& out);
// A blob at `offset`: `bytes` views its content inside the message.
bool ReadBlob(ByteView message, uint32_t offset, ByteView& bytes);
// Slot `index` of the table at `table`.
bool ReadSlot(ByteView message, uint32_t table, uint32_t index, uint32_t& slot);

// True when all the record's item data lies inside the message: its blob,
// or its slot table and the blob of every non-zero slot. A record with
// offset 0 has none, and passes.
bool ItemDataInside(ByteView message, const InfoRecord& record);

// True when the record's item data is of the kind its fields classify as,
// so that the storage a decoder makes from it is exactly what a later
// release by those fields frees (given ItemDataInside):
//   None          offset 0: no item data at all
//   Inline        offset 0, or a blob of at most 8 bytes
//   ValueBlock    offset 0, or a blob of at least the item size
//   SingleHandle  offset 0, or any slot table (its one slot may be 0)
//   HandleArray   offset 0, or any slot table
// Offset 0 decodes to a NULL (zero) Item for every kind.
bool ItemDataMatchesKind(ByteView message, const InfoRecord& record);

}  // namespace protocol::extinfo
