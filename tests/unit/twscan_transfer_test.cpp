// Pages from what a source hands over: packed DIBs, BMP files and memory
// strips, with every malformed size refused before a byte is copied.
#include <gtest/gtest.h>

#include <cstring>

#include "twscan/dib.hpp"
#include "twscan/strips.hpp"

namespace twscan {
namespace {

// Builds images byte by byte and compares the pages made from them. Put32 and Put16 overwrite
// bytes that must already exist, in the host's byte order, so the tests count on a little-endian
// host. Dib lays out header, palette and rows for PageFromDib, and a file header in front makes it
// input for PageFromBmpFile. Strip describes a piece for StripAssembler, which is used as Begin,
// Add for each strip, then Finish. Pages come out top row first, in R,G,B order and without row
// padding.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// A packed DIB of width x |height| with the given palette and rows as
// stored (already padded, in file order).
std::vector<uint8_t> Dib(int32_t width, int32_t height, uint16_t bits,
                         const std::vector<uint32_t>& palette, const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> dib(40 + 4 * palette.size());
  // The offsets are those of a BITMAPINFOHEADER: its size at 0, width at 4, height at 8, planes at
  // 12, bits at 14, resolution at 24 and 28, colours used at 32. The resolution is in pixels per
  // metre: 11811 * 0.0254 is 299.9994, read back as 300 dpi. Fields not written stay 0, and for
  // the compression at 16 that means plain rows.
  Put32(dib, 0, 40);
  Put32(dib, 4, static_cast<uint32_t>(width));
  // A negative height, the mark of top-down rows, keeps its bits through the cast.
  Put32(dib, 8, static_cast<uint32_t>(height));
  Put16(dib, 12, 1);
  Put16(dib, 14, bits);
  Put32(dib, 24, 11811);
  Put32(dib, 28, 11811);
  Put32(dib, 32, static_cast<uint32_t>(palette.size()));
  for (size_t i = 0; i < palette.size(); ++i) Put32(dib, 40 + 4 * i, palette[i]);
  dib.insert(dib.end(), rows.begin(), rows.end());
  return dib;
}

TEST(TwscanDib, ReadsEachDepthIntoTopDownRgbRows) {
  std::string error;
  Page page;
  // 24-bit, bottom-up, B,G,R, rows padded to 8 bytes for width 2.
  const std::vector<uint8_t> colour = {
      1, 2, 3, 4, 5, 6, 0, 0,      // bottom row (y = 1)
      7, 8, 9, 10, 11, 12, 0, 0};  // top row (y = 0)
  // The temporary vector lives until the call is over, so its data may be passed on. The size is
  // the 40-byte header and two rows of 8 bytes.
  ASSERT_TRUE(PageFromDib(Dib(2, 2, 24, {}, colour).data(), 40 + 16, page, error)) << error;
  EXPECT_EQ(page.bitsPerPixel, 24);
  EXPECT_EQ(page.xDpi, 300u);
  // The row stored second is the top one and comes first: 7, 8, 9 in B,G,R order becomes 9, 8, 7.
  EXPECT_EQ(page.pixels, (std::vector<uint8_t>{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));

  // Top-down (negative height) keeps the order.
  ASSERT_TRUE(PageFromDib(Dib(2, -2, 24, {}, colour).data(), 40 + 16, page, error)) << error;
  EXPECT_EQ(page.pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));

  // 8-bit grey through a grey palette.
  std::vector<uint32_t> grey(256);
  // The factor puts i into blue, green and red alike, so 200 gives 0xC8C8C8. With such a palette
  // the page can stay at one byte per pixel.
  for (uint32_t i = 0; i < 256; ++i) grey[i] = i * 0x010101u;
  const std::vector<uint8_t> greyRows = {200, 100, 0, 0};  // one row, width 2
  ASSERT_TRUE(PageFromDib(Dib(2, 1, 8, grey, greyRows).data(), 40 + 1024 + 4, page, error));
  EXPECT_EQ(page.bitsPerPixel, 8);
  EXPECT_EQ(page.pixels, (std::vector<uint8_t>{200, 100}));

  // 8-bit with a colour palette becomes RGB.
  const std::vector<uint32_t> colours = {0x00112233, 0x00445566};
  // Only two palette entries are stored, as the header's count says, so the row starts at 40 + 8.
  // Pixel 0 has index 1, and 0x00445566 has red in its higher byte, which gives 44, 55, 66.
  ASSERT_TRUE(PageFromDib(Dib(2, 1, 8, colours, {1, 0, 0, 0}).data(), 40 + 8 + 4, page, error));
  EXPECT_EQ(page.bitsPerPixel, 24);
  EXPECT_EQ(page.pixels, (std::vector<uint8_t>{0x44, 0x55, 0x66, 0x11, 0x22, 0x33}));
}

TEST(TwscanDib, LineArtFollowsThePaletteWhicheverWayRoundItIs) {
  std::string error;
  Page page;
  const std::vector<uint8_t> row = {0b10100000, 0, 0, 0};  // width 3
  struct Case { std::vector<uint32_t> palette; uint8_t expected; };
  // The page has 1 for white whatever the palette says, so the second case turns pixels 1, 0, 1
  // into 0, 1, 0. The five bits past the width must end up clear: inverting the whole byte would
  // give 01011111.
  const Case table[] = {{{0x000000, 0xFFFFFF}, 0b10100000},   // 1 = white
                        {{0xFFFFFF, 0x000000}, 0b01000000}};  // 1 = black: inverted
  for (const Case& c : table) {
    ASSERT_TRUE(PageFromDib(Dib(3, 1, 1, c.palette, row).data(), 40 + 8 + 4, page, error)) << error;
    EXPECT_EQ(page.pixels, std::vector<uint8_t>{c.expected});
  }
}

TEST(TwscanDib, RefusesMalformedImages) {
  const std::vector<uint8_t> rows(16, 0);
  struct Case { const char* what; std::vector<uint8_t> dib; size_t size; };
  std::vector<Case> table;
  // The size is what the function is told, which can be less than the vector holds: 39 is one byte
  // short of the header, and 40 + 15 one short of the last row.
  table.push_back({"shorter than its header", Dib(2, 2, 24, {}, rows), 39});
  table.push_back({"rows past the end", Dib(2, 2, 24, {}, rows), 40 + 15});
  table.push_back({"zero width", Dib(0, 2, 24, {}, rows), 40 + 16});
  table.push_back({"zero height", Dib(2, 0, 24, {}, rows), 40 + 16});
  table.push_back({"16-bit", Dib(2, 2, 16, {}, rows), 40 + 16});
  // At 3 bytes per pixel this row would need more than 32 bits to count, so a 32-bit size would
  // wrap.
  table.push_back({"huge width", Dib(0x7FFFFFFF, 1, 24, {}, rows), 40 + 16});
  table.push_back({"palette past the end", Dib(2, 1, 8, std::vector<uint32_t>(256), {}), 40 + 100});
  // One bit can choose between two colours only, so a third entry is refused even though its bytes
  // are all there.
  table.push_back({"palette larger than depth", Dib(2, 1, 1, {0, 0, 0}, rows), 40 + 12 + 4});
  Case compressed{"compressed", Dib(2, 2, 24, {}, rows), 40 + 16};
  // Dib cannot make this header or the next one, so they are patched afterwards. Offset 16 is the
  // compression, and 1 there means run-length coded rows.
  Put32(compressed.dib, 16, 1);
  table.push_back(compressed);
  Case header{"header size past end", Dib(2, 2, 24, {}, rows), 40 + 16};
  Put32(header.dib, 0, 1000);
  table.push_back(header);
  for (const Case& c : table) {
    Page page;
    std::string error;
    EXPECT_FALSE(PageFromDib(c.dib.data(), c.size, page, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(TwscanDib, ReadsABmpFileFromItsPixelOffset) {
  std::vector<uint8_t> dib = Dib(1, 1, 24, {}, {1, 2, 3, 0});
  // The file header is 14 bytes: "BM" at the start and, at offset 10, where the pixels begin.
  std::vector<uint8_t> file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  // Two bytes of gap between header and rows: the offset must be honoured.
  dib.insert(dib.begin() + 40, {0xEE, 0xEE});
  // Counted from the start of the file, this is 56. Rows taken straight after the DIB's header
  // would begin with the two 0xEE bytes.
  Put32(file, 10, 14 + 40 + 2);
  file.insert(file.end(), dib.begin(), dib.end());
  Page page;
  std::string error;
  ASSERT_TRUE(PageFromBmpFile(file.data(), file.size(), page, error)) << error;
  EXPECT_EQ(page.pixels, (std::vector<uint8_t>{3, 2, 1}));
  Put32(file, 10, 20);
  EXPECT_FALSE(PageFromBmpFile(file.data(), file.size(), page, error)) << "offset inside the header";
  file[0] = 'X';
  EXPECT_FALSE(PageFromBmpFile(file.data(), file.size(), page, error));
}

// Describes a plain strip that starts at the left edge. The two fixed zeros are the compression
// and the column offset, which the refusal table sets to 1 in its compressed and tiled rows.
StripDescriptor Strip(uint32_t bytesPerRow, uint32_t columns, uint32_t rows, uint32_t y,
                      uint32_t written) {
  return {0, bytesPerRow, columns, rows, 0, y, written};
}

TEST(TwscanStrips, AssemblesStripsInAnyOrderAndDropsRowPadding) {
  StripAssembler strips;
  std::string error;
  ASSERT_TRUE(strips.Begin(3, 3, 8, error));
  const uint8_t lower[] = {7, 8, 9, 0xAA};
  const uint8_t upper[] = {1, 2, 3, 0xAA, 4, 5, 6, 0xAA};
  // The last row arrives first and is placed by its y of 2. Each row has 4 bytes for 3 columns,
  // and the 0xAA at its end must not reach the page.
  ASSERT_TRUE(strips.Add(Strip(4, 3, 1, 2, 4), lower, sizeof lower, error)) << error;
  Page page;
  EXPECT_FALSE(strips.Finish(page, error)) << "rows missing";
  // Begin starts the page anew on the same assembler, so the lower strip is sent again.
  ASSERT_TRUE(strips.Begin(3, 3, 8, error));
  ASSERT_TRUE(strips.Add(Strip(4, 3, 1, 2, 4), lower, sizeof lower, error)) << error;
  ASSERT_TRUE(strips.Add(Strip(4, 3, 2, 0, 8), upper, sizeof upper, error)) << error;
  ASSERT_TRUE(strips.Finish(page, error)) << error;
  EXPECT_EQ(page.pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(TwscanStrips, GrowsAPageOfUnknownLengthAndMasksLineArtPadding) {
  StripAssembler strips;
  std::string error;
  // A height of 0 means that the length is not known beforehand. The page then ends at the last
  // row received, here 0 + 2.
  ASSERT_TRUE(strips.Begin(3, 0, 1, error));
  // Three pixels use the top three bits, so 0xFF is cut to 0xE0, while 0xA0 has nothing set beyond
  // them.
  const uint8_t rows[] = {0xFF, 0, 0, 0, 0xA0, 0, 0, 0};
  ASSERT_TRUE(strips.Add(Strip(4, 3, 2, 0, 8), rows, sizeof rows, error)) << error;
  Page page;
  ASSERT_TRUE(strips.Finish(page, error)) << error;
  EXPECT_EQ(page.height, 2u);
  EXPECT_EQ(page.pixels, (std::vector<uint8_t>{0xE0, 0xA0})) << "bits past pixel 3 cleared";
}

TEST(TwscanStrips, RefusesStripsThatDoNotFit) {
  const std::vector<uint8_t> buffer(64, 0);
  struct Case { const char* what; StripDescriptor strip; size_t bufferSize; };
  // The page is 3 x 4 at 8 bits, so a row needs 3 bytes. Two rows from y 3 end at 5, past the
  // fourth, and 3 rows of 4 bytes need 12 where 8 were written. In 32 bits 0xFFFFFFFF + 2 wraps to
  // 1 and 0x80000000 * 2 wraps to 0; both would then seem to fit, so the checks must not wrap.
  const Case table[] = {
      {"rows shorter than the image's", Strip(2, 3, 1, 0, 2), 64},
      {"narrower than the image", Strip(4, 2, 1, 0, 4), 64},
      {"below the last row", Strip(4, 3, 2, 3, 8), 64},
      {"more rows than written", Strip(4, 3, 3, 0, 8), 64},
      {"written past the buffer", Strip(4, 3, 2, 0, 8), 7},
      {"offset overflow", Strip(4, 3, 2, 0xFFFFFFFF, 8), 64},
      {"row size overflow", Strip(0x80000000, 3, 2, 0, 8), 64},
      {"compressed", {1, 4, 3, 1, 0, 0, 4}, 64},
      {"tiled", {0, 4, 3, 1, 1, 0, 4}, 64},
  };
  for (const Case& c : table) {
    // A new assembler for each row, so RowsReceived counts this strip alone.
    StripAssembler strips;
    std::string error;
    ASSERT_TRUE(strips.Begin(3, 4, 8, error));
    EXPECT_FALSE(strips.Add(c.strip, buffer.data(), c.bufferSize, error)) << c.what;
    EXPECT_EQ(strips.RowsReceived(), 0u) << c.what << ": nothing copied";
  }
}

}  // namespace
}  // namespace twscan
