// TW_FIX32: the conversion every binary uses, and its words.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/container_words.hpp"
#include "twain/fix32.hpp"

namespace twain {
namespace {

TEST(Fix32, RoundsToTheNearestSixtyFourThousandthAndKeepsItsBits) {
  struct Case { double value; TW_INT16 whole; TW_UINT16 frac; };
  const Case table[] = {{150.5, 150, 0x8000}, {0, 0, 0}, {-1.25, -2, 0xC000},
                        {8.2677, 8, 17544}, {32767.99999, 32767, 0xFFFF}};
  for (const Case& c : table) {
    const TW_FIX32 fix = fix32::Fix(c.value);
    EXPECT_EQ(fix.Whole, c.whole) << c.value;
    EXPECT_EQ(fix.Frac, c.frac) << c.value;
    EXPECT_NEAR(fix32::Value(fix), c.value, 1.0 / 65536) << c.value;
    EXPECT_EQ(fix32::Bits(c.value), static_cast<TW_UINT32>(static_cast<TW_UINT16>(c.whole)) |
                                      static_cast<TW_UINT32>(c.frac) << 16)
        << c.value;
  }
}

// A value beyond the type's range, which the applications' own checks
// should have refused, still gives a TW_FIX32: the nearest end, not
// whatever an overflowing conversion leaves.
TEST(Fix32, ValuesBeyondTheRangeGiveItsEnds) {
  struct Case { double value; fix32::Scaled scaled; };
  const Case table[] = {{40000.0, INT32_MAX}, {32767.999999, INT32_MAX}, {-32768.0, INT32_MIN},
                        {-1e12, INT32_MIN}, {std::numeric_limits<double>::infinity(), INT32_MAX},
                        {std::nan(""), 0}};
  for (const Case& c : table) EXPECT_EQ(fix32::FromDouble(c.value), c.scaled) << c.value;
}

// The words are the shortest decimal that reads back as the same value:
// short for what sources offer, exact for every other value.
TEST(Fix32, WordsReadBackAsTheSameValue) {
  struct Case { fix32::Scaled value; const char* words; };
  const Case table[] = {{fix32::FromInt(300), "300"},     {0x8000 + fix32::FromInt(150), "150.5"},
                        {fix32::FromInt(-1), "-1"},       {fix32::FromDouble(21.59), "21.59"},
                        {fix32::FromDouble(0.1), "0.1"},  {fix32::FromDouble(12345.5), "12345.5"},
                        {1, "0.00002"},                   {-1, "-0.00002"},
                        {INT32_MAX, "32767.99998"},       {INT32_MIN, "-32768"}};
  for (const Case& c : table) EXPECT_EQ(protocol::Fix32Words(c.value), c.words) << c.value;
  for (fix32::Scaled v = -70000; v <= 70000; v += 7)
    ASSERT_EQ(fix32::FromDouble(std::stod(protocol::Fix32Words(v))), v) << protocol::Fix32Words(v);
}

}  // namespace
}  // namespace twain
