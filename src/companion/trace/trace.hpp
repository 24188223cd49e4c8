// The companion's trace: one short line per operation on standard output
// (the log file when the user created it), flushed at once. Any thread may
// write a line: the pipe thread, the TWAIN thread, a notifying worker.
#pragma once

#include <cstdio>
#include <mutex>

namespace companion {

class Trace {
 public:
  explicit Trace(std::FILE* out) : out_(out) {}
  // "HH:MM:SS.mmm " then the formatted text and a line end.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::FILE* out_;
  std::mutex lock_;
};

}  // namespace companion
