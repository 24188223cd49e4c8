/*
 * Turns a user's text into item bits in stages, the first that fits ending the work: a value's
 * name, a boolean word, then a number read as a double and held against the type's range. A double
 * holds each integer of up to 32 bits exactly, so one path serves all the numeric types. On
 * failure `bits` is left as it was and `error` says what would be accepted.
 */
#include "twscan/containers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "twain/fix32.hpp"
#include "twain/names.hpp"
#include "twain/twain.hpp"

namespace twscan {
namespace {

std::string Trim(double value) {
  char text[32];
  // Ten significant digits print the longest limits in full: 4294967295 and 32767.99998.
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

bool Fail(std::string& error, const std::string& why) {
  error = why;
  return false;
}

}  // namespace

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
  // Empty text becomes NAN so that the test below stops at isnan, before it reads through `end`,
  // which is still null.
  const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  // errno catches numbers out of double's range, and `*end` catches trailing text, as in "300dpi".
  if (errno != 0 || std::isnan(value) || *end != '\0') {
    const std::string names = type == TWTY_UINT16 ? twain::CapabilityValueNames(cap) : std::string();
    return Fail(error, names.empty() ? "takes a number, not '" + text + "'"
                                     : "takes one of " + names + " (or its number), not '" + text + "'");
  }
  // The unsigned types leave min at 0, which is what refuses "-1" for them.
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
  // Fractions are valid here, so this type leaves before the whole-number test.
  if (type == TWTY_FIX32) return bits = twain::fix32::Bits(value), true;
  if (value != std::floor(value)) return Fail(error, "takes a whole number, not '" + text + "'");
  const int64_t whole = static_cast<int64_t>(value);
  // Signed values are widened to 16 bits only, with the upper half zero: -1 gives 0x0000FFFF as
  // TWTY_INT8 or TWTY_INT16, but 0xFFFFFFFF as TWTY_INT32.
  bits = type == TWTY_INT8 || type == TWTY_INT16 ? uint32_t(uint16_t(int16_t(whole))) : uint32_t(whole);
  return true;
}

}  // namespace twscan
