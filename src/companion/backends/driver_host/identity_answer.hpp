// The answer of a companion started in its --identify mode
// (process/identify_win32.hpp), read apart from the system so that it is
// tested natively: the driver host's identity query (identity_query_win32.hpp)
// and the setup tool both take a driver's identity from it.
#pragma once

#include <optional>
#include <string>

#include "twain/twain.hpp"

namespace companion {

// The identity, or why not.
struct IdentityAnswer {
  std::optional<TW_IDENTITY> identity;
  std::string error;  // set when there is no identity
};
// `output` is the child's standard output, `exitCode` its status.
IdentityAnswer ParseIdentityAnswer(const std::string& output, unsigned long exitCode);

}  // namespace companion
