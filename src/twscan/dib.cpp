/*
 * Turns uncompressed DIB bytes into a Page. Both entry points end in ParseDib: a packed DIB goes
 * in as it is, a BMP file without its 14-byte file header and with its pixel offset reduced to
 * match. ParseDib checks header, palette and pixel range in that order, each check relying on the
 * ones before it, then shapes the page and has ConvertRow fill it row by row.
 */
#include "twscan/dib.hpp"

#include <cstring>

namespace twscan {
namespace {

// These three copy the bytes because a field may lie at an address not aligned for its type.
uint32_t U32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
int32_t I32(const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
uint16_t U16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }

bool Refuse(std::string& error, const char* why) {
  error = why;
  return false;
}

// In the order a DIB palette entry stores its colours; the entry's fourth byte is dropped.
struct Quad { uint8_t blue, green, red; };

bool IsGrey(const Quad& q) { return q.red == q.green && q.green == q.blue; }
// Bright means an average above 127: three times 127 sums to 381 and is dark, three times 128 is
// bright.
bool IsBright(const Quad& q) { return q.red + q.green + q.blue > 3 * 127; }

// Writes one row. The 1-bit case only sets bits, so the output row must start out as zeros.
void ConvertRow(const uint8_t* in, uint8_t* out, const Page& page, uint16_t bits,
                const Quad* palette, bool paletteGrey) {
  if (bits == 24) {
    for (uint32_t x = 0; x < page.width; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  } else if (bits == 1) {
    // Bit values mean what the palette says; the page's 1 is white.
    const bool oneIsWhite = IsBright(palette[1]);
    const bool zeroIsWhite = IsBright(palette[0]);
    for (uint32_t x = 0; x < page.width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
      const bool bit = (in[x / 8] >> (7 - x % 8)) & 1;
      if (bit ? oneIsWhite : zeroIsWhite) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  } else if (paletteGrey) {
    for (uint32_t x = 0; x < page.width; ++x) out[x] = palette[in[x]].red;
  } else {
    for (uint32_t x = 0; x < page.width; ++x) {
      const Quad& q = palette[in[x]];
      out[3 * x] = q.red;
      out[3 * x + 1] = q.green;
      out[3 * x + 2] = q.blue;
    }
  }
}

// pixelOffset 0: the rows follow the palette.
bool ParseDib(const uint8_t* dib, size_t size, size_t pixelOffset, Page& page,
              std::string& error) {
  if (size < 40) return Refuse(error, "the image is shorter than its header");
  const uint32_t headerSize = U32(dib);
  const int32_t width = I32(dib + 4);
  const int32_t height = I32(dib + 8);
  const uint16_t planes = U16(dib + 12);
  const uint16_t bits = U16(dib + 14);
  const uint32_t compression = U32(dib + 16);
  uint32_t colours = U32(dib + 32);
  const uint32_t xPelsPerMeter = U32(dib + 24);
  const uint32_t yPelsPerMeter = U32(dib + 28);
  if (headerSize < 40 || headerSize > size) return Refuse(error, "bad image header size");
  if (planes != 1 || compression != 0) return Refuse(error, "compressed or planar image");
  if (bits != 1 && bits != 8 && bits != 24) return Refuse(error, "unsupported bit depth");
  // INT32_MIN is refused because it has no positive counterpart, so the negation below would
  // overflow.
  if (width <= 0 || height == 0 || height == INT32_MIN) return Refuse(error, "bad image size");
  if (bits <= 8) {
    // A count of 0 stands for the full palette, 256 entries at 8 bits.
    if (colours == 0) colours = 1u << bits;
    if (colours > (1u << bits)) return Refuse(error, "palette larger than the bit depth allows");
  } else {
    colours = 0;
  }
  const uint32_t rows = height < 0 ? static_cast<uint32_t>(-height) : static_cast<uint32_t>(height);
  const size_t paletteBytes = size_t{4} * colours;
  // The subtraction cannot wrap, since headerSize was checked against size above.
  if (paletteBytes > size - headerSize) return Refuse(error, "palette beyond the image's end");
  if (pixelOffset == 0) pixelOffset = headerSize + paletteBytes;
  if (pixelOffset < headerSize + paletteBytes || pixelOffset > size)
    return Refuse(error, "pixel data outside the image");
  Quad palette[256] = {};
  bool paletteGrey = true;
  for (uint32_t i = 0; i < colours; ++i) {
    const uint8_t* q = dib + headerSize + 4 * i;
    palette[i] = {q[0], q[1], q[2]};
    paletteGrey = paletteGrey && IsGrey(palette[i]);
  }
  // Indices past a short palette read as black.
  const uint16_t outBits = bits == 8 && !paletteGrey ? 24 : bits;
  if (!ShapePage(page, static_cast<uint32_t>(width), rows, outBits))
    return Refuse(error, "image too large");
  // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, or
  // 32 bytes.
  const uint64_t stride = ((uint64_t{static_cast<uint32_t>(width)} * bits + 31) / 32) * 4;
  if (stride * rows > size - pixelOffset) return Refuse(error, "image rows beyond its end");
  // Pixels per metre to pixels per inch, rounded: 11811 gives 300.
  page.xDpi = static_cast<uint32_t>(xPelsPerMeter / 39.3701 + 0.5);
  page.yDpi = static_cast<uint32_t>(yPelsPerMeter / 39.3701 + 0.5);
  const uint8_t* pixels = dib + pixelOffset;
  for (uint32_t y = 0; y < rows; ++y) {
    // A positive height means the bottom row is stored first: of 3 rows, page row 0 is stored row
    // 2.
    const uint32_t stored = height > 0 ? rows - 1 - y : y;
    ConvertRow(pixels + stored * stride, page.Row(y), page, bits, palette, paletteGrey);
  }
  return true;
}

}  // namespace

bool PageFromDib(const uint8_t* dib, size_t size, Page& page, std::string& error) {
  return ParseDib(dib, size, 0, page, error);
}

bool PageFromBmpFile(const uint8_t* file, size_t size, Page& page, std::string& error) {
  if (size < 14 || file[0] != 'B' || file[1] != 'M') return Refuse(error, "not a BMP file");
  const uint32_t pixelOffset = U32(file + 10);
  // With at least 54 here, the offset passed on is at least 40, so it cannot be the 0 that
  // ParseDib takes to mean "after the palette".
  if (pixelOffset < 14 + 40) return Refuse(error, "bad BMP pixel offset");
  return ParseDib(file + 14, size - 14, pixelOffset - 14, page, error);
}

}  // namespace twscan
