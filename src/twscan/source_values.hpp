// Numbers read from an open source: a capability's current value, and the
// millimetres in one unit of its frame.
#pragma once

#include <optional>
#include <string>

#include "twapp/source_win32.hpp"

namespace twscan {

// A one-value capability's current value as a number (TW_FIX32, or a whole
// number or boolean of up to 16 bits); none when the source does not say.
std::optional<double> CurrentNumber(twapp::Source& source, TW_UINT16 cap);

// Millimetres per unit of the frame along each axis, in the ICAP_UNITS in
// force (inches when the source does not say); false with error for units
// that cannot be converted.
bool FrameUnits(twapp::Source& source, double& mmX, double& mmY, std::string& error);

}  // namespace twscan
