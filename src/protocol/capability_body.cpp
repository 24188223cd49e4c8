/*
 * Packs Cap, ConType and the raw container into one body and splits it again, the decoded
 * container being a view that lives no longer than the body.
 */
#include "protocol/capability_body.hpp"

#include <cstring>

namespace protocol::capability {

uint32_t EncodeCapabilityBody(uint16_t cap, uint16_t conType, ByteView container, uint8_t* out,
                              uint32_t capacity) {
  // Testing capacity first keeps the subtraction from wrapping; a capacity of 10 admits 6
  // container bytes.
  if (capacity < kFieldsSize || container.size > capacity - kFieldsSize) return 0;
  StoreU16(out + kCap, cap);
  StoreU16(out + kConType, conType);
  if (container.size != 0) std::memcpy(out + kContainer, container.data, container.size);
  return kFieldsSize + container.size;
}

bool DecodeCapabilityBody(ByteView body, CapabilityBody& out) {
  if (!body.Has(0, kFieldsSize)) return false;
  out.cap = LoadU16(body.data + kCap);
  out.conType = LoadU16(body.data + kConType);
  out.container = {body.data + kContainer, body.size - kFieldsSize};
  return true;
}

}  // namespace protocol::capability
