/*
 * Checks a page's sides and depth, then sizes and zeroes its pixels; a refused page is left
 * unchanged.
 */
#include "twscan/page.hpp"

namespace twscan {

bool ShapePage(Page& page, uint32_t width, uint32_t height, uint16_t bitsPerPixel) {
  if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24) return false;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  // Rounds up to whole bytes: 10 pixels of 1 bit take 2.
  const uint64_t rowBytes = (uint64_t{width} * bitsPerPixel + 7) / 8;
  if (rowBytes * height > kMaxPixelBytes) return false;
  page.width = width;
  page.height = height;
  page.bitsPerPixel = bitsPerPixel;
  page.pixels.assign(rowBytes * height, 0);
  return true;
}

}  // namespace twscan
