// The companion's first log line after the data source's banner: who
// loaded the bridge and which build of each piece runs, so that a log in a
// bug report says what it came from.
#pragma once

#include "companion/trace/trace.hpp"

namespace companion {

// "companion started 2026-12-24 for twscan.exe (process 1234): companion
// 0.1.0 (64-bit), data source Orvale64.ds 0.1.0.0 (64-bit), backend ...,
// relay thread 268".
void TraceStart(Trace& trace, const char* backend, unsigned relayThread);

}  // namespace companion
