// JPEG files, encoded by the system's imaging codecs (Windows only).
#pragma once

#include <vector>

#include "twscan/page.hpp"

namespace twscan {

// The whole file at quality 1..100; empty when the codecs refuse the page.
std::vector<uint8_t> EncodeJpeg(const Page& page, int quality);

}  // namespace twscan
