// The free text of one operation's trace line: the key fields of what was
// sent and answered, and why the companion failed it, appended as the
// exchange goes.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace companion {

class Details {
 public:
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    const size_t used = std::strlen(text_);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text_ + used, sizeof text_ - used, format, args);
    va_end(args);
  }
  const char* text() const { return text_; }

 private:
  char text_[192] = {};
};

}  // namespace companion
