#include "companion/server/request.hpp"

#include <cstring>

#include "protocol/messages.hpp"

namespace companion {

namespace req = protocol::request;
using protocol::ByteView;
using protocol::LoadU16;
using protocol::LoadU32;

const char* ParseRequest(const uint8_t* bytes, uint32_t length, Request& out) {
  if (length < req::kHeaderSize) return "shorter than its header";
  if (LoadU32(bytes + req::kLength) != length) return "length field differs from its size";
  if (std::memcmp(bytes + req::kMagic, req::kMagicBytes, 4) != 0) return "bad magic";
  const uint32_t dataOffset = LoadU32(bytes + req::kDataOffset);
  if (dataOffset != 0 && dataOffset != req::kHeaderSize) return "bad data offset";
  if (dataOffset == 0 && length != req::kHeaderSize) return "bytes after a header without body";
  out.message = {bytes, length};
  std::memcpy(&out.origin, bytes + req::kOrigin, sizeof out.origin);
  static constexpr uint8_t kNoOrigin[sizeof(TW_IDENTITY)] = {};
  out.hasOrigin = std::memcmp(&out.origin, kNoOrigin, sizeof kNoOrigin) != 0;
  out.dg = LoadU32(bytes + req::kDg);
  out.dat = LoadU16(bytes + req::kDat);
  out.msg = LoadU16(bytes + req::kMsg);
  out.body = dataOffset ? ByteView{bytes + dataOffset, length - dataOffset} : ByteView{bytes, 0};
  return nullptr;
}

}  // namespace companion
