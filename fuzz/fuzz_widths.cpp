// Conversions between the 64-bit and 32-bit layouts on arbitrary bytes:
// nothing is read past the input or written past the capacity, a refusal
// writes nothing, and what one conversion gives, converting back and forth
// again gives unchanged.
//
// Input: one byte choosing the structure (or TW_EXTIMAGEINFO), one choosing
// the direction and the output's capacity, then the structure's bytes.
#include <cstdint>
#include <iterator>
#include <vector>

#include "protocol/widths.hpp"

namespace {

namespace widths = protocol::widths;
using widths::Width;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

constexpr size_t kLayoutCount = std::size(widths::kLayouts);
constexpr uint8_t kUntouched = 0xA5;

// One conversion into a buffer exactly `capacity` long, followed by guard
// bytes that must keep their value.
uint32_t Run(uint8_t which, Width from, const uint8_t* in, uint32_t size, Width to,
             uint32_t capacity, std::vector<uint8_t>& out) {
  out.assign(size_t(capacity) + 16, kUntouched);
  const protocol::ByteView view{in, size};
  const uint32_t n =
      which < kLayoutCount
          ? widths::Convert(*widths::kLayouts[which], from, view, to, out.data(), capacity)
          : widths::ConvertExtImageInfo(from, view, to, out.data(), capacity);
  Check(n <= capacity);
  for (size_t i = n; i < out.size(); ++i) Check(out[i] == kUntouched);
  out.resize(n);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  const uint8_t which = data[0] % (kLayoutCount + 1);
  const Width from = data[1] & 1 ? Width::W32 : Width::W64;
  const Width to = data[1] & 2 ? Width::W32 : Width::W64;
  const uint32_t capacity = data[1] >> 2 == 63 ? uint32_t(size) * 2 : (data[1] >> 2) * 4u;
  // A copy exactly as long as the input, so that a read past it is caught.
  const std::vector<uint8_t> in(data + 2, data + size);
  std::vector<uint8_t> once, back, twice;
  const uint32_t n = Run(which, from, in.data(), uint32_t(in.size()), to, capacity, once);
  if (n == 0) return 0;
  if (which < kLayoutCount) Check(n == widths::kLayouts[which]->size[widths::Index(to)]);
  // What a conversion gives is what the other width holds: it crosses back
  // and forth again to the same bytes.
  const uint32_t large = 2 * n + 64;
  Check(Run(which, to, once.data(), n, from, large, back) != 0);
  Check(Run(which, from, back.data(), uint32_t(back.size()), to, large, twice) == n);
  Check(twice == once);
  return 0;
}
