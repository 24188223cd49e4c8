// The companion's trace of capability containers: what it prints, and that
// it reads nothing past the container it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "companion/trace/values.hpp"

namespace {

// A TW_RANGE body: ItemType, then MinValue, MaxValue, StepSize,
// DefaultValue and CurrentValue, four bytes each.
std::vector<uint8_t> Range(TW_UINT16 itemType, uint32_t min, uint32_t max, uint32_t current) {
  std::vector<uint8_t> body(22, 0);
  protocol::StoreU16(body.data(), itemType);
  protocol::StoreU32(body.data() + 2, min);
  protocol::StoreU32(body.data() + 6, max);
  protocol::StoreU32(body.data() + 10, 1);
  protocol::StoreU32(body.data() + 18, current);
  return body;
}

// A range's values are four-byte fields. Item types wider than that (a
// frame, a string) cannot be range values and are not read as such: the
// companion fuzzer found the trace reading a frame's sixteen bytes at the
// last field, past the request.
TEST(CompanionValues, ARangeIsReadAsFourByteValuesOnly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    const char* text;
  };
  const Case cases[] = {
      {"unsigned", Range(TWTY_UINT32, 1, 9, 5), "5  [1..9 step 1]  default 0"},
      {"signed", Range(TWTY_INT16, 0xFFFF, 3, 0xFFFE), "-2  [-1..3 step 1]  default 0"},
      {"frames", Range(TWTY_FRAME, 1, 9, 5), "(container 6, 22 bytes)"},
      {"strings", Range(TWTY_STR255, 0x41414141, 0x41414141, 0x41414141), "(container 6, 22 bytes)"},
  };
  for (const Case& c : cases) {
    // The body in a block of exactly its size, so a read past it is reported.
    const std::vector<uint8_t> block = c.body;
    char text[128];
    companion::DescribeContainer(CAP_XFERCOUNT, TWON_RANGE, {block.data(), uint32_t(block.size())}, text,
                                 sizeof text);
    EXPECT_STREQ(text, c.text) << c.what;
  }
}

}  // namespace
