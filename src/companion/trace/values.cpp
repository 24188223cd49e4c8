#include "companion/trace/values.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "twain/item_sizes.hpp"
#include "twain/names.hpp"

namespace companion {

namespace {


using twain::NativeItemSize;

double FixValue(uint32_t bits) { return int16_t(bits & 0xFFFF) + (bits >> 16) / 65536.0; }

void FormatItem(TW_UINT16 cap, TW_UINT16 type, const uint8_t* item, char* out, size_t capacity) {
  uint32_t bits = 0;
  std::memcpy(&bits, item, std::min<uint32_t>(4, NativeItemSize(type)));
  switch (type) {
    case TWTY_INT8: std::snprintf(out, capacity, "%d", int(int8_t(bits))); return;
    case TWTY_INT16: std::snprintf(out, capacity, "%d", int(int16_t(bits))); return;
    case TWTY_INT32: std::snprintf(out, capacity, "%d", int(int32_t(bits))); return;
    case TWTY_BOOL: std::snprintf(out, capacity, "%s", bits & 0xFFFF ? "TRUE" : "FALSE"); return;
    case TWTY_FIX32: std::snprintf(out, capacity, "%g", FixValue(bits)); return;
    case TWTY_FRAME: {
      TW_FRAME frame;
      std::memcpy(&frame, item, sizeof frame);
      FormatFrame(frame, out, capacity);
      return;
    }
    case TWTY_STR32: case TWTY_STR64: case TWTY_STR128: case TWTY_STR255:
      std::snprintf(out, capacity, "\"%.*s\"", int(strnlen(reinterpret_cast<const char*>(item), NativeItemSize(type))),
                    reinterpret_cast<const char*>(item));
      return;
    default: break;
  }
  const char* name = type == TWTY_UINT16 ? twain::CapabilityValueName(cap, uint16_t(bits)) : nullptr;
  name ? std::snprintf(out, capacity, "%s", name) : std::snprintf(out, capacity, "%u", unsigned(bits));
}

}  // namespace

void FormatFrame(const TW_FRAME& f, char* out, size_t capacity) {
  auto v = [](TW_FIX32 x) { return x.Whole + x.Frac / 65536.0; };
  std::snprintf(out, capacity, "%g,%g,%g,%g", v(f.Left), v(f.Top), v(f.Right), v(f.Bottom));
}

void DescribeContainer(TW_UINT16 cap, TW_UINT16 conType, protocol::ByteView c, char* out,
                       size_t capacity) {
  uint16_t type;
  if (!c.ReadU16(0, type)) {
    std::snprintf(out, capacity, "(no container)");
    return;
  }
  const uint32_t size = NativeItemSize(type);
  char item[80];
  uint32_t count = 0, current = 0;
  switch (conType) {
    case TWON_ONEVALUE:
      if (!c.Has(2, std::max<uint32_t>(size, 4))) break;
      FormatItem(cap, type, c.data + 2, out, capacity);
      return;
    case TWON_RANGE: {
      // A range's values are four-byte fields: a wider item type (a frame,
      // a string) is no range value, and reading one would pass the end.
      uint32_t lo, hi, now;
      if (size > 4 || !c.ReadU32(2, lo) || !c.ReadU32(6, hi) || !c.ReadU32(18, now)) break;
      char a[24], b[24];
      FormatItem(cap, type, c.data + 18, item, sizeof item);
      FormatItem(cap, type, c.data + 2, a, sizeof a);
      FormatItem(cap, type, c.data + 6, b, sizeof b);
      std::snprintf(out, capacity, "%s in [%s..%s]", item, a, b);
      return;
    }
    case TWON_ENUMERATION:
      if (!c.ReadU32(2, count) || !c.ReadU32(6, current) || current >= count ||
          !c.Has(14 + uint64_t(current) * size, size))
        break;
      FormatItem(cap, type, c.data + 14 + current * size, item, sizeof item);
      std::snprintf(out, capacity, "%s (%u items)", item, unsigned(count));
      return;
    case TWON_ARRAY:
      if (!c.ReadU32(2, count)) break;
      std::snprintf(out, capacity, "%u items", unsigned(count));
      return;
    default:
      break;
  }
  std::snprintf(out, capacity, "(container %u, %u bytes)", unsigned(conType), unsigned(c.size));
}

}  // namespace companion
