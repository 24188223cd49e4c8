// The value a user names for a capability, as a container's item: --cap
// NAME=VALUE. Containers in words are protocol/container_words.hpp's.
#pragma once

#include <cstdint>
#include <string>

namespace twscan {

// The bits of a ONEVALUE's Item for `text` as a value of capability `cap`
// whose items are of `type`: a value's name for enumerated capabilities
// ("gray"), TRUE or FALSE (or 1, 0) for booleans, else a number in the
// type's range. False with error saying why.
bool ItemFromText(uint16_t cap, uint16_t type, const std::string& text, uint32_t& bits,
                  std::string& error);

}  // namespace twscan
