/*
 * Turns TWAIN numbers into text through twain::Name, falling back to a prefixed hexadecimal number
 * when it has no name.
 */
#include "twapp/names.hpp"

#include <cstdio>

#include "twain/names.hpp"

namespace twapp {
namespace {

std::string NameOr(twain::Kind kind, uint16_t value, const char* unknownPrefix) {
  if (const char* name = twain::Name(kind, value)) return name;
  char text[32];
  // Padded to four digits: an unnamed container type 0x1F gives "TWON 0x001F", 11 characters, well
  // within the buffer.
  std::snprintf(text, sizeof text, "%s0x%04X", unknownPrefix, value);
  return text;
}

}  // namespace

std::string ReturnCodeName(uint16_t rc) { return NameOr(twain::Kind::ReturnCode, rc, "TWRC "); }
std::string ConditionCodeName(uint16_t cc) { return NameOr(twain::Kind::Condition, cc, "TWCC "); }
std::string CapabilityName(uint16_t cap) { return NameOr(twain::Kind::Capability, cap, ""); }
std::string ContainerName(uint16_t conType) { return NameOr(twain::Kind::Container, conType, "TWON "); }

}  // namespace twapp
