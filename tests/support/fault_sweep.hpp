// The fault sweep over the platform stand-in: fail its fallible call
// number n, for n = 1, 2, ... until a run injects no fault.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/platform_native.hpp"

namespace native {

// Calls `run(n)` for n = 1, 2, ...: each run sets up what it needs, calls
// FailCall(n) just before the operation under test and checks what the
// fault left (FaultInjected() tells a faulted run from the clean one). Ends
// after the first run that injects no fault; a failure of the test when
// none has come after `limit` runs. Returns the number of runs made.
template <typename Run>
uint64_t SweepFaults(Run&& run, uint64_t limit = 64) {
  for (uint64_t n = 1; n <= limit; ++n) {
    SCOPED_TRACE("fault at fallible call " + std::to_string(n));
    run(n);
    if (!FaultInjected()) return n;
  }
  ADD_FAILURE() << "the sweep never ran clean in " << limit << " runs";
  return limit;
}

}  // namespace native
