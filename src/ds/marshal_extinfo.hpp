// The data source's half of extended image information: the application's
// TW_EXTIMAGEINFO (NumInfos, then NumInfos TW_INFO entries of 16 bytes) to
// a request body and an answer body back onto it. The wire form and the
// classification of item storage are protocol/extinfo_body.hpp's.
#pragma once

#include <cstdint>

#include "protocol/extinfo_body.hpp"
#include "twain/twain.hpp"

namespace ds {

enum class EncodeStatus : uint8_t {
  Encoded,     // the record is filled and the item data appended
  TooLarge,    // the message would pass its capacity: nothing may be sent
  Unreadable,  // a block of the entry cannot be read: nothing may be sent
};

// Fills the record at `record` from `entry` (read only) and appends the
// entry's item data at `message.end`, advancing it. Blocks are only read.
EncodeStatus EncodeInfo(const TW_INFO& entry, uint64_t record, protocol::extinfo::MessageWriter& message);

// Applies an answer body at `dataOffset` of `message` onto the application's
// structure at `pData`, which holds `NumInfos` entries. The whole answer is
// checked and every new block made before anything changes; then each entry
// releases what it held and takes its new fields and item. False, with the
// entries and their items as they were and no block left behind, when the
// count differs from NumInfos, when any record or item data lies outside
// the message or does not match its kind, or when a block cannot be made,
// locked or read.
bool DecodeExtImageInfo(void* pData, protocol::ByteView message, uint32_t dataOffset);

// Releases the item storage of `entry` as its own fields classify it;
// `Item` itself is not changed. A handle array's elements are read from
// `lockedElements`, the array block's content locked by the caller and
// holding `elementCount` handles (NULL and 0 when the array holds none and
// was not locked); it is unlocked here before the array is freed, so the
// release itself cannot fail.
void FreeInfoItem(const TW_INFO& entry, const uint8_t* lockedElements, uint32_t elementCount);

}  // namespace ds
