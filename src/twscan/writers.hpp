// The image file formats twscan writes: their names and extensions, and the
// encoders of the single-page ones (document.hpp writes whole files).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "twscan/page.hpp"

namespace twscan {

enum class Format { Pnm, Png, Tiff, Bmp, Jpeg, Pdf };

struct FormatInfo {
  Format format;
  std::string_view name;       // as --format takes it
  std::string_view extension;  // with the dot
  bool multiPage;              // one file can hold every sheet of a batch
};

std::optional<Format> FormatByName(std::string_view name);
// The format a file name's extension asks for (.pnm .pbm .pgm .ppm .png
// .tif .tiff .bmp .jpg .jpeg .pdf, any case).
std::optional<Format> FormatOfFileName(std::string_view fileName);
// True when the last path component has an extension, known or not.
bool HasExtension(std::string_view fileName);
const FormatInfo& InfoOf(Format format);
// "png, tiff, ..." for messages.
std::string_view FormatNames();

// PBM, PGM or PPM by depth (binary variants).
std::vector<uint8_t> EncodePnm(const Page& page);
// zlib-compressed, with the resolution in a pHYs chunk.
std::vector<uint8_t> EncodePng(const Page& page);
// Bottom-up rows padded to 4 bytes, palettes for 1 and 8 bits, B,G,R.
std::vector<uint8_t> EncodeBmp(const Page& page);

}  // namespace twscan
