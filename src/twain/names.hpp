// Names of TWAIN codes, one table per kind of code, for traces and for
// messages a user reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twain {

enum class Kind : uint8_t {
  Dg, Dat, Msg, ReturnCode, Condition, Capability, Container, PixelType, Count
};

// The identifier, e.g. "TWRC_FAILURE"; NULL for a code the table does not hold.
const char* Name(Kind kind, uint32_t code);
// The identifier without its family prefix, e.g. "FAILURE"; NULL likewise.
const char* ShortName(Kind kind, uint32_t code);
// The short name of an enumerated capability value, e.g. ICAP_XFERMECH 2
// "MEMORY"; NULL for a value whose number is name enough.
const char* CapabilityValueName(uint16_t cap, uint16_t value);

// Names as TWAIN's users compare them: product names, capability names and
// file names, letters without regard to case and the rest exactly.
bool SameText(std::string_view a, std::string_view b);

// The reverse lookups, in any case: a capability by its identifier
// ("ICAP_GAMMA"), a value by its short name ("GRAY", "USLETTER").
bool CapabilityByName(std::string_view name, uint16_t& cap);
bool CapabilityValueByName(uint16_t cap, std::string_view shortName, uint16_t& value);
// The short names of a capability's values, "BW, GRAY, RGB, ..."; empty
// for a capability whose values have none.
std::string CapabilityValueNames(uint16_t cap);

}  // namespace twain
