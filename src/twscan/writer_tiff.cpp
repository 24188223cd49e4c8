// Multi-page TIFF, little-endian. Each page is written whole as it comes:
// its Deflate strips, the values that do not fit a directory entry, then
// its directory; the previous directory's link is patched to point at it.
#include <zlib.h>

#include <algorithm>

#include "twscan/document.hpp"

namespace twscan {
namespace {

constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;
constexpr uint16_t kDeflate = 8;             // Adobe Deflate, as libtiff writes it
constexpr size_t kStripRawBytes = 256 << 10;  // rows per strip: about this much raw

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // the value itself, or the offset of values that do not fit
};

class Tiff final : public Document {
 public:
  bool AddPage(Sink& sink, const Page& page) override {
    const uint64_t start = sink.Size();
    std::vector<uint8_t> block;
    if (start == 0) {
      block = {'I', 'I', 42, 0, 0, 0, 0, 0};  // the first directory's offset follows
      linkAt_ = 4;
    }
    const size_t rowBytes = page.RowBytes();
    const uint32_t rowsPerStrip =
        static_cast<uint32_t>(std::clamp<size_t>(kStripRawBytes / std::max<size_t>(rowBytes, 1), 1, page.height));
    const uint32_t strips = (page.height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t s = 0; s < strips; ++s) {
      const uint32_t rows = std::min(rowsPerStrip, page.height - s * rowsPerStrip);
      const uLong raw = static_cast<uLong>(rows * rowBytes);
      uLongf packed = compressBound(raw);
      const size_t at = block.size();
      block.resize(at + packed);
      if (compress2(block.data() + at, &packed, page.Row(s * rowsPerStrip), raw, 6) != Z_OK) return false;
      block.resize(at + packed);
      offsets.push_back(static_cast<uint32_t>(start + at));
      counts.push_back(static_cast<uint32_t>(packed));
    }
    if (block.size() % 2) block.push_back(0);  // values and directories start on a word

    const bool colour = page.bitsPerPixel == 24;
    const uint16_t samples = colour ? 3 : 1;
    const uint16_t bits = page.bitsPerPixel == 1 ? 1 : 8;
    auto here = [&] { return static_cast<uint32_t>(start + block.size()); };
    const uint32_t bitsAt = here();
    for (int i = 0; i < 3; ++i) Put16(block, bits);
    Put16(block, 0);
    const uint32_t resolutionAt = here();
    Put32(block, page.xDpi ? page.xDpi : 72), Put32(block, 1);
    Put32(block, page.yDpi ? page.yDpi : 72), Put32(block, 1);
    uint32_t offsetsAt = offsets[0], countsAt = counts[0];
    if (strips > 1) {
      offsetsAt = here();
      for (uint32_t v : offsets) Put32(block, v);
      countsAt = here();
      for (uint32_t v : counts) Put32(block, v);
    }
    if (start + block.size() > UINT32_MAX - 4096) return false;  // beyond what TIFF can address

    const Entry entries[] = {
        {256, kLong, 1, page.width},
        {257, kLong, 1, page.height},
        {258, kShort, samples, colour ? bitsAt : bits},
        {259, kShort, 1, kDeflate},
        {262, kShort, 1, colour ? 2u : 1u},  // RGB, or BlackIsZero
        {273, kLong, strips, offsetsAt},
        {277, kShort, 1, samples},
        {278, kLong, 1, rowsPerStrip},
        {279, kLong, strips, countsAt},
        {282, kRational, 1, resolutionAt},
        {283, kRational, 1, resolutionAt + 8},
        {296, kShort, 1, 2},  // inches
        {297, kShort, 2, static_cast<uint32_t>(pages_)},  // this page (from 0); the total unknown
    };
    const uint32_t directoryAt = here();
    Put16(block, static_cast<uint16_t>(std::size(entries)));
    for (const Entry& e : entries) {
      Put16(block, e.tag);
      Put16(block, e.type);
      Put32(block, e.count);
      if (e.type == kShort && e.count <= 2) {
        Put16(block, static_cast<uint16_t>(e.value));
        Put16(block, 0);
      } else {
        Put32(block, e.value);
      }
    }
    const uint64_t nextLinkAt = start + block.size();
    Put32(block, 0);  // the last directory until another page links to it

    uint8_t link[4];
    for (int i = 0; i < 4; ++i) link[i] = static_cast<uint8_t>(directoryAt >> (8 * i));
    if (start == 0) {
      std::copy(link, link + 4, block.begin() + 4);
      if (!sink.Write(block)) return false;
    } else if (!sink.Write(block) || !sink.Patch(linkAt_, link, 4)) {
      return false;
    }
    linkAt_ = nextLinkAt;
    ++pages_;
    return true;
  }

  bool Finish(Sink&) override { return pages_ > 0; }

 private:
  uint64_t linkAt_ = 0;  // where the last directory's link to the next one is
};

}  // namespace

std::unique_ptr<Document> TiffDocument() { return std::make_unique<Tiff>(); }

}  // namespace twscan
