#include "twscan/containers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "twain/item_sizes.hpp"
#include "twain/names.hpp"
#include "twain/twain.hpp"

namespace twscan {
namespace {

uint16_t U16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t U32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

// Bytes one item of the type takes in a list; 0 for types we do not read:
// the long strings, UTF-16 text and handles are not shown.
size_t ItemSize(uint16_t type) { return type <= TWTY_STR255 ? twain::NativeItemSize(type) : 0; }

std::string Fix32(const uint8_t* p) {
  const int16_t whole = static_cast<int16_t>(U16(p));
  const double value = whole + U16(p + 2) / 65536.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// One item of capability `cap`; p has at least ItemSize(type) bytes.
std::string Item(uint16_t cap, uint16_t type, const uint8_t* p) {
  if (type == TWTY_UINT16 && cap == CAP_SUPPORTEDCAPS) {  // its items are capabilities
    if (const char* name = twain::Name(twain::Kind::Capability, U16(p))) return name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", U16(p));
    return text;
  }
  if (type == TWTY_UINT16)
    if (const char* name = twain::CapabilityValueName(cap, U16(p))) return name;
  switch (type) {
    case TWTY_INT8: return std::to_string(static_cast<int8_t>(p[0]));
    case TWTY_UINT8: return std::to_string(p[0]);
    case TWTY_INT16: return std::to_string(static_cast<int16_t>(U16(p)));
    case TWTY_UINT16: return std::to_string(U16(p));
    case TWTY_BOOL: return U16(p) ? "TRUE" : "FALSE";
    case TWTY_INT32: return std::to_string(static_cast<int32_t>(U32(p)));
    case TWTY_UINT32: return std::to_string(U32(p));
    case TWTY_FIX32: return Fix32(p);
    case TWTY_FRAME:
      return "(" + Fix32(p) + ", " + Fix32(p + 4) + ")-(" + Fix32(p + 8) + ", " + Fix32(p + 12) + ")";
    default: {
      const size_t size = ItemSize(type);
      size_t length = 0;
      while (length < size && p[length] != '\0') ++length;
      return "\"" + std::string(reinterpret_cast<const char*>(p), length) + "\"";
    }
  }
}

std::string Trim(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

bool Fail(std::string& error, const std::string& why) {
  error = why;
  return false;
}

// A list of count items at offset; false when it runs past the block.
bool List(uint16_t cap, uint16_t type, const uint8_t* block, size_t size, size_t offset, uint32_t count,
          std::string& out, std::string& error) {
  const size_t itemSize = ItemSize(type);
  if (offset > size || count > (size - offset) / itemSize)
    return Fail(error, "the container lists more items than its block holds");
  for (uint32_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += Item(cap, type, block + offset + i * itemSize);
  }
  return true;
}

}  // namespace

bool DescribeContainer(uint16_t cap, uint16_t conType, const uint8_t* block, size_t size,
                       ContainerText& text, std::string& error) {
  text = {};
  if (size < 2) return Fail(error, "the container block is empty");
  const uint16_t type = U16(block);
  const size_t itemSize = ItemSize(type);
  if (itemSize == 0) return Fail(error, "items of type " + std::to_string(type) + " are not shown");
  switch (conType) {
    case TWON_ONEVALUE:
      if (size < 2 + itemSize) return Fail(error, "the value runs past its block");
      text.current = Item(cap, type, block + 2);
      return true;
    case TWON_ARRAY: {
      if (size < 6) return Fail(error, "the array header runs past its block");
      return List(cap, type, block, size, 6, U32(block + 2), text.current, error);
    }
    case TWON_ENUMERATION: {
      if (size < 14) return Fail(error, "the enumeration header runs past its block");
      const uint32_t count = U32(block + 2);
      const uint32_t current = U32(block + 6), byDefault = U32(block + 10);
      if (!List(cap, type, block, size, 14, count, text.choices, error)) return false;
      if (current >= count || byDefault >= count)
        return Fail(error, "the current or default index is outside the list");
      text.current = Item(cap, type, block + 14 + current * itemSize);
      text.defaultValue = Item(cap, type, block + 14 + byDefault * itemSize);
      return true;
    }
    case TWON_RANGE: {
      if (size < 22 || itemSize > 4) return Fail(error, "the range runs past its block");
      // Range values sit in 32-bit fields whatever the item type.
      text.current = Item(cap, type, block + 18);
      text.defaultValue = Item(cap, type, block + 14);
      text.choices = Item(cap, type, block + 2) + ".." + Item(cap, type, block + 6) + " step " +
                     Item(cap, type, block + 10);
      return true;
    }
    default:
      return Fail(error, "unknown container type " + std::to_string(conType));
  }
}

bool ItemFromText(uint16_t cap, uint16_t type, const std::string& text, uint32_t& bits,
                  std::string& error) {
  uint16_t named = 0;
  if (type == TWTY_UINT16 && twain::CapabilityValueByName(cap, text, named)) return bits = named, true;
  if (type == TWTY_BOOL) {
    if (strcasecmp(text.c_str(), "true") == 0 || text == "1") return bits = 1, true;
    if (strcasecmp(text.c_str(), "false") == 0 || text == "0") return bits = 0, true;
    return Fail(error, "takes TRUE or FALSE, not '" + text + "'");
  }
  char* end = nullptr;
  errno = 0;
  const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  if (errno != 0 || std::isnan(value) || *end != '\0') {
    const std::string names = type == TWTY_UINT16 ? twain::CapabilityValueNames(cap) : std::string();
    return Fail(error, names.empty() ? "takes a number, not '" + text + "'"
                                     : "takes one of " + names + " (or its number), not '" + text + "'");
  }
  double min = 0, max = 0;
  switch (type) {
    case TWTY_INT8: min = -128, max = 127; break;
    case TWTY_UINT8: max = 255; break;
    case TWTY_INT16: min = -32768, max = 32767; break;
    case TWTY_UINT16: max = 65535; break;
    case TWTY_INT32: min = -2147483648.0, max = 2147483647.0; break;
    case TWTY_UINT32: max = 4294967295.0; break;
    case TWTY_FIX32: min = -32768, max = 32767.99998; break;
    default: return Fail(error, "has items of type " + std::to_string(type) + ", which twscan does not set");
  }
  if (value < min || value > max) return Fail(error, "takes a value from " + Trim(min) + " to " + Trim(max));
  if (type == TWTY_FIX32) {
    const int32_t n = static_cast<int32_t>(std::lround(value * 65536.0));
    bits = uint32_t(uint16_t(n >> 16)) | uint32_t(uint16_t(n & 0xFFFF)) << 16;  // Whole low, Frac high
    return true;
  }
  if (value != std::floor(value)) return Fail(error, "takes a whole number, not '" + text + "'");
  const int64_t whole = static_cast<int64_t>(value);
  bits = type == TWTY_INT8 || type == TWTY_INT16 ? uint32_t(uint16_t(int16_t(whole))) : uint32_t(whole);
  return true;
}

}  // namespace twscan
