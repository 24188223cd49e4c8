#include "protocol/container_codec.hpp"

#include <algorithm>
#include <cstring>

#include "protocol/container_view.hpp"

namespace protocol::container {

namespace {

bool ValidWidth(uint32_t handleBytes) { return handleBytes == 4 || handleBytes == 8; }

// Where a container's items lie, as its header says. `listed` false: the
// container is not one whose layout can differ, and travels whole.
struct Layout {
  bool listed = false;
  uint32_t items = 0;     // offset of the first item
  uint64_t count = 0;
};

bool Measure(uint16_t conType, ByteView c, uint32_t handleBytes, Layout& out, uint64_t& size) {
  out = {};
  size = c.size;
  if (c.size == 0) return true;  // no container at all
  const View view(conType, c, handleBytes);
  uint16_t itemType;
  if (!view.ItemType(itemType)) return false;
  uint64_t measured;
  if (!view.Size(measured)) {
    // An item type or container type nobody can measure travels as it
    // stands; a list whose count is cut short does not hold together.
    uint32_t count;
    return view.ItemBytes() == 0 || !layout::Lists(conType) || view.Count(count);
  }
  size = measured;
  uint32_t count = 0;
  out.listed = itemType == TWTY_HANDLE && view.Count(count);
  out.items = layout::ItemsAt(conType);
  out.count = count;
  return c.Has(0, size);
}

// An array of 3 handles measures 6 + 3 * 8 = 30 bytes on the wire and 6 + 3 * 4 = 18 with 4-byte
// handles.
uint64_t SizeWith(const Layout& layout, uint64_t measured, uint32_t toHandleBytes) {
  if (!layout.listed) return measured;
  return layout.items + layout.count * toHandleBytes;
}

uint64_t HandleAt(const uint8_t* items, uint32_t handleBytes, uint64_t index) {
  // Starting from zero gives a 4-byte handle its zero extension, as memcpy fills only the low
  // bytes.
  uint64_t value = 0;
  std::memcpy(&value, items + index * handleBytes, handleBytes);
  return value;
}

}  // namespace

bool ConvertedSize(uint16_t conType, ByteView container, uint32_t fromHandleBytes,
                   uint32_t toHandleBytes, uint32_t& size) {
  if (!ValidWidth(fromHandleBytes) || !ValidWidth(toHandleBytes)) return false;
  Layout layout;
  uint64_t measured;
  if (!Measure(conType, container, fromHandleBytes, layout, measured)) return false;
  const uint64_t converted = SizeWith(layout, measured, toHandleBytes);
  if (converted > UINT32_MAX) return false;
  const uint8_t* items = container.data + layout.items;
  // Runs only when narrowing, from 8 bytes to 4, so the shift is 32 and never the full 64, which
  // would be undefined. Any bit left above it means the handle would be cut.
  for (uint64_t i = 0; layout.listed && toHandleBytes < fromHandleBytes && i < layout.count; ++i)
    if (HandleAt(items, fromHandleBytes, i) >> (8 * toHandleBytes) != 0) return false;
  size = uint32_t(converted);
  return true;
}

// Everything is checked by ConvertedSize before the first byte is written,
// so a refusal writes nothing.
bool Convert(uint16_t conType, ByteView container, uint32_t fromHandleBytes,
             uint32_t toHandleBytes, uint8_t* out, uint32_t capacity, uint32_t& written) {
  uint32_t size;
  if (!ConvertedSize(conType, container, fromHandleBytes, toHandleBytes, size) || size > capacity)
    return false;
  Layout layout;
  uint64_t measured;
  // The result can be ignored: ConvertedSize has already measured the same input successfully.
  Measure(conType, container, fromHandleBytes, layout, measured);
  if (!layout.listed) {
    if (size != 0) std::memcpy(out, container.data, size);
    written = size;
    return true;
  }
  const uint8_t* items = container.data + layout.items;
  // The header goes over unchanged, since the item count and the fields before the items do not
  // depend on the width.
  std::memcpy(out, container.data, layout.items);
  for (uint64_t i = 0; i < layout.count; ++i) {
    const uint64_t value = HandleAt(items, fromHandleBytes, i);
    std::memcpy(out + layout.items + i * toHandleBytes, &value, toHandleBytes);
  }
  written = size;
  return true;
}

}  // namespace protocol::container
