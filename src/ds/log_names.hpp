// What other programs read of the data source's log: where it lies in the
// profile, and the words that mark a refused start.
#pragma once

#include "version/file_names.h"

namespace ds {

inline constexpr char16_t kLogFileName[] = u"\\" ORVALE_NAME_LOG;
// Begins the reason in "data source: companion not started: STEP failed
// (system error N)".
inline constexpr char kRefusalMarker[] = "companion not started";

}  // namespace ds
