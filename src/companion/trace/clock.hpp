// The trace's two clocks: the steady one that times operations and images,
// and the local wall-clock time each line starts with.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace companion {

inline uint64_t NowMicros() {
  using namespace std::chrono;
  return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// `seconds` in the local time zone (clock_win32.cpp, clock_native.cpp).
std::tm LocalTime(std::time_t seconds);

}  // namespace companion
