// The line a fault leaves in the companion's log.
#include <gtest/gtest.h>

#include <string>

#include "companion/process/crash_trace.hpp"

namespace companion {
namespace {

// Returning a std::string copies the text out before the local buffer goes away; it relies on the
// text being terminated.
std::string Describe(const Fault& fault) {
  char text[512];
  DescribeFault(fault, text, sizeof text);
  return text;
}

TEST(CrashTrace, NamesTheFaultItsModuleAndOffset) {
  struct Case {
    Fault fault;
    std::string expected;
  };
  // The third field is an offset when a module is named and the absolute address when there is
  // none. The address touched is printed only where the flag before the read or write flag is set.
  const Case table[] = {
      {{0xC0000005, "acme64.ds", 0x1a2b, true, true, 0, 84},
       "access violation writing 0x0000000000000000 at acme64.ds+0x1a2b on thread 84"},
      {{0xC0000005, "acme64.ds", 0x10, true, false, 0xDEADBEEF, 7},
       "access violation reading 0x00000000DEADBEEF at acme64.ds+0x10 on thread 7"},
      {{0xC00000FD, "acme64.ds", 0x99, false, false, 0, 1},
       "stack overflow at acme64.ds+0x99 on thread 1"},
      {{0xE0001234, nullptr, 0x12345678, false, false, 0, 2},
       "exception 0xE0001234 at 0x0000000012345678 (in no module) on thread 2"},
  };
  for (const Case& c : table) EXPECT_EQ(Describe(c.fault), c.expected);
  // Room for 15 characters and the terminator, so "access violation", 16 long, loses its last
  // letter.
  char small[16];
  DescribeFault(table[0].fault, small, sizeof small);
  EXPECT_EQ(std::string(small), "access violatio") << "cut to its buffer, terminated";
}

}  // namespace
}  // namespace companion
