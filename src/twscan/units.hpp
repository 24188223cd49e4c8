// The scan area's options are millimetres whatever ICAP_UNITS the source
// is in; a frame is set and read in the units in force.
#pragma once

#include <cstdint>
#include <optional>

namespace twscan {

// Millimetres in one unit of ICAP_UNITS `units`; for TWUN_PIXELS at `dpi`
// (none without a resolution above 0). None for a unit TWAIN does not
// define.
std::optional<double> MillimetresPerUnit(uint16_t units, double dpi);

}  // namespace twscan
