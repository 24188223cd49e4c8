// The driver host's measure of a native image block: any bytes as the
// block. The measure is 0 or a size between a header's and the block's,
// reads nothing outside the block (the copy is exactly its size, so the
// address sanitizer sees any stray read), and the measured bytes alone
// measure the same.
//
// Input: the block.
#include <cstdint>
#include <vector>

#include "companion/exchanges/dib_measure.hpp"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> block(data, data + size);
  const uint32_t measured = companion::MeasureDib(block.data(), block.size());
  if (measured == 0) return 0;
  Check(measured >= 40 && measured <= size);
  const std::vector<uint8_t> image(data, data + measured);
  Check(companion::MeasureDib(image.data(), image.size()) == measured);
  return 0;
}
