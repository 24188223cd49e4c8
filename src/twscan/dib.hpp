// Reading the images a source hands over as a packed DIB (native
// transfer) or as a BMP file (file transfer) into a Page. Every offset and
// count is checked against the bytes given.
#pragma once

#include <string>

#include "twscan/page.hpp"

namespace twscan {

// A packed DIB: BITMAPINFOHEADER, palette, rows. Bottom-up or top-down,
// 1, 8 or 24 bits, uncompressed; an 8-bit image with a colour palette
// becomes a 24-bit page. On failure, error says what is wrong.
bool PageFromDib(const uint8_t* dib, size_t size, Page& page, std::string& error);

// A BMP file: the 14-byte file header, then a DIB whose rows start at the
// header's pixel offset.
bool PageFromBmpFile(const uint8_t* file, size_t size, Page& page, std::string& error);

}  // namespace twscan
