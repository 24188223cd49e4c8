// One acquired page in the form every writer takes: rows top-down, each
// row packed to whole bytes with no padding; 24-bit pixels as R, G, B;
// grey and line-art with 0 = black (line-art's leftmost pixel in the MSB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace twscan {

struct Page {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitsPerPixel = 0;  // 1, 8 or 24
  uint32_t xDpi = 0;
  uint32_t yDpi = 0;
  std::vector<uint8_t> pixels;  // height * RowBytes()

  size_t RowBytes() const { return (static_cast<size_t>(width) * bitsPerPixel + 7) / 8; }
  const uint8_t* Row(uint32_t y) const { return pixels.data() + y * RowBytes(); }
  uint8_t* Row(uint32_t y) { return pixels.data() + y * RowBytes(); }
};

// Pages beyond these are refused before anything is allocated.
constexpr uint32_t kMaxSide = 1u << 17;
constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 31;

// Sizes a page for width x height at bitsPerPixel; false when it is not
// a page we accept (a depth other than 1, 8 or 24, a zero or huge side).
bool ShapePage(Page& page, uint32_t width, uint32_t height, uint16_t bitsPerPixel);

}  // namespace twscan
