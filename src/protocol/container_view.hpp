// The capability containers' layout, the one place it is written: reads
// and writes over a container's bytes, each checked against them.
//
//   every container   ItemType u16 at 0
//   TW_ONEVALUE       Item at 2: the item, in a field of at least 4 bytes
//   TW_ARRAY          NumItems u32 at 2, the items from 6
//   TW_ENUMERATION    NumItems u32 at 2, CurrentIndex u32 at 6,
//                     DefaultIndex u32 at 10, the items from 14
//   TW_RANGE          MinValue, MaxValue, StepSize, DefaultValue,
//                     CurrentValue: u32 from 2, 22 bytes in all
//
// An item is as wide as twain::ItemSize says for the handle width the view
// is given (the process's own by default; the wire's is 8). A range's
// values are 4-byte fields whatever the item type, so a range of wider
// items (a frame, a string) has no values to read or write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "protocol/bytes.hpp"
#include "twain/item_sizes.hpp"

namespace protocol::container {

enum class RangeField : uint8_t { Min, Max, Step, Default, Current };

namespace layout {
constexpr uint32_t kItemType = 0;
constexpr uint32_t kOneValueItem = 2;
constexpr uint32_t kOneValueField = 4;  // the least an item takes in a TW_ONEVALUE
constexpr uint32_t kNumItems = 2;
constexpr uint32_t kArrayItems = 6;
constexpr uint32_t kCurrentIndex = 6;
constexpr uint32_t kDefaultIndex = 10;
constexpr uint32_t kEnumerationItems = 14;
constexpr uint32_t kRangeValues = 2;
constexpr uint32_t kRangeSize = 22;

constexpr bool Lists(uint16_t conType) { return conType == TWON_ARRAY || conType == TWON_ENUMERATION; }
// Where the items begin; 0 for a container without items (a range, an
// unknown type).
constexpr uint32_t ItemsAt(uint16_t conType) {
  switch (conType) {
    case TWON_ONEVALUE: return kOneValueItem;
    case TWON_ARRAY: return kArrayItems;
    case TWON_ENUMERATION: return kEnumerationItems;
    default: return 0;
  }
}
constexpr uint32_t RangeAt(RangeField field) { return kRangeValues + 4 * uint32_t(field); }
}  // namespace layout

// The bytes a container of `count` items of `itemBytes` each takes (a
// TW_ONEVALUE holds one, a TW_RANGE none); 0 for a container type that is
// none of the four.
constexpr uint64_t SizeOf(uint16_t conType, uint32_t itemBytes, uint64_t count) {
  switch (conType) {
    case TWON_ONEVALUE: return layout::kOneValueItem + std::max(layout::kOneValueField, itemBytes);
    case TWON_ARRAY: return layout::kArrayItems + count * itemBytes;
    case TWON_ENUMERATION: return layout::kEnumerationItems + count * itemBytes;
    case TWON_RANGE: return layout::kRangeSize;
    default: return 0;
  }
}

// Reading a container of type `conType` held in `bytes`.
class View {
 public:
  View(uint16_t conType, ByteView bytes, uint32_t handleBytes = sizeof(TW_HANDLE))
      : conType_(conType), bytes_(bytes), handleBytes_(handleBytes) {}

  uint16_t ConType() const { return conType_; }
  ByteView Bytes() const { return bytes_; }

  bool ItemType(uint16_t& type) const { return bytes_.ReadU16(layout::kItemType, type); }
  // One item's width; 0 when there is no item type or nobody can measure it.
  uint32_t ItemBytes() const {
    uint16_t type;
    return ItemType(type) ? twain::ItemSize(type, handleBytes_) : 0;
  }
  // 1 for a TW_ONEVALUE, NumItems for a list; false for a range, another
  // type or a header cut short.
  bool Count(uint32_t& count) const {
    if (conType_ == TWON_ONEVALUE) return count = 1, true;
    return layout::Lists(conType_) && bytes_.ReadU32(layout::kNumItems, count);
  }
  bool Indices(uint32_t& current, uint32_t& byDefault) const {
    return conType_ == TWON_ENUMERATION && bytes_.ReadU32(layout::kCurrentIndex, current) &&
           bytes_.ReadU32(layout::kDefaultIndex, byDefault);
  }
  // The bytes the header counts; false when it cannot be measured (an
  // unknown container or item type, a header cut short).
  bool Size(uint64_t& size) const {
    const uint32_t itemBytes = ItemBytes();
    uint32_t count = 0;
    if (itemBytes == 0 || (conType_ != TWON_RANGE && !Count(count))) return false;
    size = SizeOf(conType_, itemBytes, count);
    return size != 0;
  }
  // Measured, and every byte the header counts is there.
  bool Whole() const {
    uint64_t size;
    return Size(size) && bytes_.Has(0, size);
  }
  // Item `index` of a TW_ONEVALUE (0), TW_ARRAY or TW_ENUMERATION, its
  // ItemBytes() bytes; false when there is no such item or its field does
  // not lie inside the bytes.
  bool Item(uint32_t index, ByteView& item) const {
    const uint32_t itemBytes = ItemBytes();
    uint32_t count;
    if (itemBytes == 0 || !Count(count) || index >= count) return false;
    const uint64_t at = layout::ItemsAt(conType_) + uint64_t(index) * itemBytes;
    const uint32_t field = conType_ == TWON_ONEVALUE ? std::max(layout::kOneValueField, itemBytes) : itemBytes;
    if (!bytes_.Has(at, field)) return false;
    item = {bytes_.data + at, itemBytes};
    return true;
  }
  // A TW_ONEVALUE's Item field read whole as a u32: the item's bits, for
  // an item of at most 4 bytes (the bytes past a narrower item included).
  bool OneValueBits(uint32_t& bits) const {
    const uint32_t itemBytes = ItemBytes();
    return conType_ == TWON_ONEVALUE && itemBytes != 0 && itemBytes <= layout::kOneValueField &&
           bytes_.ReadU32(layout::kOneValueItem, bits);
  }
  // A range's field, as its four bytes hold it.
  bool Range(RangeField field, uint32_t& bits) const {
    const uint32_t itemBytes = ItemBytes();
    return conType_ == TWON_RANGE && itemBytes != 0 && itemBytes <= 4 &&
           bytes_.ReadU32(layout::RangeAt(field), bits);
  }

 private:
  uint16_t conType_;
  ByteView bytes_;
  uint32_t handleBytes_;
};

// Writing a container of type `conType` into `capacity` bytes at `out`.
// Begin() writes the header; every other write checks its field against
// the container Begin() laid out, and a refused write writes nothing.
class Writer {
 public:
  Writer(uint16_t conType, uint8_t* out, uint32_t capacity, uint32_t handleBytes = sizeof(TW_HANDLE))
      : conType_(conType), out_(out), capacity_(capacity), handleBytes_(handleBytes) {}

  // ItemType and, for a list, NumItems; false, writing nothing, when the
  // whole container would not fit or cannot be measured. A TW_ONEVALUE's
  // 4-byte least field is zeroed, so an item narrower than it leaves no
  // stale bytes.
  bool Begin(uint16_t itemType, uint32_t count) {
    itemBytes_ = twain::ItemSize(itemType, handleBytes_);
    count_ = conType_ == TWON_ONEVALUE ? 1 : layout::Lists(conType_) ? count : 0;
    const uint64_t size = SizeOf(conType_, itemBytes_, count_);
    if (itemBytes_ == 0 || size == 0 || size > capacity_) return begun_ = false;
    StoreU16(out_ + layout::kItemType, itemType);
    if (layout::Lists(conType_)) StoreU32(out_ + layout::kNumItems, count_);
    if (conType_ == TWON_ONEVALUE) std::memset(out_ + layout::kOneValueItem, 0, layout::kOneValueField);
    size_ = uint32_t(size);
    return begun_ = true;
  }
  uint32_t Size() const { return begun_ ? size_ : 0; }
  uint32_t ItemBytes() const { return itemBytes_; }

  // Item `index` from ItemBytes() bytes at `item`.
  bool SetItem(uint32_t index, const uint8_t* item) {
    if (!begun_ || layout::ItemsAt(conType_) == 0 || index >= count_) return false;
    std::memcpy(out_ + layout::ItemsAt(conType_) + uint64_t(index) * itemBytes_, item, itemBytes_);
    return true;
  }
  // A TW_ONEVALUE's Item field whole, for an item of at most 4 bytes.
  bool SetOneValueBits(uint32_t bits) {
    if (!begun_ || conType_ != TWON_ONEVALUE || itemBytes_ > layout::kOneValueField) return false;
    StoreU32(out_ + layout::kOneValueItem, bits);
    return true;
  }
  bool SetIndices(uint32_t current, uint32_t byDefault) {
    if (!begun_ || conType_ != TWON_ENUMERATION) return false;
    StoreU32(out_ + layout::kCurrentIndex, current);
    StoreU32(out_ + layout::kDefaultIndex, byDefault);
    return true;
  }
  bool SetRange(RangeField field, uint32_t bits) {
    if (!begun_ || conType_ != TWON_RANGE || itemBytes_ > 4) return false;
    StoreU32(out_ + layout::RangeAt(field), bits);
    return true;
  }

 private:
  uint16_t conType_;
  uint8_t* out_;
  uint32_t capacity_;
  uint32_t handleBytes_;
  uint32_t itemBytes_ = 0;
  uint32_t count_ = 0;
  uint32_t size_ = 0;
  bool begun_ = false;
};

}  // namespace protocol::container
