/*
 * Reads single numbers from an open source and works out the size of its frame units. FrameUnits
 * gets the units and both resolutions through CurrentNumber and converts each axis separately; mmX
 * and mmY are written only when both succeed.
 */
#include "twscan/source_values.hpp"

#include <vector>

#include "protocol/container_view.hpp"
#include "twain/fix32.hpp"
#include "twapp/capability.hpp"
#include "twscan/units.hpp"

namespace twscan {

std::optional<double> CurrentNumber(twapp::Source& source, TW_UINT16 cap) {
  TW_UINT16 conType = 0;
  std::vector<uint8_t> block;
  // The length is checked before the block is viewed as a TW_ONEVALUE.
  if (twapp::GetContainer(source, cap, MSG_GETCURRENT, conType, block) != TWRC_SUCCESS ||
      conType != TWON_ONEVALUE || block.size() < sizeof(TW_ONEVALUE)) {
    source.Describe("reading", TWRC_FAILURE);  // clears the condition
    return std::nullopt;
  }
  const protocol::container::View value(conType, twapp::ContainerBytes(block));
  uint16_t type;
  uint32_t item;
  if (!value.ItemType(type) || !value.OneValueBits(item)) return std::nullopt;
  if (type == TWTY_FIX32) return twain::fix32::ValueOfBits(item);
  if (type == TWTY_UINT16 || type == TWTY_INT16 || type == TWTY_BOOL) return static_cast<double>(item & 0xFFFF);
  // Other item types, such as 32-bit integers and strings, are treated as not said.
  return std::nullopt;
}

bool FrameUnits(twapp::Source& source, double& mmX, double& mmY, std::string& error) {
  const std::optional<double> units = CurrentNumber(source, ICAP_UNITS);
  const uint16_t unit = units ? static_cast<uint16_t>(*units) : TWUN_INCHES;
  const std::optional<double> xDpi = CurrentNumber(source, ICAP_XRESOLUTION);
  const std::optional<double> yDpi = CurrentNumber(source, ICAP_YRESOLUTION);
  const std::optional<double> x = MillimetresPerUnit(unit, xDpi.value_or(0));
  // A missing vertical resolution is taken to equal the horizontal one: in pixels with only 200
  // dpi known, both axes get 25.4 / 200 = 0.127 mm. With neither known the 0 makes pixels fail,
  // while the other units ignore it.
  const std::optional<double> y = MillimetresPerUnit(unit, yDpi ? *yDpi : xDpi.value_or(0));
  if (!x || !y) {
    error = "the scan area cannot be given in millimetres: the source's ICAP_UNITS is " + std::to_string(unit) +
            (unit == TWUN_PIXELS ? " (pixels) and it does not say its resolution" : ", which TWAIN does not define");
    return false;
  }
  mmX = *x;
  mmY = *y;
  return true;
}

}  // namespace twscan
