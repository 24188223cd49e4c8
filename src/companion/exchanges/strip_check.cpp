#include "companion/exchanges/strip_check.hpp"

namespace companion {

const char* StripLie(const TW_IMAGEMEMXFER& strip, uint32_t bufferLength, const TW_IMAGEINFO* info) {
  // 64-bit sums and products of 32-bit fields cannot wrap.
  const uint64_t rows = strip.Rows, bytesPerRow = strip.BytesPerRow, columns = strip.Columns;
  if (strip.BytesWritten > bufferLength) return "BytesWritten is more than the buffer holds";
  // Compressed rows have no fixed length; uncompressed ones are what the
  // application reads out of the buffer.
  if (strip.Compression == TWCP_NONE) {
    if (rows * bytesPerRow > strip.BytesWritten) return "Rows of BytesPerRow are more than BytesWritten";
    const int64_t bits = info ? info->BitsPerPixel : 0;
    if (rows != 0 && bits > 0 && (columns * uint64_t(bits) + 7) / 8 > bytesPerRow)
      return "BytesPerRow is shorter than Columns pixels";
  }
  if (info && info->ImageLength > 0 && strip.YOffset + rows > uint64_t(info->ImageLength))
    return "YOffset and Rows reach past the image's length";
  if (info && info->ImageWidth > 0 && strip.XOffset + columns > uint64_t(info->ImageWidth))
    return "XOffset and Columns reach past the image's width";
  return nullptr;
}

}  // namespace companion
