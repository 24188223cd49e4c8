/*
 * Passes bytes to the buffered stdout and counts those accepted; a write error may surface only at
 * Flush, so success is known after it.
 */
#include "twscan/output.hpp"

#include <cerrno>
#include <cstring>

namespace twscan {

bool StandardOutput::Write(const uint8_t* bytes, size_t size) {
  // Cleared so that the message cannot carry an errno left by an earlier call.
  errno = 0;
  if (size && std::fwrite(bytes, 1, size, stdout) != size) {
    error_ = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
  }
  size_ += size;
  return true;
}

bool StandardOutput::Flush() {
  errno = 0;
  if (std::fflush(stdout) == 0) return true;
  error_ = std::string("cannot write standard output: ") + std::strerror(errno);
  return false;
}

}  // namespace twscan
