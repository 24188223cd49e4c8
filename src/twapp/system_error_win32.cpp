/*
 * Turns a Windows error code into a readable phrase by asking FormatMessageA, tidying the answer
 * and appending the number.
 */
#include "twapp/system_error_win32.hpp"

#include <windows.h>

namespace twapp {

std::string SystemErrorText(uint32_t error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string words = length ? std::string(text, length) : std::string();
  // The system allocated this buffer; after a failed lookup text is still null, which LocalFree
  // accepts.
  LocalFree(text);
  // Some texts name an insert ("%1 is not a valid Win32 application"),
  // which nothing fills here.
  for (size_t at = words.find("%1"); at != std::string::npos; at = words.find("%1")) words.replace(at, 2, "the file");
  // "Access is denied.\r\n" is cut to "Access is denied", so the number can follow on the same
  // line.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
    words.pop_back();
  const std::string number = "Windows error " + std::to_string(error);
  return words.empty() ? number : words + " (" + number + ")";
}

}  // namespace twapp
