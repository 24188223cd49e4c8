#include "companion/exchanges/dib_measure.hpp"

#include <algorithm>

#include "protocol/bytes.hpp"

namespace companion {

namespace {

using protocol::LoadU16;
using protocol::LoadU32;

// BITMAPINFOHEADER and its longer successors (V4, V5) start alike.
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5,
                   kAlphaBitfields = 6;

bool KnownDepth(uint16_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

uint32_t MeasureDib(const uint8_t* dib, size_t blockSize) {
  if (!dib || blockSize < kInfoHeaderSize) return 0;
  const uint64_t header = LoadU32(dib);
  const int32_t width = int32_t(LoadU32(dib + 4));
  const int32_t height = int32_t(LoadU32(dib + 8));
  const uint16_t bits = LoadU16(dib + 14);
  const uint32_t compression = LoadU32(dib + 16);
  const uint64_t sizeImage = LoadU32(dib + 20);
  const uint64_t colourCount = LoadU32(dib + 32);
  if (header < kInfoHeaderSize || header > blockSize || width <= 0 || height == 0) return 0;

  // A plain 40-byte header is followed by the masks; the longer headers
  // hold them.
  uint64_t masks = 0;
  if (header == kInfoHeaderSize && compression == kBitfields) masks = 12;
  if (header == kInfoHeaderSize && compression == kAlphaBitfields) masks = 16;

  uint64_t colours = colourCount;
  if (colours == 0 && bits <= 8 && bits != 0) colours = uint64_t(1) << bits;

  uint64_t pixels = 0;
  switch (compression) {
    case kRgb:
    case kBitfields:
    case kAlphaBitfields: {
      // Rows are what a reader walks: a biSizeImage smaller than them would
      // send it past the end.
      if (!KnownDepth(bits)) return 0;
      const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
      const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
      if (rows > blockSize / stride) return 0;  // and the product cannot wrap
      pixels = std::max(stride * rows, sizeImage);
      break;
    }
    case kRle8:
    case kRle4:
    case kJpeg:
    case kPng:
      // Compressed: only the header knows the length.
      pixels = sizeImage;
      if (pixels == 0) return 0;
      break;
    default:
      return 0;
  }
  // Each term is below 2^35, so the sum cannot wrap.
  const uint64_t total = header + masks + 4 * colours + pixels;
  if (total > blockSize || total > UINT32_MAX) return 0;
  return uint32_t(total);
}

bool LayOutPackedDib(int32_t width, int32_t height, uint32_t bitsPerPixel, PackedDibLayout& out) {
  if (width <= 0 || height <= 0 || bitsPerPixel == 0) return false;
  const uint16_t bits = bitsPerPixel > 8 ? 24 : uint16_t(bitsPerPixel);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  const uint64_t colours = bits <= 8 ? uint64_t(1) << bits : 0;
  // Each factor is below 2^31, so no product of two can wrap.
  const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
  const uint64_t pixels = stride * uint64_t(height);
  const uint64_t total = kInfoHeaderSize + 4 * colours + pixels;
  if (total > UINT32_MAX) return false;
  out = {bits, uint32_t(colours), uint32_t(stride), uint32_t(pixels), uint32_t(total)};
  return true;
}

}  // namespace companion
