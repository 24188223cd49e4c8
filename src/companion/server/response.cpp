/*
 * Completes a response around a body the exchange already wrote behind the header.
 */
#include "companion/server/response.hpp"

#include "protocol/header.hpp"

namespace companion {

uint32_t WriteResponse(uint8_t* response, const Answer& a) {
  // Without hasBody the header alone counts, whatever bodyLength holds.
  const uint32_t length = protocol::response::kHeaderSize + (a.hasBody ? a.bodyLength : 0);
  protocol::EncodeResponseHeader(response, length, a.rc, a.hasBody);
  return length;
}

}  // namespace companion
