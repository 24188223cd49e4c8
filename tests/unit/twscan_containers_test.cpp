// Values by name for --cap, and the report lines.
#include <gtest/gtest.h>

#include <cstring>

#include "twain/twain.hpp"
#include "twscan/containers.hpp"
#include "twscan/report.hpp"

namespace twscan {
namespace {

// The item comes back as raw bits in a uint32_t, with 16-bit values in the low half and no sign
// extension: -1 as TWTY_INT16 is 0xFFFF. For TWTY_FIX32, 2.5 is Whole 2 and Frac 0x8000, together
// 0x80000002. Names match in any case, and a number must use up the whole text, so "300dpi" is
// refused.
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
    // No case expects 0xDEAD, so a success that never wrote the bits would show.
    uint32_t bits = 0xDEAD;
    std::string error;
    EXPECT_EQ(ItemFromText(c.cap, c.type, c.text, bits, error), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(bits, c.bits) << c.text;
    else EXPECT_FALSE(error.empty()) << c.text;
  }
}

// The list appears only for a capability whose values have names; others just ask for a number.
// The texts are compared whole, so a new pixel type name has to be added here too.
TEST(TwscanContainers, AValueNotNamedListsTheNamesTheCapabilityTakes) {
  uint32_t bits = 0;
  std::string error;
  ASSERT_FALSE(ItemFromText(ICAP_PIXELTYPE, TWTY_UINT16, "sepia", bits, error));
  EXPECT_EQ(error, "takes one of BW, GRAY, RGB, PALETTE, CMY, CMYK, YUV, YUVK, CIEXYZ, LAB, SRGB, INFRARED "
                   "(or its number), not 'sepia'");
  ASSERT_FALSE(ItemFromText(ICAP_BRIGHTNESS, TWTY_FIX32, "bright", bits, error));
  EXPECT_EQ(error, "takes a number, not 'bright'");
}

// The percentage is padded to three places, hence the two spaces before 50. A total of 0 means the
// size is unknown, and the line then gives the count alone, with no division.
TEST(TwscanReport, ProgressAndSummarySayWhatHappened) {
  EXPECT_EQ(ProgressLine(2, 550, 1100, "rows"), "page 2:  50% (550 of 1100 rows)");
  EXPECT_EQ(ProgressLine(1, 4096, 0, "bytes"), "page 1: 4096 bytes");
  Totals totals;
  totals.pages = 3;
  totals.width = 850;
  totals.height = 1100;
  totals.bitsPerPixel = 24;
  // Three pages of 850 x 1100 pixels at 3 bytes each. A MB in the summary is a million bytes.
  totals.bytes = 8'415'000;
  totals.seconds = 2.0;
  EXPECT_EQ(SummaryLine(totals), "3 pages, 850 x 1100 pixels, 24-bit, 8.41 MB in 2.00 s (4.21 MB/s)");
  totals.pages = 1;
  // rfind from position 0 can match only at the start, so this checks the singular "page" and
  // ignores the rest.
  EXPECT_EQ(SummaryLine(totals).rfind("1 page,", 0), 0u);
}

}  // namespace
}  // namespace twscan
