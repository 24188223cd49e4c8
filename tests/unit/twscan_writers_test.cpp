// The image writers: every format's header and pixel bytes for line-art,
// grey and colour, and PNG decoded back through zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "twscan/writers.hpp"

namespace twscan {
namespace {

// 3 x 2 pages whose pixels differ from each other.
Page Sample(uint16_t bits) {
  Page page;
  EXPECT_TRUE(ShapePage(page, 3, 2, bits));
  page.xDpi = 300;
  page.yDpi = 150;
  if (bits == 1) {
    page.Row(0)[0] = 0b10100000;  // white, black, white
    page.Row(1)[0] = 0b01000000;  // black, white, black
  } else {
    for (size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = static_cast<uint8_t>(10 + 7 * i);
  }
  return page;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b.at(at + 3) - 3, 4);
  return v;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, &b.at(at + 1) - 1, 2);
  return v;
}
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 |
         b.at(at + 3);
}

TEST(TwscanPnm, WritesTheHeaderAndRowsOfEachDepth) {
  struct Case { uint16_t bits; const char* header; };
  const Case table[] = {{1, "P4\n3 2\n"}, {8, "P5\n3 2\n255\n"}, {24, "P6\n3 2\n255\n"}};
  for (const Case& c : table) {
    const Page page = Sample(c.bits);
    const std::vector<uint8_t> out = EncodePnm(page);
    const size_t headerSize = std::strlen(c.header);
    ASSERT_EQ(out.size(), headerSize + page.pixels.size()) << c.bits;
    EXPECT_EQ(std::string(out.begin(), out.begin() + headerSize), c.header);
    for (size_t i = 0; i < page.pixels.size(); ++i) {
      // In PBM a set bit is black; our pages have 1 = white.
      const uint8_t expected = c.bits == 1 ? static_cast<uint8_t>(~page.pixels[i]) : page.pixels[i];
      EXPECT_EQ(out[headerSize + i], expected) << c.bits << " byte " << i;
    }
  }
}

TEST(TwscanBmp, WritesBottomUpPaddedRowsWithPaletteAndBgrOrder) {
  struct Case { uint16_t bits; uint32_t colours; uint32_t stride; };
  const Case table[] = {{1, 2, 4}, {8, 256, 4}, {24, 0, 12}};
  for (const Case& c : table) {
    const Page page = Sample(c.bits);
    const std::vector<uint8_t> out = EncodeBmp(page);
    const uint32_t pixelOffset = 14 + 40 + 4 * c.colours;
    ASSERT_EQ(out.size(), pixelOffset + 2 * c.stride) << c.bits;
    EXPECT_EQ(out[0], 'B');
    EXPECT_EQ(out[1], 'M');
    EXPECT_EQ(Le32(out, 2), out.size());
    EXPECT_EQ(Le32(out, 10), pixelOffset);
    EXPECT_EQ(Le32(out, 14), 40u);
    EXPECT_EQ(Le32(out, 18), 3u);
    EXPECT_EQ(static_cast<int32_t>(Le32(out, 22)), 2) << "positive height: bottom-up";
    EXPECT_EQ(Le16(out, 28), c.bits);
    EXPECT_EQ(Le32(out, 38), 11811u) << "300 dpi in pixels per metre";
    EXPECT_EQ(Le32(out, 46), c.colours);
    if (c.colours) {
      EXPECT_EQ(Le32(out, 54), 0x00000000u) << "entry 0 black";
      EXPECT_EQ(Le32(out, 54 + 4 * (c.colours - 1)), 0x00FFFFFFu) << "last entry white";
    }
    // The file's first row is the page's last.
    const uint8_t* bottom = &out[pixelOffset];
    const uint8_t* top = &out[pixelOffset + c.stride];
    if (c.bits == 24) {
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(top[3 * x], page.Row(0)[3 * x + 2]) << "blue first";
        EXPECT_EQ(top[3 * x + 2], page.Row(0)[3 * x]) << "red last";
        EXPECT_EQ(bottom[3 * x + 1], page.Row(1)[3 * x + 1]);
      }
    } else {
      EXPECT_EQ(0, std::memcmp(top, page.Row(0), page.RowBytes()));
      EXPECT_EQ(0, std::memcmp(bottom, page.Row(1), page.RowBytes()));
    }
    for (uint32_t pad = static_cast<uint32_t>(page.RowBytes()); pad < c.stride; ++pad)
      EXPECT_EQ(top[pad], 0) << "padding is zero";
  }
}

// The value of a TIFF tag whose value fits its entry.
uint32_t TiffTag(const std::vector<uint8_t>& out, uint16_t tag) {
  const uint32_t ifd = Le32(out, 4);
  const uint16_t count = Le16(out, ifd);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + 12u * i;
    if (Le16(out, entry) != tag) continue;
    return Le16(out, entry + 2) == 3 && Le32(out, entry + 4) == 1 ? Le16(out, entry + 8)
                                                                    : Le32(out, entry + 8);
  }
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

TEST(TwscanTiff, WritesABaselineDirectoryAndOneStrip) {
  struct Case { uint16_t bits; uint32_t samples; uint32_t photometric; };
  const Case table[] = {{1, 1, 1}, {8, 1, 1}, {24, 3, 2}};
  for (const Case& c : table) {
    const Page page = Sample(c.bits);
    const std::vector<uint8_t> out = EncodeTiff(page);
    ASSERT_GE(out.size(), 8u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), std::string("II*\0", 4));
    EXPECT_EQ(TiffTag(out, 256), 3u);
    EXPECT_EQ(TiffTag(out, 257), 2u);
    EXPECT_EQ(TiffTag(out, 259), 1u) << "uncompressed";
    EXPECT_EQ(TiffTag(out, 262), c.photometric);
    EXPECT_EQ(TiffTag(out, 277), c.samples);
    EXPECT_EQ(TiffTag(out, 278), 2u);
    EXPECT_EQ(TiffTag(out, 296), 2u) << "inches";
    if (c.samples == 1) {
      EXPECT_EQ(TiffTag(out, 258), c.bits);
    } else {
      const uint32_t at = TiffTag(out, 258);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(Le16(out, at + 2 * i), 8);
    }
    const uint32_t xRes = TiffTag(out, 282);
    EXPECT_EQ(Le32(out, xRes), 300u);
    EXPECT_EQ(Le32(out, xRes + 4), 1u);
    EXPECT_EQ(Le32(out, TiffTag(out, 283)), 150u);
    const uint32_t strip = TiffTag(out, 273);
    ASSERT_EQ(TiffTag(out, 279), page.pixels.size());
    ASSERT_LE(strip + page.pixels.size(), out.size());
    EXPECT_EQ(0, std::memcmp(&out[strip], page.pixels.data(), page.pixels.size()));
  }
}

TEST(TwscanPng, DecodesBackToThePage) {
  struct Case { uint16_t bits; uint8_t depth; uint8_t colourType; };
  const Case table[] = {{1, 1, 0}, {8, 8, 0}, {24, 8, 2}};
  for (const Case& c : table) {
    const Page page = Sample(c.bits);
    const std::vector<uint8_t> out = EncodePng(page);
    ASSERT_GT(out.size(), 8u);
    EXPECT_EQ(0, std::memcmp(out.data(), "\x89PNG\r\n\x1a\n", 8));
    std::vector<uint8_t> idat;
    bool sawHeader = false, sawEnd = false, sawPhys = false;
    for (size_t at = 8; at + 12 <= out.size();) {
      const uint32_t length = Be32(out, at);
      ASSERT_LE(at + 12 + length, out.size());
      const std::string type(out.begin() + at + 4, out.begin() + at + 8);
      const uint8_t* data = &out[at + 8];
      EXPECT_EQ(Be32(out, at + 8 + length), crc32(0, &out[at + 4], length + 4)) << type;
      if (type == "IHDR") {
        sawHeader = true;
        EXPECT_EQ(Be32(out, at + 8), 3u);
        EXPECT_EQ(Be32(out, at + 12), 2u);
        EXPECT_EQ(data[8], c.depth);
        EXPECT_EQ(data[9], c.colourType);
      } else if (type == "pHYs") {
        sawPhys = true;
        EXPECT_EQ(Be32(out, at + 8), 11811u);
        EXPECT_EQ(Be32(out, at + 12), 5906u);
        EXPECT_EQ(data[8], 1);
      } else if (type == "IDAT") {
        idat.insert(idat.end(), data, data + length);
      } else if (type == "IEND") {
        sawEnd = true;
      }
      at += 12 + length;
    }
    EXPECT_TRUE(sawHeader && sawPhys && sawEnd) << c.bits;
    const size_t rowBytes = page.RowBytes();
    std::vector<uint8_t> raw((rowBytes + 1) * page.height + 1);
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK);
    ASSERT_EQ(rawSize, (rowBytes + 1) * page.height);
    for (uint32_t y = 0; y < page.height; ++y) {
      EXPECT_EQ(raw[y * (rowBytes + 1)], 0) << "filter none";
      EXPECT_EQ(0, std::memcmp(&raw[y * (rowBytes + 1) + 1], page.Row(y), rowBytes)) << "row " << y;
    }
  }
}

TEST(TwscanFormats, NamesAndExtensionsPickTheFormat) {
  struct Case { const char* text; std::optional<Format> byName; std::optional<Format> byFile; };
  const Case table[] = {
      {"png", Format::Png, std::nullopt},      {"a.PNG", std::nullopt, Format::Png},
      {"tiff", Format::Tiff, std::nullopt},    {"x.tif", std::nullopt, Format::Tiff},
      {"dir.v2/x.tiff", std::nullopt, Format::Tiff}, {"bmp", Format::Bmp, std::nullopt},
      {"pnm", Format::Pnm, std::nullopt},      {"page.pgm", std::nullopt, Format::Pnm},
      {"jpeg", std::nullopt, std::nullopt},    {"noextension", std::nullopt, std::nullopt},
  };
  for (const Case& c : table) {
    EXPECT_EQ(FormatByName(c.text), c.byName) << c.text;
    EXPECT_EQ(FormatOfFileName(c.text), c.byFile) << c.text;
  }
  for (Format f : {Format::Pnm, Format::Png, Format::Tiff, Format::Bmp})
    EXPECT_EQ(FormatByName(InfoOf(f).name), f);
}

}  // namespace
}  // namespace twscan
