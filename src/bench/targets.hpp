// The targets the project holds, each set against its design floor: a row
// prints its verdict, and every missed target gets one line at the end.
// Nothing here decides the program's exit status: a benchmark reports what
// it measured and exits 0.
#pragma once

#include <string>
#include <vector>

namespace bench {

class Targets {
 public:
  // "target <= 1.10: met" for `value` against `limit`; a miss is kept as
  // "WHAT: VALUE, target <= LIMIT".
  std::string AtMost(const std::string& what, double value, double limit);
  std::string AtLeast(const std::string& what, double value, double limit);
  // The missed targets, one line each, to standard output, or appended to
  // `file` when one is named (a script that runs several parts in
  // separate processes prints them together at its end).
  void Report(const std::wstring& file) const;

 private:
  std::string Check(const std::string& what, double value, double limit, bool atMost);
  std::vector<std::string> missed_;
};

}  // namespace bench
