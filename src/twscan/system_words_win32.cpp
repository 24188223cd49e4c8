/*
 * Fetches the system's message for a code, trims its line end and full stop so that it fits into a
 * sentence, and adds the number.
 */
#include "twscan/system_words.hpp"

#include <windows.h>

namespace twscan {

std::string SystemWords(uint32_t code) {
  char text[256] = {};
  // No arguments are supplied, so inserts such as %1 must be left unexpanded. On failure the
  // zeroed buffer reads as an empty string.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string out = text;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' '))
    out.pop_back();
  const std::string number = "Windows error " + std::to_string(code);
  return out.empty() ? number : out + " (" + number + ")";
}

}  // namespace twscan
