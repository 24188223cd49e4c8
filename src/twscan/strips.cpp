/*
 * Builds a page from strips that may come in any order. Begin shapes the page, Add checks and
 * copies one strip, and Finish hands the page over once no row is missing. filled_ marks the rows
 * that have arrived and rowsReceived_ counts them, so the two must change together.
 */
#include "twscan/strips.hpp"

#include <algorithm>
#include <cstring>

namespace twscan {
namespace {

bool Refuse(std::string& error, std::string why) {
  error = std::move(why);
  return false;
}

}  // namespace

bool StripAssembler::Begin(uint32_t width, uint32_t height, uint16_t bitsPerPixel,
                           std::string& error) {
  knownHeight_ = height;
  rowsReceived_ = 0;
  // ShapePage refuses a height of 0, so an unknown height is tried as 1 to have the width and
  // depth checked; the next step takes that row away again.
  if (!ShapePage(page_, width, height == 0 ? 1 : height, bitsPerPixel))
    return Refuse(error, "the source announced an image we cannot take");
  if (height == 0) page_.height = 0, page_.pixels.clear();
  filled_.assign(page_.height, false);
  return true;
}

bool StripAssembler::Add(const StripDescriptor& strip, const uint8_t* buffer, size_t bufferSize,
                         std::string& error) {
  const size_t rowBytes = page_.RowBytes();
  if (strip.compression != 0) return Refuse(error, "the source sent a compressed strip");
  if (strip.rows == 0) return true;
  if (strip.xOffset != 0 || strip.columns != page_.width)
    return Refuse(error, "the source sent a strip narrower than the image (tiles are not supported)");
  if (strip.bytesPerRow < rowBytes) return Refuse(error, "the strip's rows are shorter than the image's");
  // The last row counts with its padding too: 10 rows of 104 bytes need bytesWritten to be at
  // least 1040.
  const uint64_t stripBytes = uint64_t{strip.bytesPerRow} * strip.rows;
  if (stripBytes > strip.bytesWritten || strip.bytesWritten > bufferSize)
    return Refuse(error, "the strip claims more bytes than the buffer holds");
  const uint64_t end = uint64_t{strip.yOffset} + strip.rows;
  if (knownHeight_ != 0 && end > knownHeight_)
    return Refuse(error, "the strip lies below the image's last row");
  // Reached only when the height is unknown, as a known one was checked above. Rows skipped by the
  // growth are zero and not marked filled, so Finish refuses the page unless they come later.
  if (end > page_.height) {
    if (end > kMaxSide || end * rowBytes > kMaxPixelBytes) return Refuse(error, "image too large");
    page_.height = static_cast<uint32_t>(end);
    page_.pixels.resize(page_.height * rowBytes, 0);
    filled_.resize(page_.height, false);
  }
  for (uint32_t r = 0; r < strip.rows; ++r) {
    const uint32_t y = strip.yOffset + r;
    uint8_t* row = page_.Row(y);
    // The source's rows may be longer than ours, so the two sides advance by different strides.
    std::memcpy(row, buffer + size_t{r} * strip.bytesPerRow, rowBytes);
    // Bits past the last pixel are the source's padding, not the image.
    if (page_.bitsPerPixel == 1 && page_.width % 8 != 0)
      row[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - page_.width % 8));
    // A row sent twice is overwritten but counted once; otherwise a repeat could hide a missing
    // row.
    if (!filled_[y]) ++rowsReceived_;
    filled_[y] = true;
  }
  return true;
}

bool StripAssembler::Finish(Page& page, std::string& error) {
  // With an unknown height and no strips, 0 rows of 0 would pass as complete without the first
  // test.
  if (page_.height == 0 || rowsReceived_ != page_.height)
    return Refuse(error, "the source sent " + std::to_string(rowsReceived_) + " of " +
                             std::to_string(page_.height) + " rows");
  page = std::move(page_);
  page_ = {};
  return true;
}

}  // namespace twscan
