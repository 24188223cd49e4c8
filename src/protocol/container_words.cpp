#include "protocol/container_words.hpp"

#include <cstdio>
#include <cstdlib>

#include "protocol/container_view.hpp"
#include "twain/names.hpp"

namespace protocol {
namespace {

using twain::CapabilityValueName;
using twain::Kind;
using twain::Name;

using protocol::ByteView;
using protocol::LoadU16;
using protocol::LoadU32;
namespace container = protocol::container;

// Types whose items are shown: every one up to TWTY_STR255.
bool Shown(uint16_t type) { return type <= TWTY_STR255; }

std::string Fix32At(const uint8_t* p) { return Fix32Words(fix32::FromBits(LoadU32(p))); }

// One item of capability `cap`; `item` holds the type's bytes (a range's
// field: four bytes, the item in its low ones).
std::string Item(uint16_t cap, uint16_t type, ByteView item) {
  const uint8_t* p = item.data;
  if (type == TWTY_UINT16 && cap == CAP_SUPPORTEDCAPS) {  // its items are capabilities
    if (const char* name = Name(Kind::Capability, LoadU16(p))) return name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", LoadU16(p));
    return text;
  }
  if (type == TWTY_UINT16)
    if (const char* name = CapabilityValueName(cap, LoadU16(p))) return name;
  switch (type) {
    case TWTY_INT8: return std::to_string(static_cast<int8_t>(p[0]));
    case TWTY_UINT8: return std::to_string(p[0]);
    case TWTY_INT16: return std::to_string(static_cast<int16_t>(LoadU16(p)));
    case TWTY_UINT16: return std::to_string(LoadU16(p));
    case TWTY_BOOL: return LoadU16(p) ? "TRUE" : "FALSE";
    case TWTY_INT32: return std::to_string(static_cast<int32_t>(LoadU32(p)));
    case TWTY_UINT32: return std::to_string(LoadU32(p));
    case TWTY_FIX32: return Fix32At(p);
    case TWTY_FRAME:
      return "(" + Fix32At(p) + ", " + Fix32At(p + 4) + ")-(" + Fix32At(p + 8) + ", " + Fix32At(p + 12) + ")";
    default: {  // the strings
      size_t length = 0;
      while (length < item.size && p[length] != '\0') ++length;
      return "\"" + std::string(reinterpret_cast<const char*>(p), length) + "\"";
    }
  }
}

bool Fail(std::string& error, const std::string& why) {
  error = why;
  return false;
}

// Items [0, count) joined by ", "; the view has checked they are there.
std::string List(uint16_t cap, uint16_t type, const container::View& view, uint32_t count) {
  std::string out;
  ByteView item;
  for (uint32_t i = 0; i < count && view.Item(i, item); ++i) {
    if (i) out += ", ";
    out += Item(cap, type, item);
  }
  return out;
}

std::string RangeItem(uint16_t cap, uint16_t type, const container::View& view, container::RangeField field) {
  uint8_t bytes[4];
  uint32_t bits = 0;
  view.Range(field, bits);
  protocol::StoreU32(bytes, bits);
  return Item(cap, type, {bytes, sizeof bytes});
}

}  // namespace

std::string Fix32Words(fix32::Scaled value) {
  // Five decimals always read back as the same value (their error is under
  // half of 1/65536); fewer do for most values a source offers. 32768,
  // beyond the range, would read back as the largest value.
  char text[32];
  for (int decimals = 0; decimals <= 5; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, fix32::ToDouble(value));
    const double back = std::strtod(text, nullptr);
    if (back < 32768.0 && fix32::FromDouble(back) == value) break;
  }
  return text;
}

std::string FrameWords(const TW_FRAME& f) {
  return "(" + Fix32Words(fix32::FromFix(f.Left)) + ", " + Fix32Words(fix32::FromFix(f.Top)) + ")-(" +
         Fix32Words(fix32::FromFix(f.Right)) + ", " + Fix32Words(fix32::FromFix(f.Bottom)) + ")";
}

bool DescribeContainer(uint16_t cap, uint16_t conType, ByteView bytes, ContainerText& text, std::string& error) {
  text = {};
  const container::View view(conType, bytes);
  uint16_t type;
  if (!view.ItemType(type)) return Fail(error, "the container block is empty");
  if (!Shown(type) || view.ItemBytes() == 0)
    return Fail(error, "items of type " + std::to_string(type) + " are not shown");
  uint32_t count, current, byDefault;
  ByteView item;
  switch (conType) {
    case TWON_ONEVALUE:
      if (!view.Item(0, item)) return Fail(error, "the value runs past its block");
      text.current = Item(cap, type, item);
      return true;
    case TWON_ARRAY:
      if (!view.Count(count)) return Fail(error, "the array header runs past its block");
      if (!view.Whole()) return Fail(error, "the container lists more items than its block holds");
      text.current = List(cap, type, view, count);
      return true;
    case TWON_ENUMERATION:
      if (!view.Count(count) || !view.Indices(current, byDefault))
        return Fail(error, "the enumeration header runs past its block");
      if (!view.Whole()) return Fail(error, "the container lists more items than its block holds");
      if (current >= count || byDefault >= count)
        return Fail(error, "the current or default index is outside the list");
      text.choices = List(cap, type, view, count);
      view.Item(current, item);
      text.current = Item(cap, type, item);
      view.Item(byDefault, item);
      text.defaultValue = Item(cap, type, item);
      return true;
    case TWON_RANGE: {
      using container::RangeField;
      uint32_t bits;
      if (!view.Range(RangeField::Current, bits)) return Fail(error, "the range runs past its block");
      text.current = RangeItem(cap, type, view, RangeField::Current);
      text.defaultValue = RangeItem(cap, type, view, RangeField::Default);
      text.choices = RangeItem(cap, type, view, RangeField::Min) + ".." + RangeItem(cap, type, view, RangeField::Max) +
                     " step " + RangeItem(cap, type, view, RangeField::Step);
      return true;
    }
    default:
      return Fail(error, "unknown container type " + std::to_string(conType));
  }
}

std::string ContainerLine(const ContainerText& text) {
  std::string line = text.current;
  if (!text.choices.empty()) line += "  [" + text.choices + "]";
  if (!text.defaultValue.empty()) line += "  default " + text.defaultValue;
  return line;
}

}  // namespace protocol
