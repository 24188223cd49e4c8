/*
 * Formats one timed line in a fixed stack buffer and appends it to the log in a single write; a
 * formatting failure writes nothing.
 */
#include "ds/log_line.hpp"

#include <cstdio>

namespace ds {

void WriteLogLine(platform::Handle log, const char* text) {
  const platform::TimeOfDay now = platform::LocalTime();
  char line[256];
  const int length = std::snprintf(line, sizeof line, "%02u:%02u:%02u.%03u %s\r\n", now.hour,
                                   now.minute, now.second, now.milliseconds, text);
  if (length <= 0) return;
  // snprintf returns the length before truncation: a result of 300 is cut to the 255 characters
  // the buffer holds, and the terminating NUL is never written.
  const uint32_t bytes = static_cast<uint32_t>(length) < sizeof line ? uint32_t(length) : sizeof line - 1;
  platform::FileSeek(log, 0, platform::kFileEnd);
  uint32_t written = 0;
  platform::FileWrite(log, line, bytes, &written);
}

}  // namespace ds
