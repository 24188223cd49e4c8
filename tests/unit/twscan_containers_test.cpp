// Capability containers in words, and the report lines.
#include <gtest/gtest.h>

#include <cstring>

#include "twain/twain.hpp"
#include "twscan/containers.hpp"
#include "twscan/report.hpp"

namespace twscan {
namespace {

// Feeds hand-built container blocks to DescribeContainer and compares the words it gives, then
// checks the report lines. Bytes appends numbers low byte first and without padding, as packed
// TWAIN containers hold them, and returns itself so that a block reads as one chain. Each block is
// passed with its length, and a count inside it that asks for more has to be refused with an error
// text.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& U16(uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); return *this; }
  Bytes& U32(uint32_t v) { U16(uint16_t(v)); return U16(uint16_t(v >> 16)); }
};

TEST(TwscanContainers, DescribesEachContainerKind) {
  struct Case {
    const char* what; uint16_t conType; std::vector<uint8_t> block;
    const char* current; const char* choices;
  };
  // The item type comes first. A one-value item takes 32 bits whatever its type, so an int16 of -1
  // is stored as 0xFFFF and only the type makes it negative. An enumeration goes on with count,
  // current index, default index and items: index 1 of 0, 1, 2 is "1". A range goes on with min,
  // max, step, default and current, so 300 is reported and not the default 100.
  const Case table[] = {
      {"onevalue uint16", TWON_ONEVALUE, Bytes().U16(TWTY_UINT16).U32(2).b, "2", ""},
      {"onevalue fix32", TWON_ONEVALUE, Bytes().U16(TWTY_FIX32).U16(150).U16(0x8000).b, "150.5", ""},
      {"onevalue negative int16", TWON_ONEVALUE, Bytes().U16(TWTY_INT16).U32(0xFFFF).b, "-1", ""},
      {"enumeration", TWON_ENUMERATION,
       Bytes().U16(TWTY_UINT16).U32(3).U32(1).U32(0).U16(0).U16(1).U16(2).b, "1", "0, 1, 2"},
      {"enumeration of bools", TWON_ENUMERATION,
       Bytes().U16(TWTY_BOOL).U32(2).U32(0).U32(0).U16(1).U16(0).b, "TRUE", "TRUE, FALSE"},
      {"array", TWON_ARRAY, Bytes().U16(TWTY_UINT16).U32(2).U16(0x101).U16(0x1005).b, "257, 4101", ""},
      {"range", TWON_RANGE,
       Bytes().U16(TWTY_FIX32).U32(50).U32(600).U32(1).U32(100).U32(300).b,  // Whole in the low half
       "300", "50..600 step 1"},
  };
  for (const Case& c : table) {
    ContainerText text;
    std::string error;
    ASSERT_TRUE(DescribeContainer(c.conType, c.block.data(), c.block.size(), text, error))
        << c.what << ": " << error;
    EXPECT_EQ(text.current, c.current) << c.what;
    EXPECT_EQ(text.choices, c.choices) << c.what;
  }
}

TEST(TwscanContainers, RefusesBlocksShorterThanTheirCounts) {
  struct Case { const char* what; uint16_t conType; std::vector<uint8_t> block; };
  // The overflowing row has 0xFFFFFFFF items of 4 bytes: with the 6 bytes before them the size
  // wraps to 2 in 32 bits and would seem to fit. The enumeration holds one item, so its index 1 is
  // already outside.
  const Case table[] = {
      {"empty", TWON_ONEVALUE, {}},
      {"onevalue frame cut short", TWON_ONEVALUE, Bytes().U16(TWTY_FRAME).U32(0).b},
      {"array count past the block", TWON_ARRAY, Bytes().U16(TWTY_UINT16).U32(3).U16(1).U16(2).b},
      {"array count overflowing", TWON_ARRAY, Bytes().U16(TWTY_UINT32).U32(0xFFFFFFFF).U32(1).b},
      {"enumeration index outside", TWON_ENUMERATION,
       Bytes().U16(TWTY_UINT16).U32(1).U32(1).U32(0).U16(5).b},
      {"range cut short", TWON_RANGE, Bytes().U16(TWTY_UINT16).U32(1).b},
      {"unknown item type", TWON_ONEVALUE, Bytes().U16(0x40).U32(0).b},
      {"unknown container", 9, Bytes().U16(TWTY_UINT16).U32(0).b},
  };
  for (const Case& c : table) {
    ContainerText text;
    std::string error;
    EXPECT_FALSE(DescribeContainer(c.conType, c.block.data(), c.block.size(), text, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(TwscanReport, ProgressAndSummarySayWhatHappened) {
  // The percentage is padded to three places, hence the two spaces before 50. A total of 0 means
  // the size is not known: the line then gives the plain count, and nothing is divided by it.
  EXPECT_EQ(ProgressLine(2, 550, 1100, "rows"), "page 2:  50% (550 of 1100 rows)");
  EXPECT_EQ(ProgressLine(1, 4096, 0, "bytes"), "page 1: 4096 bytes");
  Totals totals;
  totals.pages = 3;
  totals.width = 850;
  totals.height = 1100;
  totals.bitsPerPixel = 24;
  // Three pages of 850 x 1100 pixels at 3 bytes each. MB means a million bytes here, and 4.2075
  // MB/s is shown as 4.21.
  totals.bytes = 8'415'000;
  totals.seconds = 2.0;
  EXPECT_EQ(SummaryLine(totals), "3 pages, 850 x 1100 pixels, 24-bit, 8.41 MB in 2.00 s (4.21 MB/s)");
  totals.pages = 1;
  EXPECT_EQ(SummaryLine(totals).rfind("1 page,", 0), 0u);
}

}  // namespace
}  // namespace twscan
