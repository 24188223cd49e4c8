// The image writers: every format's header and pixel bytes for line-art,
// grey and colour; PNG, TIFF and PDF decoded back through zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>

#include "twscan/document.hpp"
#include "twscan/writers.hpp"

namespace twscan {
namespace {

// 3 x 2 pages whose pixels differ from each other.
Page Sample(uint16_t bits) {
  // The two resolutions differ so that a writer swapping the axes shows up in every format that
  // stores them.
  Page page;
  EXPECT_TRUE(ShapePage(page, 3, 2, bits));
  page.xDpi = 300;
  page.yDpi = 150;
  if (bits == 1) {
    // The leftmost pixel is the top bit, so a 3-pixel row uses bits 7 to 5 and leaves the low five
    // bits zero.
    page.Row(0)[0] = 0b10100000;  // white, black, white
    page.Row(1)[0] = 0b01000000;  // black, white, black
  } else {
    // Colour has 3 x 3 x 2 = 18 bytes, running from 10 to 10 + 7 * 17 = 129. Nothing wraps at 256,
    // so each byte is unique and a swapped channel, pixel or row cannot compare equal.
    for (size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = static_cast<uint8_t>(10 + 7 * i);
  }
  return page;
}

// Checking the last byte with at() throws when the four bytes do not all fit, and stepping back 3
// then gives the first. The memcpy allows any alignment but keeps host byte order, so this reads
// little-endian only on a little-endian machine.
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
// Built by shifts, so the result does not depend on the host's byte order. Each byte goes through
// at(), and a read past the end throws.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 |
         b.at(at + 3);
}

TEST(TwscanPnm, WritesTheHeaderAndRowsOfEachDepth) {
  struct Case { uint16_t bits; const char* header; };
  // P4 carries no maximum-value line, unlike P5 and P6. The colour file is 11 header bytes plus 18
  // pixel bytes, 29 in all.
  const Case table[] = {{1, "P4\n3 2\n"}, {8, "P5\n3 2\n255\n"}, {24, "P6\n3 2\n255\n"}};
  for (const Case& c : table) {
    const Page page = Sample(c.bits);
    const std::vector<uint8_t> out = EncodePnm(page);
    const size_t headerSize = std::strlen(c.header);
    // This has to be an ASSERT: the loop below indexes out by the page's size and would run past a
    // shorter file.
    ASSERT_EQ(out.size(), headerSize + page.pixels.size()) << c.bits;
    EXPECT_EQ(std::string(out.begin(), out.begin() + headerSize), c.header);
    for (size_t i = 0; i < page.pixels.size(); ++i) {
      // In PBM a set bit is black; our pages have 1 = white.
      const uint8_t expected = c.bits == 1 ? static_cast<uint8_t>(~page.pixels[i]) : page.pixels[i];
      // The whole byte is compared, so the padding bits are inverted too: row 0 of the line-art
      // page, 10100000, must come out as 01011111.
      EXPECT_EQ(out[headerSize + i], expected) << c.bits << " byte " << i;
    }
  }
}

TEST(TwscanBmp, WritesBottomUpPaddedRowsWithPaletteAndBgrOrder) {
  struct Case { uint16_t bits; uint32_t colours; uint32_t stride; };
  // Rows are padded to a multiple of four bytes: 1 byte becomes 4, 3 become 4, and 9 become 12.
  // Colour has no palette.
  const Case table[] = {{1, 2, 4}, {8, 256, 4}, {24, 0, 12}};
  for (const Case& c : table) {
    const Page page = Sample(c.bits);
    const std::vector<uint8_t> out = EncodeBmp(page);
    // A 14-byte file header, a 40-byte info header, then 4 bytes for each palette entry: 62 for
    // line-art, 1078 for grey, 54 for colour.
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
    // 300 / 0.0254 is 11811.02, rounded to the nearest whole number.
    EXPECT_EQ(Le32(out, 38), 11811u) << "300 dpi in pixels per metre";
    EXPECT_EQ(Le32(out, 46), c.colours);
    if (c.colours) {
      // The palette starts right after the two headers, at 54. Its last entry is at 58 for
      // line-art and at 1074 for grey. With 0 as black and the last entry as white, the page's own
      // bits and grey levels can be stored unchanged.
      EXPECT_EQ(Le32(out, 54), 0x00000000u) << "entry 0 black";
      EXPECT_EQ(Le32(out, 54 + 4 * (c.colours - 1)), 0x00FFFFFFu) << "last entry white";
    }
    // The file's first row is the page's last.
    const uint8_t* bottom = &out[pixelOffset];
    // The page has two rows, so its first row is the second one stored.
    const uint8_t* top = &out[pixelOffset + c.stride];
    if (c.bits == 24) {
      // Red and blue trade places within each pixel while green stays in the middle. Green is
      // checked on the bottom row, which also proves that the row order holds for colour.
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(top[3 * x], page.Row(0)[3 * x + 2]) << "blue first";
        EXPECT_EQ(top[3 * x + 2], page.Row(0)[3 * x]) << "red last";
        EXPECT_EQ(bottom[3 * x + 1], page.Row(1)[3 * x + 1]);
      }
    } else {
      EXPECT_EQ(0, std::memcmp(top, page.Row(0), page.RowBytes()));
      EXPECT_EQ(0, std::memcmp(bottom, page.Row(1), page.RowBytes()));
    }
    // Covers bytes 1 to 3 for line-art, byte 3 for grey and bytes 9 to 11 for colour.
    for (uint32_t pad = static_cast<uint32_t>(page.RowBytes()); pad < c.stride; ++pad)
      EXPECT_EQ(top[pad], 0) << "padding is zero";
  }
}

// A TIFF's directories read back: each page's tags and its pixels
// inflated from its Deflate strips.
struct TiffPage {
  // Every tag maps to a list, even when it holds one value. A rational is kept as two entries,
  // numerator then denominator.
  std::map<uint16_t, std::vector<uint32_t>> tags;
  // The inflated strips joined in file order, which makes them comparable with Page::pixels
  // directly.
  std::vector<uint8_t> pixels;
};

// Follows the chain of directories from the offset at byte 4. Problems are reported with EXPECT,
// since ASSERT cannot be used in a function that returns a value, and a read outside the file
// throws from Le16 or Le32.
std::vector<TiffPage> ReadTiff(const std::vector<uint8_t>& out) {
  std::vector<TiffPage> pages;
  // The length is given explicitly because the fourth byte is a NUL, which would otherwise end the
  // string early.
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), std::string("II*\0", 4));
  // A directory is a 2-byte entry count, 12 bytes per entry, then the offset of the next
  // directory, with 0 ending the chain. The limit of 100 pages stops a chain that loops back on
  // itself.
  for (uint32_t ifd = Le32(out, 4); ifd != 0 && pages.size() < 100; ifd = Le32(out, ifd + 2 + 12u * Le16(out, ifd))) {
    EXPECT_EQ(ifd % 2, 0u) << "directories start on a word";
    TiffPage page;
    for (uint16_t i = 0; i < Le16(out, ifd); ++i) {
      const size_t entry = ifd + 2 + 12u * i;
      const uint16_t type = Le16(out, entry + 2);
      const uint32_t count = Le32(out, entry + 4);
      // Type 3 is a 2-byte short. The rest are read as 4-byte longs, including type 5, a rational
      // made of two of them.
      const uint32_t size = type == 3 ? 2 : 4;
      std::vector<uint32_t>& values = page.tags[Le16(out, entry)];
      // Up to four bytes of values sit in the entry itself, and anything longer is reached through
      // an offset. Two shorts fit, but the three bit depths of a colour page take 6 bytes and do
      // not. A rational takes 8 and never fits.
      const size_t at = (type == 5 || count * size > 4) ? Le32(out, entry + 8) : entry + 8;
      for (uint32_t k = 0; k < (type == 5 ? 2 : count); ++k)
        values.push_back(size == 2 ? Le16(out, at + 2 * k) : Le32(out, at + 4 * k));
    }
    // Taking a second reference after this one is fine because inserting into a std::map does not
    // move its elements. A missing tag yields an empty list here, so no pixels are read and the
    // caller's comparison fails.
    const std::vector<uint32_t>& offsets = page.tags[273];
    const std::vector<uint32_t>& counts = page.tags[279];
    EXPECT_EQ(offsets.size(), counts.size());
    for (size_t k = 0; k < offsets.size() && k < counts.size(); ++k) {
      std::vector<uint8_t> raw(1 << 22);
      // uncompress reads this as the room available, here 4 MiB, and overwrites it with the number
      // of bytes produced.
      uLongf rawSize = raw.size();
      // Widened to 64 bits so that a huge offset plus its count cannot wrap round and pass.
      EXPECT_LE(uint64_t{offsets[k]} + counts[k], out.size());
      EXPECT_EQ(uncompress(raw.data(), &rawSize, &out.at(offsets[k]), counts[k]), Z_OK) << "strip " << k;
      page.pixels.insert(page.pixels.end(), raw.begin(), raw.begin() + rawSize);
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

TEST(TwscanTiff, WritesEveryPageDeflatedWithItsOwnDirectory) {
  // Line-art, grey and colour pages in one file, and a page tall enough
  // for several strips.
  Page tall;
  // 700,000 bytes of grey, enough to need more than one strip.
  ASSERT_TRUE(ShapePage(tall, 1000, 700, 8));
  for (size_t i = 0; i < tall.pixels.size(); ++i) tall.pixels[i] = static_cast<uint8_t>(i * 31 / 7);
  tall.xDpi = tall.yDpi = 200;
  const Page pages[] = {Sample(1), Sample(8), Sample(24), tall};
  struct Expect { uint32_t samples, photometric, bits; };
  // A colour page is three samples of 8 bits, not one of 24, so bits here differs from the page's
  // own depth.
  const Expect expect[] = {{1, 1, 1}, {1, 1, 8}, {3, 2, 8}, {1, 1, 8}};
  MemorySink sink;
  std::unique_ptr<Document> tiff = TiffDocument();
  for (const Page& page : pages) ASSERT_TRUE(tiff->AddPage(sink, page));
  ASSERT_TRUE(tiff->Finish(sink));
  // The sink is read only after Finish, when the document is complete.
  const std::vector<TiffPage> read = ReadTiff(sink.bytes);
  ASSERT_EQ(read.size(), std::size(pages));
  for (size_t i = 0; i < read.size(); ++i) {
    // A mutable copy, because operator[] is not available on a const map. A missing tag then
    // compares as an empty list instead of throwing.
    std::map<uint16_t, std::vector<uint32_t>> tags = read[i].tags;
    EXPECT_EQ(tags[256], std::vector<uint32_t>{pages[i].width}) << i;
    EXPECT_EQ(tags[257], std::vector<uint32_t>{pages[i].height});
    EXPECT_EQ(tags[259], std::vector<uint32_t>{8}) << "Deflate";
    EXPECT_EQ(tags[262], std::vector<uint32_t>{expect[i].photometric});
    EXPECT_EQ(tags[277], std::vector<uint32_t>{expect[i].samples});
    // Parentheses matter here: they repeat the depth once per sample, giving {8, 8, 8} for colour.
    EXPECT_EQ(tags[258], std::vector<uint32_t>(expect[i].samples, expect[i].bits));
    EXPECT_EQ(tags[282], (std::vector<uint32_t>{pages[i].xDpi, 1}));
    EXPECT_EQ(tags[283], (std::vector<uint32_t>{pages[i].yDpi, 1}));
    EXPECT_EQ(tags[296], std::vector<uint32_t>{2}) << "inches";
    EXPECT_EQ(tags[297], (std::vector<uint32_t>{static_cast<uint32_t>(i), 0})) << "page number";
    EXPECT_EQ(read[i].pixels, pages[i].pixels) << "page " << i;
  }
  EXPECT_GT(read[3].tags.at(273).size(), 1u) << "the tall page has several strips";
}

TEST(TwscanTiff, AFailedWriteFailsThePage) {
  // A sink that refuses its second write: the second page fails, and the
  // document says so rather than claiming the page.
  struct Refusing final : Sink {
    int writes = 0;
    MemorySink inner;
    // Only the first call gets through, and the && keeps refused bytes out of inner. The first
    // page must succeed, so a document has to put a whole page, with any file header, into a
    // single Write.
    bool Write(const uint8_t* b, size_t n) override { return ++writes < 2 && inner.Write(b, n); }
    // Patches are not counted, so going back over bytes already written neither fails nor uses up
    // the one allowed write.
    bool Patch(uint64_t at, const uint8_t* b, size_t n) override { return inner.Patch(at, b, n); }
    uint64_t Size() const override { return inner.Size(); }
    std::string Error() const override { return "disk full"; }
  };
  for (auto make : {TiffDocument, PdfDocument}) {
    // A new sink for each document restarts the count of writes.
    Refusing sink;
    std::unique_ptr<Document> document = make();
    EXPECT_TRUE(document->AddPage(sink, Sample(8)));
    EXPECT_FALSE(document->AddPage(sink, Sample(8)));
    // The refused page is not counted.
    EXPECT_EQ(document->Pages(), 1);
  }
  MemorySink empty;
  EXPECT_FALSE(TiffDocument()->Finish(empty)) << "a file of no pages is not a TIFF";
  EXPECT_FALSE(PdfDocument()->Finish(empty));
}

// A PDF read back as far as a viewer does: the cross-reference table must
// point at each object, the page tree must list every page, and each
// image must inflate to its page's pixels.
std::string ObjectAt(const std::string& pdf, size_t offset) {
  const size_t end = pdf.find("endobj", offset);
  // An object without an end comes back empty, which then fails the caller's check for its "n 0
  // obj" opening.
  return end == std::string::npos ? std::string() : pdf.substr(offset, end - offset);
}

TEST(TwscanPdf, WritesEveryPageAtItsSizeWithAConsistentXref) {
  Page colour = Sample(24);
  colour.xDpi = colour.yDpi = 150;  // 3 x 2 pixels at 150 dpi: 1.44 x 0.96 pt
  const Page pages[] = {Sample(1), Sample(8), colour};
  MemorySink sink;
  std::unique_ptr<Document> pdf = PdfDocument();
  for (const Page& page : pages) ASSERT_TRUE(pdf->AddPage(sink, page));
  ASSERT_TRUE(pdf->Finish(sink));
  const std::string text(sink.bytes.begin(), sink.bytes.end());
  // rfind with position 0 tests for a prefix without searching the rest of the text.
  ASSERT_EQ(text.rfind("%PDF-1.4\n", 0), 0u);
  ASSERT_EQ(text.substr(text.size() - 6), "%%EOF\n");
  const size_t startxref = text.rfind("startxref\n");
  ASSERT_NE(startxref, std::string::npos);
  const size_t xref = std::stoul(text.substr(startxref + 10));
  ASSERT_EQ(text.compare(xref, 5, "xref\n"), 0);
  // The 7 skips "xref\n" and the "0 " that gives the first object number, leaving the number of
  // entries.
  const size_t count = std::stoul(text.substr(xref + 7));
  // The free entry 0, the catalog and the page tree, then three objects per page: 12 for three
  // pages.
  ASSERT_EQ(count, 3 + 3 * std::size(pages));
  const size_t entries = text.find('\n', xref + 5) + 1;  // 20 bytes each
  std::vector<std::string> objects(count);
  // Entry 0 heads the free list and points at no object. The others open with a ten-digit offset,
  // and the fixed 20-byte size is what lets them be indexed.
  for (size_t n = 1; n < count; ++n) {
    const size_t offset = std::stoul(text.substr(entries + 20 * n, 10));
    objects[n] = ObjectAt(text, offset);
    ASSERT_EQ(objects[n].rfind(std::to_string(n) + " 0 obj", 0), 0u) << "xref entry " << n;
  }
  EXPECT_NE(objects[1].find("/Type /Catalog /Pages 2 0 R"), std::string::npos);
  // Page i is object 3 + 3 * i and its image is object 5 + 3 * i, so the pages are 3, 6 and 9 and
  // the images 5, 8 and 11.
  EXPECT_NE(objects[2].find("/Kids [3 0 R 6 0 R 9 0 R ] /Count 3"), std::string::npos) << objects[2];
  // A point is 1/72 inch: 3 * 72 / 300 = 0.72 wide and 2 * 72 / 150 = 0.96 high.
  EXPECT_NE(objects[3].find("/MediaBox [0 0 0.72 0.96]"), std::string::npos) << "300 x 150 dpi: " << objects[3];
  EXPECT_NE(objects[9].find("/MediaBox [0 0 1.44 0.96]"), std::string::npos) << objects[9];
  const char* spaces[] = {"/DeviceGray /BitsPerComponent 1", "/DeviceGray /BitsPerComponent 8",
                          "/DeviceRGB /BitsPerComponent 8"};
  for (size_t i = 0; i < std::size(pages); ++i) {
    const std::string& image = objects[5 + 3 * i];
    EXPECT_NE(image.find(spaces[i]), std::string::npos) << image;
    EXPECT_NE(image.find("/Width 3 /Height 2"), std::string::npos);
    const size_t length = std::stoul(image.substr(image.find("/Length ") + 8));
    const size_t data = image.find("stream\n") + 7;
    // The largest page here is 18 bytes, so 64 leaves room to notice surplus output.
    std::vector<uint8_t> raw(64);
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(image.data() + data), length),
              Z_OK);
    raw.resize(rawSize);
    EXPECT_EQ(raw, pages[i].pixels) << "page " << i;
    // The end marker must follow exactly length bytes after the data starts, which proves /Length
    // itself.
    EXPECT_EQ(image.compare(data + length, 10, "\nendstream"), 0);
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
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes are the
    // smallest that can remain.
    for (size_t at = 8; at + 12 <= out.size();) {
      const uint32_t length = Be32(out, at);
      ASSERT_LE(at + 12 + length, out.size());
      const std::string type(out.begin() + at + 4, out.begin() + at + 8);
      const uint8_t* data = &out[at + 8];
      // The CRC covers the type and the data but not the length field, hence length + 4 bytes
      // starting at the type.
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
        // 150 / 0.0254 is 5905.51, which rounds up, so a writer that truncates fails here.
        EXPECT_EQ(Be32(out, at + 12), 5906u);
        EXPECT_EQ(data[8], 1);
      } else if (type == "IDAT") {
        // The image data may be split over several chunks. Together they form one zlib stream, so
        // they are joined before inflating.
        idat.insert(idat.end(), data, data + length);
      } else if (type == "IEND") {
        sawEnd = true;
      }
      at += 12 + length;
    }
    EXPECT_TRUE(sawHeader && sawPhys && sawEnd) << c.bits;
    const size_t rowBytes = page.RowBytes();
    // Each row is preceded by a filter byte: (9 + 1) * 2 = 20 bytes for colour. The spare byte
    // lets an output one byte too long inflate and then fail the size check.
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
  // byName is the answer for the text as a format name, byFile as a file name. extension is
  // separate because "c.txt" has one and still names no format.
  struct Case { const char* text; std::optional<Format> byName; std::optional<Format> byFile; bool extension; };
  // Letter case is ignored in extensions. A dot in a directory name does not count, nor does one
  // that starts the file name.
  const Case table[] = {
      {"png", Format::Png, std::nullopt, false},      {"a.PNG", std::nullopt, Format::Png, true},
      {"tiff", Format::Tiff, std::nullopt, false},    {"x.tif", std::nullopt, Format::Tiff, true},
      {"dir.v2/x.tiff", std::nullopt, Format::Tiff, true}, {"bmp", Format::Bmp, std::nullopt, false},
      {"pnm", Format::Pnm, std::nullopt, false},      {"page.pgm", std::nullopt, Format::Pnm, true},
      {"jpeg", Format::Jpeg, std::nullopt, false},    {"a.JPG", std::nullopt, Format::Jpeg, true},
      {"b.jpeg", std::nullopt, Format::Jpeg, true},   {"pdf", Format::Pdf, std::nullopt, false},
      {"scan.pdf", std::nullopt, Format::Pdf, true},  {"noextension", std::nullopt, std::nullopt, false},
      {"dir.v2/noextension", std::nullopt, std::nullopt, false}, {"c.txt", std::nullopt, std::nullopt, true},
      {".hidden", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : table) {
    EXPECT_EQ(FormatByName(c.text), c.byName) << c.text;
    EXPECT_EQ(FormatOfFileName(c.text), c.byFile) << c.text;
    EXPECT_EQ(HasExtension(c.text), c.extension) << c.text;
  }
  for (Format f : {Format::Pnm, Format::Png, Format::Tiff, Format::Bmp, Format::Jpeg, Format::Pdf}) {
    EXPECT_EQ(FormatByName(InfoOf(f).name), f);
    // Nothing is put between "x" and the extension, so InfoOf must supply the dot along with it.
    EXPECT_EQ(FormatOfFileName(std::string("x") + std::string(InfoOf(f).extension)), f);
  }
}

}  // namespace
}  // namespace twscan
