// A system error code in the system's own words (Windows only).
#pragma once

#include <cstdint>
#include <string>

namespace twscan {

// "There is not enough space on the disk (Windows error 112)"; the number
// alone when the system has no words for it.
std::string SystemWords(uint32_t code);

}  // namespace twscan
