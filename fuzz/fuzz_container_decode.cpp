// Arbitrary wire containers decoded for a process of either handle width.
// A decode either refuses without writing a byte, or fills exactly the size
// it announced; what it made encodes back to the wire's own bytes (the
// container as its header measures it, or the whole input when it cannot
// be measured).
//
// Input: [mode] [container...]
//   mode % 5: ARRAY, ENUMERATION, ONEVALUE, RANGE, or a container type
//             the codec does not know
//   mode / 5 % 2: native handles of 8 bytes (0) or 4 (1)
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/container_codec.hpp"
#include "protocol/messages.hpp"
#include "twain/twain.hpp"

namespace {

namespace container = protocol::container;
using Bytes = std::vector<uint8_t>;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

constexpr uint16_t kConTypes[] = {TWON_ARRAY, TWON_ENUMERATION, TWON_ONEVALUE, TWON_RANGE, 0x99};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + protocol::kMessageLimit) return 0;
  const uint8_t mode = data[0];
  const uint16_t conType = kConTypes[mode % 5];
  const uint32_t width = (mode / 5) % 2 ? 4 : 8;
  const Bytes wire(data + 1, data + size);
  const protocol::ByteView view{wire.data(), uint32_t(wire.size())};

  uint32_t nativeSize = 0;
  const bool sized = container::DecodedSize(conType, view, width, nativeSize);
  // Exactly the announced size, on the heap, so that one byte more is caught.
  Bytes native(sized ? nativeSize : 16, 0xA5);
  const Bytes untouched = native;
  uint32_t written = 0;
  const bool decoded = container::DecodeContainer(conType, view, width, native.data(),
                                                  uint32_t(native.size()), written);
  Check(decoded == sized);
  if (!decoded) {
    Check(native == untouched);
    return 0;
  }
  Check(written == nativeSize);
  if (nativeSize != 0) {
    Bytes tooSmall(nativeSize - 1, 0x5A);
    uint32_t none = 0;
    Check(!container::DecodeContainer(conType, view, width, tooSmall.data(), nativeSize - 1, none));
    Check(tooSmall == Bytes(nativeSize - 1, 0x5A));
  }

  uint32_t wireSize = 0;
  Check(container::EncodedSize(conType, {native.data(), nativeSize}, width, wireSize));
  Check(wireSize <= wire.size());
  Bytes again(wireSize);
  Check(container::EncodeContainer(conType, {native.data(), nativeSize}, width, again.data(),
                                   wireSize, written));
  Check(written == wireSize);
  Check(wireSize == 0 || std::memcmp(again.data(), wire.data(), wireSize) == 0);
  if (width == 8) Check(native == again);
  return 0;
}
