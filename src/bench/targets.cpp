/*
 * Judges measured values against limits and keeps a line for each miss. Both public checks go
 * through Check, which returns the verdict text for the caller's row, and Report later writes out
 * what has piled up in missed_.
 */
#include "bench/targets.hpp"

#include <cstdio>

namespace bench {

std::string Targets::Check(const std::string& what, double value, double limit, bool atMost) {
  // The unrounded values are compared, so 1.104 against at most 1.10 is a miss although both print
  // as 1.10. NaN misses in either direction.
  const bool met = atMost ? value <= limit : value >= limit;
  char text[64];
  std::snprintf(text, sizeof text, "target %s %.2f: %s", atMost ? "<=" : ">=", limit,
                met ? "met" : "MISSED");
  if (!met) {
    char line[64];
    std::snprintf(line, sizeof line, ": %.2f, target %s %.2f", value, atMost ? "<=" : ">=", limit);
    missed_.push_back(what + line);
  }
  return text;
}

std::string Targets::AtMost(const std::string& what, double value, double limit) {
  return Check(what, value, limit, true);
}

std::string Targets::AtLeast(const std::string& what, double value, double limit) {
  return Check(what, value, limit, false);
}

void Targets::Report(const std::wstring& file) const {
  std::FILE* out = file.empty() ? stdout : _wfopen(file.c_str(), L"a");
  if (!out) {
    std::fprintf(stderr, "bench: cannot append the missed targets to the file named\n");
    out = stdout;
  }
  if (out == stdout) std::printf("Missed targets: %zu\n", missed_.size());
  for (const std::string& line : missed_) std::fprintf(out, "  %s\n", line.c_str());
  // stdout stays open for the rest of the program.
  if (out != stdout) std::fclose(out);
}

}  // namespace bench
