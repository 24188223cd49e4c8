// twscan's JPEG files, decoded by libjpeg: the size and the error against
// the page both follow the quality.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "twscan/jpeg.hpp"

namespace twscan {
namespace {

// A page with smooth ramps and sharp edges, of a size that is no multiple
// of the 8 x 8 block.
Page TestPage(uint16_t bitsPerPixel, uint32_t width = 83, uint32_t height = 45) {
  // The 1-bit branch below only sets bits, so it relies on ShapePage giving rows that start at
  // zero.
  Page page;
  EXPECT_TRUE(ShapePage(page, width, height, bitsPerPixel));
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = page.Row(y);
    for (uint32_t x = 0; x < width; ++x) {
      // The stripes are 7 pixels wide and 5 rows high, so their edges fall at varying places
      // within the 8 x 8 blocks.
      const bool stripe = (x / 7 + y / 5) % 2 == 0;
      // At the default size both ramps stay within a byte: 3 * 82 is 246 and 250 - 4 * 44 is 74. A
      // wider or higher page would wrap around and add more edges.
      const uint8_t level = static_cast<uint8_t>(stripe ? 3 * x : 250 - 4 * y);
      if (bitsPerPixel == 24) {
        row[3 * x] = level, row[3 * x + 1] = static_cast<uint8_t>(5 * y), row[3 * x + 2] = static_cast<uint8_t>(255 - level);
      } else if (bitsPerPixel == 8) {
        row[x] = level;
      } else if (stripe) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  page.xDpi = page.yDpi = 150;
  return page;
}

struct Decoded {
  uint32_t width = 0, height = 0;
  int components = 0;
  uint16_t xDensity = 0;
  std::vector<uint8_t> samples;
};

// Reads a whole file from memory into rows without padding. The libjpeg calls depend on their
// order: the output size is set only once decompression has started, and finishing requires that
// all rows were read.
Decoded Decode(const std::vector<uint8_t>& file) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  errors.error_exit = [](j_common_ptr) {
    ADD_FAILURE() << "libjpeg refused the file";
    std::abort();  // libjpeg cannot return from here
  };
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  Decoded out;
  out.width = info.output_width;
  out.height = info.output_height;
  out.components = info.output_components;
  out.xDensity = info.X_density;
  out.samples.resize(size_t{out.width} * out.height * out.components);
  // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer and ends
  // the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.samples.data() + size_t{info.output_scanline} * out.width * out.components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// The page's samples as libjpeg gives them back: line-art as 0 or 255.
std::vector<uint8_t> Expected(const Page& page) {
  // These pixels are compared byte for byte with the decoded samples, so the page's rows must be
  // free of padding too.
  if (page.bitsPerPixel != 1) return page.pixels;
  std::vector<uint8_t> samples;
  for (uint32_t y = 0; y < page.height; ++y)
    for (uint32_t x = 0; x < page.width; ++x) samples.push_back((page.Row(y)[x / 8] & (0x80 >> (x % 8))) ? 255 : 0);
  return samples;
}

// The first list sets the length, so it must not be empty and the second must be at least as long.
double MeanError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / a.size();
}

// Each step up in quality must give a strictly larger file and a strictly smaller error. The
// starting values of 0 and 1e9 let the first quality pass. Line-art is expected back as one gray
// component, like 8-bit pages.
TEST(TwscanJpeg, SizeAndErrorFollowTheQuality) {
  for (uint16_t bits : {uint16_t{24}, uint16_t{8}, uint16_t{1}}) {
    const Page page = TestPage(bits);
    const std::vector<uint8_t> expected = Expected(page);
    size_t lastSize = 0;
    double lastError = 1e9;
    for (int quality : {1, 10, 50, 75, 90, 100}) {
      const std::vector<uint8_t> file = EncodeJpeg(page, quality);
      ASSERT_FALSE(file.empty());
      const Decoded decoded = Decode(file);
      ASSERT_EQ(decoded.width, page.width);
      ASSERT_EQ(decoded.height, page.height);
      ASSERT_EQ(decoded.components, bits == 24 ? 3 : 1);
      EXPECT_EQ(decoded.xDensity, 150);
      const double error = MeanError(decoded.samples, expected);
      EXPECT_GT(file.size(), lastSize) << bits << "-bit, quality " << quality;
      EXPECT_LT(error, lastError) << bits << "-bit, quality " << quality;
      // Even the best quality loses a little, so the bound is a mean of 2 levels out of 255, not
      // equality.
      if (quality == 100) EXPECT_LT(error, 2.0) << bits << "-bit";
      lastSize = file.size();
      lastError = error;
    }
  }
}

// A single pixel is far less than one block, yet the file must keep the true size. A page without
// pixels gives an empty result in place of a file.
TEST(TwscanJpeg, PagesOfOnePixelAndNone) {
  const Page dot = TestPage(24, 1, 1);
  const Decoded decoded = Decode(EncodeJpeg(dot, 75));
  EXPECT_EQ(decoded.width, 1u);
  EXPECT_EQ(decoded.height, 1u);
  EXPECT_TRUE(EncodeJpeg(Page{}, 75).empty());
}

}  // namespace
}  // namespace twscan
