// Capability containers in words, and the report lines.
#include <gtest/gtest.h>

#include <cstring>

#include "twain/twain.hpp"
#include "twscan/containers.hpp"
#include "twscan/report.hpp"

namespace twscan {
namespace {

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& U16(uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); return *this; }
  Bytes& U32(uint32_t v) { U16(uint16_t(v)); return U16(uint16_t(v >> 16)); }
};

TEST(TwscanContainers, DescribesEachContainerKind) {
  struct Case {
    const char* what; uint16_t cap; uint16_t conType; std::vector<uint8_t> block;
    const char* current; const char* defaultValue; const char* choices;
  };
  const Case table[] = {
      {"onevalue uint16", CAP_XFERCOUNT, TWON_ONEVALUE, Bytes().U16(TWTY_UINT16).U32(2).b, "2", "", ""},
      {"onevalue fix32", ICAP_XRESOLUTION, TWON_ONEVALUE, Bytes().U16(TWTY_FIX32).U16(150).U16(0x8000).b,
       "150.5", "", ""},
      {"onevalue negative int16", CAP_XFERCOUNT, TWON_ONEVALUE, Bytes().U16(TWTY_INT16).U32(0xFFFF).b,
       "-1", "", ""},
      {"enumeration of numbers", ICAP_BITDEPTH, TWON_ENUMERATION,
       Bytes().U16(TWTY_UINT16).U32(3).U32(1).U32(2).U16(1).U16(8).U16(24).b, "8", "24", "1, 8, 24"},
      {"enumeration by name", ICAP_PIXELTYPE, TWON_ENUMERATION,
       Bytes().U16(TWTY_UINT16).U32(3).U32(1).U32(2).U16(0).U16(1).U16(2).b, "GRAY", "RGB", "BW, GRAY, RGB"},
      {"onevalue by name", ICAP_XFERMECH, TWON_ONEVALUE, Bytes().U16(TWTY_UINT16).U32(2).b, "MEMORY", "", ""},
      {"enumeration of bools", CAP_FEEDERENABLED, TWON_ENUMERATION,
       Bytes().U16(TWTY_BOOL).U32(2).U32(0).U32(1).U16(1).U16(0).b, "TRUE", "FALSE", "TRUE, FALSE"},
      {"array of capabilities, by name", CAP_SUPPORTEDCAPS, TWON_ARRAY,
       Bytes().U16(TWTY_UINT16).U32(3).U16(ICAP_PIXELTYPE).U16(0x1005).U16(0x8001).b,
       "ICAP_PIXELTYPE, CAP_SUPPORTEDCAPS, 0x8001", "", ""},
      {"array of numbers", ICAP_BITDEPTH, TWON_ARRAY, Bytes().U16(TWTY_UINT16).U32(2).U16(1).U16(8).b, "1, 8", "", ""},
      {"range", ICAP_XRESOLUTION, TWON_RANGE,
       Bytes().U16(TWTY_FIX32).U32(50).U32(600).U32(1).U32(100).U32(300).b,  // Whole in the low half
       "300", "100", "50..600 step 1"},
  };
  for (const Case& c : table) {
    ContainerText text;
    std::string error;
    ASSERT_TRUE(DescribeContainer(c.cap, c.conType, c.block.data(), c.block.size(), text, error))
        << c.what << ": " << error;
    EXPECT_EQ(text.current, c.current) << c.what;
    EXPECT_EQ(text.defaultValue, c.defaultValue) << c.what;
    EXPECT_EQ(text.choices, c.choices) << c.what;
  }
}

TEST(TwscanContainers, RefusesBlocksShorterThanTheirCounts) {
  struct Case { const char* what; uint16_t conType; std::vector<uint8_t> block; };
  const Case table[] = {
      {"empty", TWON_ONEVALUE, {}},
      {"onevalue frame cut short", TWON_ONEVALUE, Bytes().U16(TWTY_FRAME).U32(0).b},
      {"array count past the block", TWON_ARRAY, Bytes().U16(TWTY_UINT16).U32(3).U16(1).U16(2).b},
      {"array count overflowing", TWON_ARRAY, Bytes().U16(TWTY_UINT32).U32(0xFFFFFFFF).U32(1).b},
      {"enumeration index outside", TWON_ENUMERATION,
       Bytes().U16(TWTY_UINT16).U32(1).U32(1).U32(0).U16(5).b},
      {"enumeration default outside", TWON_ENUMERATION,
       Bytes().U16(TWTY_UINT16).U32(1).U32(0).U32(1).U16(5).b},
      {"range cut short", TWON_RANGE, Bytes().U16(TWTY_UINT16).U32(1).b},
      {"unknown item type", TWON_ONEVALUE, Bytes().U16(0x40).U32(0).b},
      {"unknown container", 9, Bytes().U16(TWTY_UINT16).U32(0).b},
  };
  for (const Case& c : table) {
    ContainerText text;
    std::string error;
    EXPECT_FALSE(DescribeContainer(ICAP_PIXELTYPE, c.conType, c.block.data(), c.block.size(), text, error))
        << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(TwscanContainers, ReadsValuesByTheCapabilitysItemType) {
  struct Case { uint16_t cap; uint16_t type; const char* text; bool ok; uint32_t bits; };
  const Case table[] = {
      {ICAP_PIXELTYPE, TWTY_UINT16, "gray", true, TWPT_GRAY},
      {ICAP_PIXELTYPE, TWTY_UINT16, "CMYK", true, TWPT_CMYK},
      {ICAP_UNITS, TWTY_UINT16, "millimeters", true, TWUN_MILLIMETERS},
      {ICAP_SUPPORTEDSIZES, TWTY_UINT16, "USLEGAL", true, TWSS_USLEGAL},
      {ICAP_UNITS, TWTY_UINT16, "centimeters", true, TWUN_CENTIMETERS},
      {ICAP_UNITS, TWTY_UINT16, "5", true, 5},
      {ICAP_PIXELTYPE, TWTY_UINT16, "sepia", false, 0},
      {CAP_DUPLEXENABLED, TWTY_BOOL, "TRUE", true, 1},
      {CAP_FEEDERENABLED, TWTY_BOOL, "0", true, 0},
      {CAP_FEEDERENABLED, TWTY_BOOL, "maybe", false, 0},
      {ICAP_GAMMA, TWTY_FIX32, "2.5", true, 2u | 0x8000u << 16},  // Whole low, Frac high
      {ICAP_BRIGHTNESS, TWTY_FIX32, "-1", true, 0xFFFFu},
      {CAP_XFERCOUNT, TWTY_INT16, "-1", true, 0xFFFFu},
      {CAP_XFERCOUNT, TWTY_INT16, "40000", false, 0},
      {CAP_XFERCOUNT, TWTY_INT16, "1.5", false, 0},
      {ICAP_XRESOLUTION, TWTY_FIX32, "", false, 0},
      {ICAP_XRESOLUTION, TWTY_FIX32, "300dpi", false, 0},
      {0x1234, TWTY_STR255, "text", false, 0},
  };
  for (const Case& c : table) {
    uint32_t bits = 0xDEAD;
    std::string error;
    EXPECT_EQ(ItemFromText(c.cap, c.type, c.text, bits, error), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(bits, c.bits) << c.text;
    else EXPECT_FALSE(error.empty()) << c.text;
  }
}

TEST(TwscanContainers, AValueNotNamedListsTheNamesTheCapabilityTakes) {
  uint32_t bits = 0;
  std::string error;
  ASSERT_FALSE(ItemFromText(ICAP_PIXELTYPE, TWTY_UINT16, "sepia", bits, error));
  EXPECT_EQ(error, "takes one of BW, GRAY, RGB, PALETTE, CMY, CMYK, YUV, YUVK, CIEXYZ, LAB, SRGB, INFRARED "
                   "(or its number), not 'sepia'");
  ASSERT_FALSE(ItemFromText(ICAP_BRIGHTNESS, TWTY_FIX32, "bright", bits, error));
  EXPECT_EQ(error, "takes a number, not 'bright'");
}

TEST(TwscanReport, ProgressAndSummarySayWhatHappened) {
  EXPECT_EQ(ProgressLine(2, 550, 1100, "rows"), "page 2:  50% (550 of 1100 rows)");
  EXPECT_EQ(ProgressLine(1, 4096, 0, "bytes"), "page 1: 4096 bytes");
  Totals totals;
  totals.pages = 3;
  totals.width = 850;
  totals.height = 1100;
  totals.bitsPerPixel = 24;
  totals.bytes = 8'415'000;
  totals.seconds = 2.0;
  EXPECT_EQ(SummaryLine(totals), "3 pages, 850 x 1100 pixels, 24-bit, 8.41 MB in 2.00 s (4.21 MB/s)");
  totals.pages = 1;
  EXPECT_EQ(SummaryLine(totals).rfind("1 page,", 0), 0u);
}

}  // namespace
}  // namespace twscan
