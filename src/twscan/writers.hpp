// The image file formats twscan writes, and their encoders.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "twscan/page.hpp"

namespace twscan {

enum class Format { Pnm, Png, Tiff, Bmp };

struct FormatInfo {
  Format format;
  std::string_view name;       // as --format takes it
  std::string_view extension;  // with the dot
  std::vector<uint8_t> (*encode)(const Page&);
};

std::optional<Format> FormatByName(std::string_view name);
// The format a file name's extension asks for (.pnm .pbm .pgm .ppm .png
// .tif .tiff .bmp, any case).
std::optional<Format> FormatOfFileName(std::string_view fileName);
const FormatInfo& InfoOf(Format format);
std::vector<uint8_t> Encode(Format format, const Page& page);

// PBM, PGM or PPM by depth (binary variants).
std::vector<uint8_t> EncodePnm(const Page& page);
// zlib-compressed, with the resolution in a pHYs chunk.
std::vector<uint8_t> EncodePng(const Page& page);
// Baseline, uncompressed, one strip, little-endian.
std::vector<uint8_t> EncodeTiff(const Page& page);
// Bottom-up rows padded to 4 bytes, palettes for 1 and 8 bits, B,G,R.
std::vector<uint8_t> EncodeBmp(const Page& page);

}  // namespace twscan
