// A failed call in words, for messages a user reads.
#pragma once

#include <string>

#include "twain/twain.hpp"

namespace twapp {

// "what failed: TWRC_FAILURE, TWCC_PAPERJAM"; without a condition (the
// DAT_STATUS call itself failed) only the return code.
std::string StatusText(const std::string& what, TW_UINT16 rc, const TW_STATUS* condition);

}  // namespace twapp
