/*
 * Lays out a prepared chart as a packed DIB in memory, or as a BMP or TIFF file. The DIB and the
 * BMP share one header and palette writer; the BMP puts a 14-byte file header before it, and both
 * store rows from the bottom up. The TIFF builds its header and tag directory in one buffer and
 * then writes rows from the top down without padding. Pixel bytes come from the chart as they are,
 * so its row order must already suit the format.
 */
#include "vscanner/image_format.hpp"

#include <cstring>
#include <vector>

#include "protocol/bytes.hpp"

namespace vscanner {

using protocol::StoreU16;
using protocol::StoreU32;

namespace {

// There are 39.37 inches in a metre, and the 0.5 rounds to nearest: 300 dpi gives 11811.
uint32_t PelsPerMeter(uint32_t dpi) { return uint32_t(dpi * 39.37 + 0.5); }

// `out` needs room for 40 bytes and 4 more for each palette entry; the rows are left to the
// caller.
void WriteDibHeaderAndPalette(const PageGeometry& g, uint8_t* out) {
  const uint32_t colours = PaletteEntries(g.pixelType);
  std::memset(out, 0, kDibHeaderSize);
  StoreU32(out + 0, kDibHeaderSize);
  StoreU32(out + 4, g.width);
  StoreU32(out + 8, g.height);  // positive: bottom-up
  StoreU16(out + 12, 1);
  StoreU16(out + 14, g.bitsPerPixel);
  StoreU32(out + 16, 0);  // BI_RGB
  StoreU32(out + 20, uint32_t(g.ImageBytes()));
  StoreU32(out + 24, PelsPerMeter(g.xResolution));
  StoreU32(out + 28, PelsPerMeter(g.yResolution));
  StoreU32(out + 32, colours);
  StoreU32(out + 36, colours);
  uint8_t* palette = out + kDibHeaderSize;
  for (uint32_t i = 0; i < colours; ++i) {
    // With two colours index 0 is black and 1 is white, matching the set bit that Encode writes
    // for a light pixel. With 256 each index is its own grey level.
    const uint8_t v = colours == 2 ? uint8_t(i * 255) : uint8_t(i);
    palette[4 * i + 0] = v;
    palette[4 * i + 1] = v;
    palette[4 * i + 2] = v;
    palette[4 * i + 3] = 0;
  }
}

bool Put(std::FILE* file, const void* bytes, size_t count) {
  return std::fwrite(bytes, 1, count, file) == count;
}

}  // namespace

uint32_t PaletteEntries(uint16_t pixelType) {
  return pixelType == TWPT_BW ? 2 : pixelType == TWPT_GRAY ? 256 : 0;
}

uint64_t DibSize(const PageGeometry& g) {
  return kDibHeaderSize + 4ull * PaletteEntries(g.pixelType) + g.ImageBytes();
}

void WriteDib(const Chart& chart, uint8_t* out) {
  const PageGeometry& g = chart.geometry;
  WriteDibHeaderAndPalette(g, out);
  // The rows follow the palette directly: at byte 48 for black and white, 1064 for grey and 40 for
  // RGB.
  CopyRows(chart, 0, g.height, out + kDibHeaderSize + 4 * PaletteEntries(g.pixelType), true);
}

bool WriteBmpFile(const Chart& chart, std::FILE* file) {
  const PageGeometry& g = chart.geometry;
  const uint32_t headers = kDibHeaderSize + 4 * PaletteEntries(g.pixelType);
  // The vector starts as zeros, which leaves the four reserved bytes at offset 6 as the format
  // wants them.
  std::vector<uint8_t> head(14 + headers);
  head[0] = 'B';
  head[1] = 'M';
  StoreU32(head.data() + 2, uint32_t(14 + DibSize(g)));
  StoreU32(head.data() + 10, 14 + headers);
  WriteDibHeaderAndPalette(g, head.data() + 14);
  if (!Put(file, head.data(), head.size())) return false;
  // Tests before it decrements, so the unsigned counter ends after row 0, and a height of 0 writes
  // no rows.
  for (uint32_t y = g.height; y-- > 0;)
    if (!Put(file, ChartRow(chart, y), g.bytesPerRow)) return false;
  return true;
}

// Baseline TIFF, little-endian, uncompressed, one strip; rows unpadded.
bool WriteTiffFile(const Chart& chart, std::FILE* file) {
  const PageGeometry& g = chart.geometry;
  const uint16_t samples = g.pixelType == TWPT_RGB ? 3 : 1;
  // Rounded up to whole bytes but not to the chart's padded stride: 2550 pixels at 1 bit take 319
  // bytes. Only that much of each chart row is written.
  const uint32_t rowBytes = (g.width * g.bitsPerPixel + 7) / 8;
  struct Tag {
    uint16_t id, type;
    uint32_t count, value;
  };
  constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;
  constexpr uint32_t kTagCount = 13;
  constexpr uint32_t kIfd = 8;
  // 8 + 2 + 13 * 12 + 4 = 170, and the pixel data begins at 192. The 4 bytes after the tags stay
  // zero, which marks the last directory.
  constexpr uint32_t kExtra = kIfd + 2 + kTagCount * 12 + 4;  // bits per sample, resolutions
  const uint32_t dataOffset = kExtra + 6 + 16;
  // TIFF wants the tags in ascending order of id; a new one must go in its place and raise
  // kTagCount.
  const Tag tags[kTagCount] = {
      {254, kLong, 1, 0},
      {256, kLong, 1, g.width},
      {257, kLong, 1, g.height},
      {258, kShort, samples, samples == 3 ? kExtra : g.bitsPerPixel},
      {259, kShort, 1, 1},
      {262, kShort, 1, samples == 3 ? 2u : 1u},  // RGB, or BlackIsZero
      {273, kLong, 1, dataOffset},
      {277, kShort, 1, samples},
      {278, kLong, 1, g.height},
      {279, kLong, 1, rowBytes * g.height},
      {282, kRational, 1, kExtra + 6},
      {283, kRational, 1, kExtra + 14},
      {296, kShort, 1, 2},  // inches
  };
  std::vector<uint8_t> head(dataOffset, 0);
  uint8_t* h = head.data();
  h[0] = 'I', h[1] = 'I';
  StoreU16(h + 2, 42);
  StoreU32(h + 4, kIfd);
  StoreU16(h + kIfd, kTagCount);
  for (uint32_t i = 0; i < kTagCount; ++i) {
    uint8_t* entry = h + kIfd + 2 + 12 * i;
    StoreU16(entry, tags[i].id);
    StoreU16(entry + 2, tags[i].type);
    StoreU32(entry + 4, tags[i].count);
    // A single short sits in the first two bytes of the value field. The three RGB sample sizes do
    // not fit there, so that tag stores an offset as a full 32-bit number.
    if (tags[i].type == kShort && tags[i].count == 1)
      StoreU16(entry + 8, uint16_t(tags[i].value));
    else
      StoreU32(entry + 8, tags[i].value);
  }
  // Only an RGB file points at these three values; the room is kept in all files so that the
  // offsets stay constant.
  for (int i = 0; i < 3; ++i) StoreU16(h + kExtra + 2 * i, 8);
  // Each resolution is a rational, a numerator followed by a denominator of 1.
  StoreU32(h + kExtra + 6, g.xResolution);
  StoreU32(h + kExtra + 10, 1);
  StoreU32(h + kExtra + 14, g.yResolution);
  StoreU32(h + kExtra + 18, 1);
  if (!Put(file, h, head.size())) return false;
  for (uint32_t y = 0; y < g.height; ++y)
    if (!Put(file, ChartRow(chart, y), rowBytes)) return false;
  return true;
}

}  // namespace vscanner
