// Measuring a driver's DIB block from its header.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "companion/exchanges/dib_measure.hpp"
#include "protocol/bytes.hpp"

namespace companion {
namespace {

using protocol::StoreU16;
using protocol::StoreU32;

// The defaults describe an uncompressed image of 10 by 3 pixels at 24 bits with a 40-byte header,
// so a case names only the fields it changes. Designated initialisers must follow the declaration
// order, so a new field's place here matters to the tables below.
struct Header {
  uint32_t size = 40;
  int32_t width = 10;
  int32_t height = 3;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t sizeImage = 0;
  uint32_t colours = 0;
};

// Lays the fields out at their BITMAPINFOHEADER offsets in a zero-filled block. Fields not
// written, such as the resolutions at 24 and 28, stay zero, and so do the masks, palette and
// pixels.
std::vector<uint8_t> Block(const Header& h, size_t blockSize) {
  std::vector<uint8_t> block(blockSize);
  // The last store ends at byte 36, so a block too short for a header is returned as zeros instead
  // of being written past its end.
  if (blockSize < 40) return block;
  StoreU32(block.data(), h.size);
  StoreU32(block.data() + 4, uint32_t(h.width));
  // The cast keeps the two's complement bits: a height of -3 is stored as 0xFFFFFFFD.
  StoreU32(block.data() + 8, uint32_t(h.height));
  StoreU16(block.data() + 12, 1);
  StoreU16(block.data() + 14, h.bits);
  StoreU32(block.data() + 16, h.compression);
  StoreU32(block.data() + 20, h.sizeImage);
  StoreU32(block.data() + 32, h.colours);
  return block;
}

TEST(DibMeasure, CountsHeaderMasksPaletteAndRows) {
  struct Case {
    const char* what;
    Header header;
    uint32_t expected;
  };
  // Palette entries take 4 bytes and rows are padded to 4. For gray with 16 colours used, a row of
  // 10 bytes becomes 12, so the total is 40 + 16 * 4 + 12 * 3 = 140.
  const Case table[] = {
      // 10 px x 24 bit = 30 bytes, padded to 32; 3 rows.
      {"RGB, no palette", {}, 40 + 32 * 3},
      {"bottom-up and top-down alike", {.height = -3}, 40 + 32 * 3},
      {"BW: two colours, rows of 4 bytes", {.bits = 1}, 40 + 8 + 4 * 3},
      {"gray: 256 colours", {.bits = 8}, 40 + 1024 + 12 * 3},
      {"gray with 16 colours used", {.bits = 8, .colours = 16}, 40 + 64 + 12 * 3},
      {"16-bit BI_BITFIELDS: three masks", {.bits = 16, .compression = 3}, 40 + 12 + 20 * 3},
      {"32-bit BI_ALPHABITFIELDS: four masks", {.bits = 32, .compression = 6}, 40 + 16 + 40 * 3},
      {"V5 header holds its masks", {.size = 124, .bits = 32, .compression = 3}, 124 + 40 * 3},
      {"biSizeImage larger than the rows", {.sizeImage = 200}, 40 + 200},
      {"biSizeImage smaller than the rows: the rows count", {.sizeImage = 8}, 40 + 32 * 3},
      {"JPEG: the header's length", {.bits = 0, .compression = 4, .sizeImage = 77}, 40 + 77},
  };
  for (const Case& c : table) {
    const std::vector<uint8_t> exact = Block(c.header, c.expected);
    EXPECT_EQ(MeasureDib(exact.data(), exact.size()), c.expected) << c.what;
    // GlobalAlloc rounds blocks up: the slack is not image.
    const std::vector<uint8_t> larger = Block(c.header, c.expected + 4096);
    EXPECT_EQ(MeasureDib(larger.data(), larger.size()), c.expected) << c.what << ", larger block";
    // With the last byte missing the answer must be 0, not the length that is there.
    const std::vector<uint8_t> shorter = Block(c.header, c.expected - 1);
    EXPECT_EQ(MeasureDib(shorter.data(), shorter.size()), 0u) << c.what << ", one byte short";
  }
}

TEST(DibMeasure, RefusesHeadersThatDoNotHoldTogether) {
  struct Case {
    const char* what;
    Header header;
  };
  // Each row changes the valid default header just enough to break one rule. The last two also
  // test the arithmetic: 0xFFFFFFFF colours of 4 bytes pass 32 bits, and the height 0x80000000 has
  // no positive counterpart in int32_t.
  const Case table[] = {
      {"core header", {.size = 12}},
      {"header longer than the block", {.size = 5000}},
      {"no width", {.width = 0}},
      {"negative width", {.width = -10}},
      {"no height", {.height = 0}},
      {"unknown depth", {.bits = 7}},
      {"unknown compression", {.compression = 9}},
      {"RLE without a length", {.bits = 8, .compression = 1}},
      {"palette past the block", {.bits = 8, .colours = 0xFFFFFFFF}},
      {"rows past the block", {.width = 0x7FFFFFFF, .height = int32_t(0x80000000), .bits = 32}},
  };
  for (const Case& c : table) {
    const std::vector<uint8_t> block = Block(c.header, 4096);
    EXPECT_EQ(MeasureDib(block.data(), block.size()), 0u) << c.what;
  }
  // Block writes no header into 39 bytes, so the length is what must be refused before any field
  // counts.
  const std::vector<uint8_t> tiny = Block({}, 39);
  EXPECT_EQ(MeasureDib(tiny.data(), tiny.size()), 0u) << "shorter than a header";
  EXPECT_EQ(MeasureDib(nullptr, 4096), 0u);
}

// A bitmap's packed DIB: the depth it keeps or becomes, and a size that
// the measure of its own header agrees with.
TEST(PackedDibLayout, KeepsPalettedDepthsAndMakesTheRestTrueColour) {
  // Strides are rounded up to 4 bytes: 5 pixels at 24 bits are 15 bytes, so 16, and 33 pixels at 1
  // bit need 5 bytes, so 8.
  const struct {
    int32_t width, height;
    uint32_t bits;
    uint16_t bitCount;
    uint32_t colours, stride, total;
  } cases[] = {
      {5, 3, 24, 24, 0, 16, 40 + 48},
      {5, 3, 32, 24, 0, 16, 40 + 48},
      {5, 3, 16, 24, 0, 16, 40 + 48},
      {5, 3, 8, 8, 256, 8, 40 + 1024 + 24},
      {5, 3, 4, 4, 16, 4, 40 + 64 + 12},
      {33, 2, 1, 1, 2, 8, 40 + 8 + 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    PackedDibLayout layout{};
    ASSERT_TRUE(LayOutPackedDib(c.width, c.height, c.bits, layout));
    EXPECT_EQ(layout.bitCount, c.bitCount);
    EXPECT_EQ(layout.colours, c.colours);
    EXPECT_EQ(layout.stride, c.stride);
    EXPECT_EQ(layout.pixelBytes, c.stride * uint32_t(c.height));
    EXPECT_EQ(layout.total, c.total);
    // The layout's own depth and colour count go back into a header, so the two functions must
    // agree on palette size and row padding.
    const std::vector<uint8_t> block =
        Block({.width = c.width, .height = c.height, .bits = layout.bitCount, .colours = layout.colours},
              layout.total);
    EXPECT_EQ(MeasureDib(block.data(), block.size()), layout.total);
  }
  PackedDibLayout untouched{};
  // The last tuple is about size: a stride of 210000 times 70000 rows is 14.7 billion bytes, more
  // than a 32-bit total can hold.
  for (const auto& [width, height, bits] :
       {std::tuple{0, 3, 24u}, {5, 0, 24u}, {5, -3, 24u}, {5, 3, 0u}, {5, 3, 2u}, {70000, 70000, 24u}})
    EXPECT_FALSE(LayOutPackedDib(width, height, bits, untouched)) << width << "x" << height << "x" << bits;
}

}  // namespace
}  // namespace companion
