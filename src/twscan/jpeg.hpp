// JPEG files: baseline sequential DCT with Huffman coding (ITU T.81),
// written here so that the quality means the same on every platform.
#pragma once

#include <vector>

#include "twscan/page.hpp"

namespace twscan {

// The whole file (JFIF) at quality 1..100: grey pages as one component,
// colour as YCbCr without subsampling, line-art widened to grey (JPEG has
// no 1-bit form). Quality scales the example quantization tables of the
// standard's Annex K; 100 quantizes every coefficient by 1. Empty for a
// page of no pixels.
std::vector<uint8_t> EncodeJpeg(const Page& page, int quality);

}  // namespace twscan
