/*
 * Encodes a page as a PNG in memory: signature, header, the resolution when both axes have one,
 * the whole image in one compressed chunk, and the end chunk. Samples go in unconverted, because
 * PNG shares the page's R, G, B order, its 0 for black and its bit packing.
 */
#include <zlib.h>

#include <cstring>

#include "twscan/writers.hpp"

namespace twscan {
namespace {

void PutU32Big(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data, hence start
// after the length and size + 4.
void Chunk(std::vector<uint8_t>& out, const char type[5], const uint8_t* data, size_t size) {
  PutU32Big(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  PutU32Big(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

}  // namespace

std::vector<uint8_t> EncodePng(const Page& page) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutU32Big(header, page.width);
  PutU32Big(header, page.height);
  header.push_back(page.bitsPerPixel == 1 ? 1 : 8);     // bit depth
  header.push_back(page.bitsPerPixel == 24 ? 2 : 0);    // truecolour or greyscale
  header.insert(header.end(), {0, 0, 0});               // deflate, adaptive filter, no interlace
  Chunk(out, "IHDR", header.data(), header.size());

  if (page.xDpi && page.yDpi) {
    std::vector<uint8_t> phys;
    // Dots per inch to dots per metre, rounded: 300 / 0.0254 gives 11811.
    PutU32Big(phys, static_cast<uint32_t>(page.xDpi / 0.0254 + 0.5));
    PutU32Big(phys, static_cast<uint32_t>(page.yDpi / 0.0254 + 0.5));
    phys.push_back(1);  // metres
    Chunk(out, "pHYs", phys.data(), phys.size());
  }

  // Each row starts with filter type 0: the samples are stored as they are.
  const size_t rowBytes = page.RowBytes();
  // One byte more a row for the filter type: 100 colour pixels take 301.
  std::vector<uint8_t> raw((rowBytes + 1) * page.height);
  for (uint32_t y = 0; y < page.height; ++y) {
    raw[y * (rowBytes + 1)] = 0;
    std::memcpy(&raw[y * (rowBytes + 1) + 1], page.Row(y), rowBytes);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  // An empty result tells the caller that compression failed.
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return {};
  Chunk(out, "IDAT", packed.data(), packedSize);
  Chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace twscan
