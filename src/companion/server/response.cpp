#include "companion/server/response.hpp"

#include <cstring>

#include "protocol/messages.hpp"

namespace companion {

namespace rsp = protocol::response;
using protocol::StoreU32;

uint32_t WriteResponse(uint8_t* response, const Answer& a) {
  const uint32_t length = rsp::kHeaderSize + (a.hasBody ? a.bodyLength : 0);
  std::memset(response, 0, rsp::kHeaderSize);
  StoreU32(response + rsp::kLength, length);
  std::memcpy(response + rsp::kMagic, rsp::kMagicBytes, 4);
  StoreU32(response + rsp::kReturnCode, a.rc);
  StoreU32(response + rsp::kDataOffset, a.hasBody ? rsp::kHeaderSize : 0);
  return length;
}

}  // namespace companion
