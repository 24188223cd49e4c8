// The companion's reading of a capability request body: any body of at
// least 4 bytes decodes, and encoding what was decoded gives the body back.
//
// Input: the request body.
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/capability_body.hpp"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > protocol::kMessageLimit) return 0;
  namespace capability = protocol::capability;
  capability::CapabilityBody decoded{};
  const bool ok = capability::DecodeCapabilityBody({data, uint32_t(size)}, decoded);
  Check(ok == (size >= capability::kFieldsSize));
  if (!ok) return 0;
  Check(decoded.container.size == size - capability::kFieldsSize);
  std::vector<uint8_t> again(size);
  Check(capability::EncodeCapabilityBody(decoded.cap, decoded.conType, decoded.container, again.data(),
                                         uint32_t(again.size())) == size);
  Check(std::memcmp(again.data(), data, size) == 0);
  return 0;
}
