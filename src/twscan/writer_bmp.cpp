/*
 * Encodes a page as an uncompressed BMP in memory: file header, info header, a grey palette for 1
 * and 8 bits, then the rows from the bottom up. The sizes are worked out first because the headers
 * that hold them precede the pixels.
 */
#include "twscan/writers.hpp"

namespace twscan {
namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

std::vector<uint8_t> EncodeBmp(const Page& page) {
  const uint32_t colours = page.bitsPerPixel == 1 ? 2 : page.bitsPerPixel == 8 ? 256 : 0;
  // BMP rows fill whole 4-byte units: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
  // units, so 32 bytes for 30 of data.
  const uint32_t stride = ((page.width * page.bitsPerPixel + 31) / 32) * 4;
  const uint32_t pixelOffset = 14 + 40 + 4 * colours;
  const uint32_t imageBytes = stride * page.height;
  std::vector<uint8_t> out;
  out.reserve(pixelOffset + imageBytes);
  out.push_back('B');
  out.push_back('M');
  Put32(out, pixelOffset + imageBytes);
  Put32(out, 0);
  Put32(out, pixelOffset);
  Put32(out, 40);
  Put32(out, page.width);
  Put32(out, page.height);  // positive: bottom-up
  Put16(out, 1);
  Put16(out, page.bitsPerPixel);
  Put32(out, 0);  // BI_RGB
  Put32(out, imageBytes);
  // Dots per inch to dots per metre, rounded: 300 becomes 11811.
  Put32(out, static_cast<uint32_t>(page.xDpi * 39.3701 + 0.5));
  Put32(out, static_cast<uint32_t>(page.yDpi * 39.3701 + 0.5));
  Put32(out, colours);
  Put32(out, colours);
  for (uint32_t i = 0; i < colours; ++i) {
    // Entry 0 is black and the last one white, as in our pages, so the samples need no change.
    const uint8_t level = static_cast<uint8_t>(colours == 2 ? i * 255 : i);
    out.insert(out.end(), {level, level, level, 0});
  }
  const size_t rowBytes = page.RowBytes();
  // Testing before the decrement lets the unsigned y reach row 0 without wrapping.
  for (uint32_t y = page.height; y-- > 0;) {
    const uint8_t* row = page.Row(y);
    const size_t start = out.size();
    if (page.bitsPerPixel == 24) {
      for (uint32_t x = 0; x < page.width; ++x)
        out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    } else {
      out.insert(out.end(), row, row + rowBytes);
    }
    out.resize(start + stride, 0);
  }
  return out;
}

}  // namespace twscan
