/*
 * Local time through localtime_r, which shares no static buffer between threads.
 */
#include "companion/trace/clock.hpp"

namespace companion {

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace companion
