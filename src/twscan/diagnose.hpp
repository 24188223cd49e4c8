// --diagnose: what a bug report needs about this machine's TWAIN set-up.
#pragma once

#include <string>

namespace twscan {

// Prints the report; returns the exit status (0 when a DSM was loaded).
int Diagnose(const std::string& dsmFile);

}  // namespace twscan
