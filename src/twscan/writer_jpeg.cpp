/*
 * Encodes a page in memory as a baseline JPEG with a JFIF header. EncodeJpeg writes the headers,
 * then walks the page in 8 x 8 blocks, left to right and top to bottom: Samples fetches the pixels
 * as Y, Cb and Cr, BlockCoder transforms, quantizes and codes a block, and BitWriter appends the
 * bits to the same vector. The tables in the headers are the ones used for coding, so the two have
 * to change together. Colour pages have three components at full resolution, grey and line-art
 * pages one.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "twscan/jpeg.hpp"

namespace twscan {
namespace {

// Annex K.1: the example quantization tables, in natural (row) order.
constexpr uint8_t kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Figure A.6: the zig-zag sequence, as the natural index of each coefficient.
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Annex K.3: the typical Huffman tables, as the count of codes of each
// length 1..16 and the symbols in code order.
struct HuffmanSpec {
  // counts[0] is the number of 1-bit codes, counts[15] that of 16-bit codes.
  uint8_t counts[16];
  const uint8_t* symbols;
  int symbolCount;
};
constexpr uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kLumaAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kChromaAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr HuffmanSpec kLumaDc{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcSymbols, 12};
constexpr HuffmanSpec kChromaDc{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcSymbols, 12};
constexpr HuffmanSpec kLumaAc{{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, kLumaAcSymbols, 162};
constexpr HuffmanSpec kChromaAc{{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, kChromaAcSymbols, 162};

// BuildCodes walks the symbols by the counts and PutHuffmanTable copies them by symbolCount; if
// the two differed, codes would be built from beyond the array or the header would not match them.
constexpr bool CountsMatch(const HuffmanSpec& spec) {
  int total = 0;
  for (uint8_t count : spec.counts) total += count;
  return total == spec.symbolCount;
}
static_assert(CountsMatch(kLumaDc) && CountsMatch(kChromaDc) && CountsMatch(kLumaAc) && CountsMatch(kChromaAc),
              "each table's code counts add up to its symbols");

// Annex C: each symbol's code and length.
struct HuffmanCodes {
  // Both arrays are indexed by symbol; a length of 0 marks a symbol the table has no code for.
  uint16_t code[256] = {};
  uint8_t length[256] = {};
};

// Codes of one length are consecutive, and going on to the next length appends a 0 bit. For
// kLumaDc symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and symbol 6 gets 1110.
HuffmanCodes BuildCodes(const HuffmanSpec& spec) {
  HuffmanCodes codes;
  uint16_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < spec.counts[length - 1]; ++i, ++k) {
      codes.code[spec.symbols[k]] = code++;
      codes.length[spec.symbols[k]] = static_cast<uint8_t>(length);
    }
    code = static_cast<uint16_t>(code << 1);
  }
  return codes;
}

// The quantizer of each coefficient, natural order, for the quality.
void ScaleQuant(const uint8_t (&base)[64], int quality, uint8_t (&out)[64]) {
  quality = std::clamp(quality, 1, 100);
  // Quality 50 gives 100 percent, the tables as they stand; 25 gives 200 and 75 gives 50. At 100
  // the scale is 0 and the clamp below makes every quantizer 1. A quality of at least 1 keeps the
  // division defined.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  // Rounded to the nearest: 16 at quality 75 is (16 * 50 + 50) / 100 = 8. The lower bound matters
  // because Code divides by these values, the upper because the header stores each in one byte.
  for (int i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
}

class BitWriter {
 public:
  // Keeps a reference, so the vector must outlive the writer, and nothing else may append to it
  // until Finish has run.
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  // Appends the low count bits, highest first. A count of 0 appends nothing, which a zero DC
  // difference relies on.
  void Put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>(byte_ << 1 | ((bits >> i) & 1));
      if (++filled_ == 8) Flush();
    }
  }
  // The last byte padded with 1 bits (F.1.2.3).
  void Finish() {
    while (filled_ != 0) Put(1, 1);
  }

 private:
  void Flush() {
    out_.push_back(byte_);
    // Without it a decoder would take the 0xFF and the byte after it for a marker.
    if (byte_ == 0xFF) out_.push_back(0);  // a stuffed zero after 0xFF
    byte_ = 0;
    filled_ = 0;
  }
  std::vector<uint8_t>& out_;
  uint8_t byte_ = 0;
  int filled_ = 0;
};

// The bits a value takes in the entropy-coded data: its size category and
// the low `size` bits (a negative value less one, F.1.2.1).
int SizeOf(int value) {
  // Counts the bits of the magnitude: 5 and -5 both give 3, and 0 gives 0.
  int size = 0;
  for (unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value); magnitude; magnitude >>= 1) ++size;
  return size;
}
// The first bit tells the sign: with size 3, 5 is 101, while -5 becomes -6, whose low three bits
// are 010. Size 0 masks everything away.
uint32_t BitsOf(int value, int size) {
  return static_cast<uint32_t>(value < 0 ? value - 1 : value) & ((1u << size) - 1);
}

// One component's block: the forward DCT of the level-shifted samples
// (A.3.3), quantized and Huffman coded against the previous DC.
class BlockCoder {
 public:
  BlockCoder() {
    // One-dimensional DCT factors, u being the frequency and x the sample. Each of the two passes
    // contributes a factor 1/2, together the 1/4 of the two-dimensional formula, and u = 0 has the
    // extra square root of 1/2.
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        cosine_[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * std::numbers::pi / 16) / 2;
  }

  // Blocks of one component must come in the order they are stored, since previousDc is read and
  // then updated for the next call.
  void Code(const float (&samples)[64], const uint8_t (&quant)[64], const HuffmanCodes& dc, const HuffmanCodes& ac,
            int& previousDc, BitWriter& out) const {
    // The transform is split into rows and then columns, which takes 2 x 512 multiplications in
    // place of 4096.
    double rows[64];
    for (int y = 0; y < 8; ++y)
      for (int u = 0; u < 8; ++u) {
        double sum = 0;
        // Subtracting 128 centres the samples on zero, from 0..255 to -128..127.
        for (int x = 0; x < 8; ++x) sum += cosine_[u][x] * (samples[y * 8 + x] - 128.0);
        rows[y * 8 + u] = sum;
      }
    int coefficients[64];
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        double sum = 0;
        for (int y = 0; y < 8; ++y) sum += cosine_[v][y] * rows[y * 8 + u];
        // A flat block of 200 has a DC term of 8 * 72 = 576, which a quantizer of 16 turns into
        // 36; its other coefficients are 0.
        coefficients[v * 8 + u] = static_cast<int>(std::lround(sum / quant[v * 8 + u]));
      }
    // Only the change from the component's previous block is stored, as neighbouring blocks tend
    // to have similar averages.
    const int difference = coefficients[0] - previousDc;
    previousDc = coefficients[0];
    const int dcSize = SizeOf(difference);
    out.Put(dc.code[dcSize], dc.length[dcSize]);
    out.Put(BitsOf(difference, dcSize), dcSize);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
      // Zig-zag order goes from low to high frequencies, so the zeros left by quantizing tend to
      // gather at the end.
      const int value = coefficients[kZigZag[k]];
      if (value == 0) {
        ++run;
        continue;
      }
      // Long runs are split only once a nonzero value follows; zeros at the end are left to the
      // end-of-block code. Twenty zeros and then a 3 give one 0xF0, then symbol 0x42 (run 4, size
      // 2) and the bits 11.
      for (; run > 15; run -= 16) out.Put(ac.code[0xF0], ac.length[0xF0]);  // sixteen zeros
      const int size = SizeOf(value);
      const int symbol = run << 4 | size;
      out.Put(ac.code[symbol], ac.length[symbol]);
      out.Put(BitsOf(value, size), size);
      run = 0;
    }
    // With a nonzero last coefficient run is 0 and the block is already complete, so no end code
    // is written.
    if (run > 0) out.Put(ac.code[0x00], ac.length[0x00]);  // end of block
  }

 private:
  double cosine_[8][8];
};

// JPEG stores its numbers high byte first. Only the low 16 bits are kept, so callers bound the
// value.
void PutU16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Class 0 is a DC table and 1 an AC table; the id is what the scan header refers to.
void PutHuffmanTable(std::vector<uint8_t>& out, int tableClass, int id, const HuffmanSpec& spec) {
  out.push_back(static_cast<uint8_t>(tableClass << 4 | id));
  out.insert(out.end(), spec.counts, spec.counts + 16);
  out.insert(out.end(), spec.symbols, spec.symbols + spec.symbolCount);
}

// The samples of pixel (x, y), clamped to the page: Y (or grey), Cb, Cr.
void Samples(const Page& page, uint32_t x, uint32_t y, float out[3]) {
  // Blocks reaching past the page repeat its last column and row, which avoids an artificial edge:
  // at width 10 the second block takes columns 10 to 15 from column 9.
  x = std::min(x, page.width - 1);
  y = std::min(y, page.height - 1);
  const uint8_t* row = page.Row(y);
  if (page.bitsPerPixel == 24) {
    // The Cb and Cr weights each add up to 0, so a grey pixel gets about 128 in both.
    const float r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
    out[0] = 0.299f * r + 0.587f * g + 0.114f * b;
    out[1] = -0.168736f * r - 0.331264f * g + 0.5f * b + 128;
    out[2] = 0.5f * r - 0.418688f * g - 0.081312f * b + 128;
  } else if (page.bitsPerPixel == 8) {
    // Here and for line-art out[1] and out[2] stay unset; the caller reads only as many values as
    // there are components.
    out[0] = row[x];
  } else {
    // Pixel 10 is tested in byte 1 with mask 0x20; a set bit is white.
    out[0] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
  }
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const Page& page, int quality) {
  std::vector<uint8_t> out;
  // A page that cannot be encoded gives an empty vector. The frame header holds each side in 16
  // bits, less than kMaxSide allows, and the pixel buffer must cover every row before Samples
  // reads it.
  if (page.width == 0 || page.height == 0 || page.width > 65535 || page.height > 65535 ||
      page.pixels.size() < page.RowBytes() * page.height)
    return out;
  const int components = page.bitsPerPixel == 24 ? 3 : 1;
  uint8_t quant[2][64];
  ScaleQuant(kLumaQuant, quality, quant[0]);
  ScaleQuant(kChromaQuant, quality, quant[1]);

  out = {0xFF, 0xD8, 0xFF, 0xE0};  // SOI, then APP0: JFIF 1.01 with the resolution in dots per inch
  // Segment lengths count their own two bytes: 2 here, and 14 for the name, version, unit,
  // densities and empty thumbnail.
  PutU16(out, 16);
  out.insert(out.end(), {'J', 'F', 'I', 'F', 0, 1, 1, page.xDpi && page.yDpi ? uint8_t{1} : uint8_t{0}});
  // Without both resolutions the unit byte is 0 and the densities 1 : 1 state only square pixels.
  PutU16(out, page.xDpi && page.yDpi ? std::min<uint32_t>(page.xDpi, 65535) : 1);
  PutU16(out, page.xDpi && page.yDpi ? std::min<uint32_t>(page.yDpi, 65535) : 1);
  out.insert(out.end(), {0, 0});
  for (int t = 0; t < (components == 3 ? 2 : 1); ++t) {  // DQT, in zig-zag order
    out.insert(out.end(), {0xFF, 0xDB});
    // 67 is 2 for the length, 1 for the table's id and 64 quantizers.
    PutU16(out, 67);
    out.push_back(static_cast<uint8_t>(t));
    for (int k = 0; k < 64; ++k) out.push_back(quant[t][kZigZag[k]]);
  }
  out.insert(out.end(), {0xFF, 0xC0});  // SOF0: baseline, 8-bit samples, no subsampling
  PutU16(out, 8 + 3 * components);
  out.push_back(8);
  PutU16(out, page.height);
  PutU16(out, page.width);
  out.push_back(static_cast<uint8_t>(components));
  // Each entry is the component's number, its 1 x 1 sampling and its quantization table: 0 for Y
  // or grey, 1 for Cb and Cr.
  for (int c = 0; c < components; ++c) out.insert(out.end(), {uint8_t(c + 1), 0x11, uint8_t(c == 0 ? 0 : 1)});
  out.insert(out.end(), {0xFF, 0xC4});  // DHT
  // A DC and AC pair takes two heads of 17 bytes (id and 16 counts) and 12 + 162 symbols, 208 in
  // all; the length is 210 for grey and 418 for colour.
  PutU16(out, 2 + (components == 3 ? 2 : 1) * (2 * 17 + 12 + 162));
  PutHuffmanTable(out, 0, 0, kLumaDc);
  PutHuffmanTable(out, 1, 0, kLumaAc);
  if (components == 3) {
    PutHuffmanTable(out, 0, 1, kChromaDc);
    PutHuffmanTable(out, 1, 1, kChromaAc);
  }
  out.insert(out.end(), {0xFF, 0xDA});  // SOS: every component interleaved
  PutU16(out, 6 + 2 * components);
  out.push_back(static_cast<uint8_t>(components));
  // The high digit picks the DC table and the low one the AC table, matching the ids written
  // above.
  for (int c = 0; c < components; ++c) out.insert(out.end(), {uint8_t(c + 1), uint8_t(c == 0 ? 0x00 : 0x11)});
  // Baseline coding fixes these: coefficients 0 to 63 in a single scan, at full precision.
  out.insert(out.end(), {0, 63, 0});

  const HuffmanCodes dc[2] = {BuildCodes(kLumaDc), BuildCodes(kChromaDc)};
  const HuffmanCodes ac[2] = {BuildCodes(kLumaAc), BuildCodes(kChromaAc)};
  const BlockCoder coder;
  BitWriter bits(out);
  // Each component has its own previous DC, starting at 0 and running through the whole page, as
  // no restart markers are written.
  int previousDc[3] = {0, 0, 0};
  float block[3][64];
  for (uint32_t by = 0; by < page.height; by += 8) {
    for (uint32_t bx = 0; bx < page.width; bx += 8) {
      for (int i = 0; i < 64; ++i) {
        float sample[3];
        Samples(page, bx + i % 8, by + i / 8, sample);
        for (int c = 0; c < components; ++c) block[c][i] = sample[c];
      }
      // At 1 x 1 sampling the interleaved scan takes one block of each component in turn, in the
      // order of the scan header.
      for (int c = 0; c < components; ++c) {
        const int t = c == 0 ? 0 : 1;
        coder.Code(block[c], quant[t], dc[t], ac[t], previousDc[c], bits);
      }
    }
  }
  // Has to come before the end marker, or the last bits, still short of a byte, would be lost.
  bits.Finish();
  out.insert(out.end(), {0xFF, 0xD9});  // EOI
  return out;
}

}  // namespace twscan
