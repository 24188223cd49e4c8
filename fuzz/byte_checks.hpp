// The byte loops of the fuzz targets' fills and checks. They carry no
// coverage: they guide nothing, and coverage callbacks at every byte would
// cost more than the call under test. Never inlined, since coverage is
// added after inlining and would reach a loop inlined into its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))

namespace fuzz_checks {

// Byte i of the pattern is Pattern(i).
template <uint8_t (*Pattern)(size_t)>
FUZZ_NO_COVERAGE void Fill(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = Pattern(i);
}

// How many bytes from the start hold the pattern.
template <uint8_t (*Pattern)(size_t)>
FUZZ_NO_COVERAGE size_t PatternPrefix(const std::vector<uint8_t>& bytes) {
  size_t count = 0;
  while (count < bytes.size() && bytes[count] == Pattern(count)) ++count;
  return count;
}

FUZZ_NO_COVERAGE inline bool AllAre(const std::vector<uint8_t>& bytes, size_t from, uint8_t value) {
  for (size_t i = from; i < bytes.size(); ++i)
    if (bytes[i] != value) return false;
  return true;
}

}  // namespace fuzz_checks
