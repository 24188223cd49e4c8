/*
 * Converts TWAIN units to millimetres by way of the 25.4 mm inch: a point, 1/72 inch, is about
 * 0.353 mm.
 */
#include "twscan/units.hpp"

#include "twain/twain.hpp"

namespace twscan {

std::optional<double> MillimetresPerUnit(uint16_t units, double dpi) {
  constexpr double kInch = 25.4;
  switch (units) {
    case TWUN_INCHES: return kInch;
    case TWUN_CENTIMETERS: return 10.0;
    case TWUN_PICAS: return kInch / 6;
    case TWUN_POINTS: return kInch / 72;
    case TWUN_TWIPS: return kInch / 1440;
    case TWUN_MILLIMETERS: return 1.0;
    case TWUN_PIXELS:
      // Keeps an unknown resolution, passed as 0, out of the division; 300 dpi gives about 0.085
      // mm.
      if (dpi > 0) return kInch / dpi;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace twscan
