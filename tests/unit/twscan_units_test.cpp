// The scan area's millimetres in each unit ICAP_UNITS may be in.
#include <gtest/gtest.h>

#include "twain/twain.hpp"
#include "twscan/units.hpp"

namespace twscan {
namespace {

// Walks a table of unit codes and resolutions through MillimetresPerUnit and compares first
// whether a value comes back, then the value. Pixels need a resolution: 100 dpi gives 25.4 / 100 =
// 0.254, while 0 dpi and code 7 give none.
TEST(TwscanUnits, MillimetresPerUnitOfEachUnit) {
  struct Case { uint16_t units; double dpi; std::optional<double> mm; };
  const Case table[] = {
      {TWUN_INCHES, 0, 25.4},          {TWUN_CENTIMETERS, 0, 10.0},  {TWUN_PICAS, 0, 25.4 / 6},
      {TWUN_POINTS, 0, 25.4 / 72},     {TWUN_TWIPS, 0, 25.4 / 1440}, {TWUN_MILLIMETERS, 0, 1.0},
      {TWUN_PIXELS, 100, 0.254},       {TWUN_PIXELS, 0, std::nullopt}, {7, 100, std::nullopt},
  };
  for (const Case& c : table) {
    const std::optional<double> mm = MillimetresPerUnit(c.units, c.dpi);
    ASSERT_EQ(mm.has_value(), c.mm.has_value()) << c.units;
    if (mm) EXPECT_DOUBLE_EQ(*mm, *c.mm) << c.units;
  }
}

}  // namespace
}  // namespace twscan
