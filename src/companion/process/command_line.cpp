/*
 * Reads four signed 32-bit numbers through one cursor, which each successful read leaves just
 * behind its last digit.
 */
#include "companion/process/command_line.hpp"

namespace companion {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool ReadNumber(const wchar_t*& at, int32_t& out) {
  while (IsBlank(*at)) ++at;
  const bool negative = *at == L'-';
  if (negative) ++at;
  if (*at < L'0' || *at > L'9') return false;
  int64_t value = 0;
  for (; *at >= L'0' && *at <= L'9'; ++at) {
    value = value * 10 + (*at - L'0');
    // Checked after every digit, so value cannot overflow. 2147483648 passes here because
    // -2147483648 is valid; without the sign it is refused below.
    if (value > int64_t(INT32_MAX) + 1) return false;
  }
  // A number must end at a blank or the text's end: "12x" fails.
  if (*at && !IsBlank(*at)) return false;
  value = negative ? -value : value;
  if (value > INT32_MAX) return false;
  out = int32_t(value);
  return true;
}

}  // namespace

bool ParseCommandLine(const wchar_t* text, CommandLine& out) {
  if (!text) return false;
  int32_t numbers[4];
  const wchar_t* at = text;
  for (int32_t& number : numbers)
    if (!ReadNumber(at, number)) return false;
  while (IsBlank(*at)) ++at;
  if (*at) return false;
  out = {uint32_t(numbers[0]), numbers[1], numbers[2], numbers[3]};
  return true;
}

}  // namespace companion
