// Reading a capability container (the bytes of its global block) into
// words for --all-options. Every count is checked against the block size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace twscan {

struct ContainerText {
  std::string current;       // the current value
  std::string defaultValue;  // of an enumeration or range; empty otherwise
  std::string choices;       // the values or range allowed; empty for a ONEVALUE
};

// The values of enumerated capabilities (ICAP_PIXELTYPE, ICAP_XFERMECH,
// ...) by name; others as numbers. False when the block is shorter than the
// container says, or of a type we do not read; error then says which.
bool DescribeContainer(uint16_t cap, uint16_t conType, const uint8_t* block, size_t size,
                       ContainerText& text, std::string& error);

// The bits of a ONEVALUE's Item for `text` as a value of capability `cap`
// whose items are of `type`: a value's name for enumerated capabilities
// ("gray"), TRUE or FALSE (or 1, 0) for booleans, else a number in the
// type's range. False with error saying why.
bool ItemFromText(uint16_t cap, uint16_t type, const std::string& text, uint32_t& bits,
                  std::string& error);

}  // namespace twscan
