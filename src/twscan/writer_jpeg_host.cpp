// Native builds, for the unit tests, have no system imaging codecs: JPEG is
// refused as a codec refuses a page it cannot take.
#include "twscan/jpeg.hpp"

namespace twscan {

std::vector<uint8_t> EncodeJpeg(const Page&, int) { return {}; }

}  // namespace twscan
