/*
 * Local time through localtime_s, which here takes the result first.
 */
#include "companion/trace/clock.hpp"

namespace companion {

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
  localtime_s(&local, &seconds);
  return local;
}

}  // namespace companion
