#include "twscan/writers.hpp"

namespace twscan {
namespace {

constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // the value itself, or the offset of values that do not fit
};

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

std::vector<uint8_t> EncodeTiff(const Page& page) {
  const bool colour = page.bitsPerPixel == 24;
  const uint16_t samples = colour ? 3 : 1;
  const uint16_t bitsPerSample = page.bitsPerPixel == 1 ? 1 : 8;
  constexpr uint32_t kEntries = 12;
  constexpr uint32_t kIfdOffset = 8;
  constexpr uint32_t kIfdSize = 2 + kEntries * 12 + 4;
  // After the directory: three BitsPerSample shorts, two resolutions, then the pixels.
  const uint32_t bitsOffset = kIfdOffset + kIfdSize;
  const uint32_t xResOffset = bitsOffset + 6 + 2;
  const uint32_t yResOffset = xResOffset + 8;
  const uint32_t pixelOffset = yResOffset + 8;
  const uint32_t pixelBytes = static_cast<uint32_t>(page.pixels.size());

  const Entry entries[kEntries] = {
      {256, kLong, 1, page.width},
      {257, kLong, 1, page.height},
      {258, kShort, samples, colour ? bitsOffset : bitsPerSample},
      {259, kShort, 1, 1},                   // no compression
      {262, kShort, 1, colour ? 2u : 1u},    // RGB, or BlackIsZero
      {273, kLong, 1, pixelOffset},
      {277, kShort, 1, samples},
      {278, kLong, 1, page.height},          // one strip
      {279, kLong, 1, pixelBytes},
      {282, kRational, 1, xResOffset},
      {283, kRational, 1, yResOffset},
      {296, kShort, 1, 2},                   // inches
  };
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  Put32(out, kIfdOffset);
  Put16(out, kEntries);
  for (const Entry& e : entries) {
    Put16(out, e.tag);
    Put16(out, e.type);
    Put32(out, e.count);
    if (e.type == kShort && e.count == 1) {
      Put16(out, static_cast<uint16_t>(e.value));
      Put16(out, 0);
    } else {
      Put32(out, e.value);
    }
  }
  Put32(out, 0);  // no further directory
  for (int i = 0; i < 3; ++i) Put16(out, bitsPerSample);
  Put16(out, 0);  // keeps the rationals on a word boundary
  Put32(out, page.xDpi ? page.xDpi : 72);
  Put32(out, 1);
  Put32(out, page.yDpi ? page.yDpi : 72);
  Put32(out, 1);
  out.insert(out.end(), page.pixels.begin(), page.pixels.end());
  return out;
}

}  // namespace twscan
