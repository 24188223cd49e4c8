// Names of TWAIN codes, one table per kind of code, for traces and for
// messages a user reads.
#pragma once

#include <cstdint>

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

}  // namespace twain
