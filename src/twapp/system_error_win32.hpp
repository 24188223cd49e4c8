// A Windows error in the system's words, for every program of the project
// that reports one: twscan, the companion's driver host and identify mode,
// the setup tool and this core's own errors.
#pragma once

#include <cstdint>
#include <string>

namespace twapp {

// "Access is denied (Windows error 5)"; the number alone when the system
// has no words for it.
std::string SystemErrorText(uint32_t error);

}  // namespace twapp
