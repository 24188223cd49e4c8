// How many bytes of a block a packed DIB takes, read from its own header:
// the header, the BI_BITFIELDS masks, the colour table and the pixels. A
// driver's block may be larger than its image (GlobalAlloc rounds up), and
// a driver's header may be wrong; the image never reaches past the block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace companion {

// The DIB's size, or 0 when its header does not hold together or claims
// more bytes than `blockSize`.
uint32_t MeasureDib(const uint8_t* block, size_t blockSize);

// The packed DIB (BITMAPINFOHEADER, colour table, bottom-up rows) that a
// bitmap of `width` x `height` pixels of `bitsPerPixel` becomes: 1, 4 and
// 8 bits keep their depth and a full colour table; more become 24-bit RGB,
// the true-colour DIB TWAIN applications read. False for a bitmap without
// pixels, of another depth, or of 4 GB or more.
struct PackedDibLayout {
  uint16_t bitCount;
  uint32_t colours;     // colour table entries
  uint32_t stride;      // bytes per row
  uint32_t pixelBytes;  // stride * height
  uint32_t total;       // header, table and pixels
};
bool LayOutPackedDib(int32_t width, int32_t height, uint32_t bitsPerPixel, PackedDibLayout& out);

}  // namespace companion
