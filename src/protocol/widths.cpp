/*
 * Converts TWAIN structures between their 32-bit and 64-bit layouts, driven by tables that give
 * each field an offset and size per width and a conversion rule. Compile-time checks tie those
 * tables to the structures the compiler lays out. At run time each field is loaded into a 64-bit
 * value, changed by its rule and stored at its place in the target layout. Both entry points
 * finish all checks before the first store, so a refusal returns 0 and leaves the output
 * untouched.
 */
#include "protocol/widths.hpp"

#include <cstddef>
#include <cstring>

#include "protocol/extinfo_body.hpp"
#include "twain/twain.hpp"

namespace protocol::widths {
namespace {

// ---- Every table holds together, and its native column is the compiler's ----------------
constexpr bool AllTile() {
  for (const Layout* layout : kLayouts)
    if (!Tiles(*layout)) return false;
  return true;
}
static_assert(AllTile(), "a layout's fields leave a gap, overlap, or convert the wrong widths");

// A build can compare only the column of its own width with the real structures; the other column
// is compared when the other width is built.
constexpr Width N = kNative;
// The field name serves both as the structure member and, turned into a string, as the key into
// the table, so the two must be spelled alike.
#define ORVALE_NATIVE_FIELD(type, layout, field) \
  static_assert(offsetof(type, field) == OffsetOf(layout, #field, N), #type "." #field)
#define ORVALE_NATIVE_SIZE(type, layout) \
  static_assert(sizeof(type) == layout.size[Index(N)], #type " size")

ORVALE_NATIVE_SIZE(TW_USERINTERFACE, kUserInterface);
ORVALE_NATIVE_FIELD(TW_USERINTERFACE, kUserInterface, ModalUI);
ORVALE_NATIVE_FIELD(TW_USERINTERFACE, kUserInterface, hParent);
ORVALE_NATIVE_SIZE(TW_CAPABILITY, kCapability);
ORVALE_NATIVE_FIELD(TW_CAPABILITY, kCapability, ConType);
ORVALE_NATIVE_FIELD(TW_CAPABILITY, kCapability, hContainer);
ORVALE_NATIVE_SIZE(TW_CUSTOMDSDATA, kCustomDsData);
ORVALE_NATIVE_FIELD(TW_CUSTOMDSDATA, kCustomDsData, hData);
ORVALE_NATIVE_SIZE(TW_MEMORY, kMemory);
ORVALE_NATIVE_FIELD(TW_MEMORY, kMemory, Length);
ORVALE_NATIVE_FIELD(TW_MEMORY, kMemory, TheMem);
ORVALE_NATIVE_SIZE(TW_IMAGEMEMXFER, kImageMemXfer);
ORVALE_NATIVE_FIELD(TW_IMAGEMEMXFER, kImageMemXfer, BytesWritten);
// The table lists the nested TW_MEMORY members flat, as "Memory.TheMem", so the native offset is
// the sum of the two steps.
static_assert(offsetof(TW_IMAGEMEMXFER, Memory) + offsetof(TW_MEMORY, TheMem) ==
              OffsetOf(kImageMemXfer, "Memory.TheMem", N));
ORVALE_NATIVE_SIZE(TW_INFO, kInfo);
ORVALE_NATIVE_FIELD(TW_INFO, kInfo, ReturnCode);
ORVALE_NATIVE_FIELD(TW_INFO, kInfo, Item);
// The records must start right behind the count, because ConvertExtImageInfo finds the first one
// by skipping kExtImageInfoCount bytes.
static_assert(offsetof(TW_EXTIMAGEINFO, Info) == kExtImageInfoCount);
ORVALE_NATIVE_SIZE(TW_ENTRYPOINT, kEntryPoint);
ORVALE_NATIVE_FIELD(TW_ENTRYPOINT, kEntryPoint, DSM_Entry);
ORVALE_NATIVE_FIELD(TW_ENTRYPOINT, kEntryPoint, DSM_MemAllocate);
ORVALE_NATIVE_FIELD(TW_ENTRYPOINT, kEntryPoint, DSM_MemFree);
ORVALE_NATIVE_FIELD(TW_ENTRYPOINT, kEntryPoint, DSM_MemLock);
ORVALE_NATIVE_FIELD(TW_ENTRYPOINT, kEntryPoint, DSM_MemUnlock);
ORVALE_NATIVE_SIZE(TW_CALLBACK, kCallback);
ORVALE_NATIVE_FIELD(TW_CALLBACK, kCallback, RefCon);
ORVALE_NATIVE_FIELD(TW_CALLBACK, kCallback, Message);
ORVALE_NATIVE_SIZE(TW_CALLBACK2, kCallback2);
ORVALE_NATIVE_FIELD(TW_CALLBACK2, kCallback2, RefCon);
ORVALE_NATIVE_FIELD(TW_CALLBACK2, kCallback2, Message);
ORVALE_NATIVE_SIZE(TW_EVENT, kEvent);
ORVALE_NATIVE_FIELD(TW_EVENT, kEvent, TWMessage);
ORVALE_NATIVE_SIZE(TW_HANDLE, kNativeXferHandle);
#undef ORVALE_NATIVE_FIELD
#undef ORVALE_NATIVE_SIZE

// ---- One field ------------------------------------------------------------------------------------
constexpr size_t kMaxFields = 16;

// Fields are little-endian integers of 2, 4 or 8 bytes.
uint64_t Load(const uint8_t* at, unsigned size) {
  // Starting from zero matters: memcpy fills only the low `size` bytes, and the rest must read as
  // zero. A plain pointer read would not do, since packed fields can be unaligned, such as TheMem
  // at offset 34 in the 64-bit TW_IMAGEMEMXFER.
  uint64_t value = 0;
  std::memcpy(&value, at, size);
  return value;
}
// Bytes above `size` are dropped without notice, so any range check has to happen earlier, in
// ConvertField.
void Store(uint8_t* at, unsigned size, uint64_t value) { std::memcpy(at, &value, size); }

// TW_INFO.Item holds the value itself unless the entry succeeded with a
// handle or with more than 4 bytes, which live in a block (on either width).
bool InfoItemIsValue(const uint8_t* record, Width width) {
  const uint16_t itemType = LoadU16(record + OffsetOf(kInfo, "ItemType", width));
  const uint16_t numItems = LoadU16(record + OffsetOf(kInfo, "NumItems", width));
  const uint16_t returnCode = LoadU16(record + OffsetOf(kInfo, "ReturnCode", width));
  if (returnCode != TWRC_SUCCESS) return true;
  return itemType != TWTY_HANDLE && extinfo::ItemSize(itemType, numItems) <= 4;
}

// The value a field takes on `to`, or false when it cannot be converted.
// `record` is the whole source structure, for rules that read other fields.
bool ConvertField(const Layout& layout, const Field& field, Width from, const uint8_t* record,
                  Width to, uint64_t& out) {
  const unsigned f = Index(from), t = Index(to);
  const uint64_t value = Load(record + field.offset[f], field.size[f]);
  Rule rule = field.rule;
  // InfoItem is settled here, per record, as Value or Local, so its own case below is not reached
  // and exists to complete the switch.
  if (rule == Rule::InfoItem) rule = InfoItemIsValue(record, from) ? Rule::Value : Rule::Local;
  switch (rule) {
    case Rule::Copy:
      out = value;
      return true;
    // The field states the size of its own structure. It must match the source layout exactly, and
    // the target receives the size of the target layout instead.
    case Rule::OwnSize:
      out = layout.size[t];
      return value == layout.size[f];
    // The source value does not cross widths: the target gets 0 and the conversion still succeeds,
    // whatever the field held.
    case Rule::Local:
      out = 0;
      return true;
    case Rule::Value:
      out = value;
      // A narrowing that would lose bits is refused: 0xFFFFFFFF passes into a 4-byte field,
      // 0x100000000 does not. Widening fills with zeros.
      return field.size[t] == 8 || value <= UINT32_MAX;
    case Rule::Window:
      // Window handles carry 32 significant bits and are sign-extended on 64-bit Windows, so
      // 0xFFFF0001 widens to 0xFFFFFFFFFFFF0001 and narrowing keeps the low half.
      out = field.size[t] == 8 ? uint64_t(int64_t(int32_t(uint32_t(value)))) : uint32_t(value);
      return true;
    case Rule::InfoItem:
      break;
  }
  return false;
}

// Every field of one record converted into `values`, or false.
bool ConvertValues(const Layout& layout, Width from, const uint8_t* in, Width to,
                   uint64_t (&values)[kMaxFields]) {
  // The loop stops at the first refused field and leaves later values unset, so `values` may be
  // stored only after true.
  for (size_t i = 0; i < layout.fields.size(); ++i)
    if (!ConvertField(layout, layout.fields[i], from, in, to, values[i])) return false;
  return true;
}

void StoreValues(const Layout& layout, Width to, const uint64_t (&values)[kMaxFields],
                 uint8_t* out) {
  // Fields of a layout that passes the tiling check leave no gaps, so these stores write every
  // byte of the target structure.
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    const Field& field = layout.fields[i];
    Store(out + field.offset[Index(to)], field.size[Index(to)], values[i]);
  }
}

constexpr bool FieldsFit() {
  for (const Layout* layout : kLayouts)
    if (layout->fields.size() > kMaxFields) return false;
  return true;
}
// This is what bounds the writes into `values`, so a layout handed to Convert must be listed in
// kLayouts.
static_assert(FieldsFit());

}  // namespace

uint32_t Convert(const Layout& layout, Width from, ByteView in, Width to, uint8_t* out,
                 uint32_t capacity) {
  const uint32_t outSize = layout.size[Index(to)];
  // Input longer than the structure is accepted and its extra bytes are ignored.
  if (!in.Has(0, layout.size[Index(from)]) || capacity < outSize) return 0;
  uint64_t values[kMaxFields];
  // The whole structure is held in `values` before any store.
  if (!ConvertValues(layout, from, in.data, to, values)) return 0;
  StoreValues(layout, to, values, out);
  return outSize;
}

// Every record is checked before the first is written.
uint32_t ConvertExtImageInfo(Width from, ByteView in, Width to, uint8_t* out, uint32_t capacity) {
  uint32_t count;
  if (!in.ReadU32(0, count)) return 0;
  const uint64_t outSize = ExtImageInfoSize(to, count);
  // `count` comes from the input, so both sizes are tested before any record is touched. The
  // capacity test also makes the final cast of `outSize` lossless.
  if (!in.Has(0, ExtImageInfoSize(from, count)) || outSize > capacity) return 0;
  const uint8_t* records = in.data + kExtImageInfoCount;
  const uint32_t inStride = kInfo.size[Index(from)], outStride = kInfo.size[Index(to)];
  uint64_t values[kMaxFields];
  // This pass only looks for refusals; its values are overwritten record by record, as the array
  // holds a single record.
  for (uint32_t i = 0; i < count; ++i)
    if (!ConvertValues(kInfo, from, records + uint64_t(i) * inStride, to, values)) return 0;
  StoreU32(out, count);
  for (uint32_t i = 0; i < count; ++i) {
    // The result can be ignored because the same input converted in the first pass. `out` must not
    // overlap `in`: with a larger output stride, storing one record would overwrite the source of
    // the next before it is read.
    ConvertValues(kInfo, from, records + uint64_t(i) * inStride, to, values);
    StoreValues(kInfo, to, values, out + kExtImageInfoCount + uint64_t(i) * outStride);
  }
  return uint32_t(outSize);
}

}  // namespace protocol::widths
