/*
 * Writes timestamped lines from several threads to one stream; without a stream each call returns
 * at once.
 */
#include "companion/trace/trace.hpp"

#include <chrono>
#include <cstdarg>
#include <ctime>

#include "companion/trace/clock.hpp"

namespace companion {

void Trace::Line(const char* format, ...) {
  if (!out_) return;
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // Milliseconds within the second: a count ending in 4567 gives 567.
  const int millis = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  const std::tm local = LocalTime(seconds);
  // Held from the time prefix to the flush, so that two threads' lines cannot mix.
  std::lock_guard<std::mutex> hold(lock_);
  std::fprintf(out_, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec, millis);
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
  std::fputs("\n", out_);
  std::fflush(out_);
}

}  // namespace companion
