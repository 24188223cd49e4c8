// Building the companion's answers and reading the data source's requests
// in unit tests, byte for byte as they cross the pipes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "ds/entry.hpp"
#include "protocol/header.hpp"
#include "support/platform_native.hpp"

namespace peer {

using native::Bytes;

// A response of the companion: header, then `body` at offset 172. With no
// body, dataOffset is 0.
inline Bytes Response(uint32_t returnCode, const Bytes& body = {}, bool withBody = true) {
  using namespace protocol;
  const bool hasBody = withBody && !body.empty();
  Bytes message(response::kHeaderSize + (hasBody ? body.size() : 0));
  EncodeResponseHeader(message.data(), uint32_t(message.size()), returnCode, hasBody);
  if (hasBody) std::memcpy(message.data() + response::kHeaderSize, body.data(), body.size());
  return message;
}

// A response whose body is empty but whose dataOffset still points at it.
inline Bytes ResponseEmptyBody(uint32_t returnCode) {
  Bytes message(protocol::response::kHeaderSize);
  protocol::EncodeResponseHeader(message.data(), uint32_t(message.size()), returnCode, true);
  return message;
}

// An answer with `body` after the header, where an empty body still has its
// offset, or with no body at all.
inline Bytes Answer(uint32_t returnCode, const Bytes& body, bool withBody) {
  if (!withBody) return Response(returnCode);
  return body.empty() ? ResponseEmptyBody(returnCode) : Response(returnCode, body);
}

// The fields of a request as the data source wrote it.
struct Request {
  Bytes bytes;
  uint32_t Length() const { return protocol::LoadU32(bytes.data() + protocol::request::kLength); }
  std::string Magic() const { return std::string(bytes.begin() + 4, bytes.begin() + 8); }
  uint32_t Dg() const { return protocol::LoadU32(bytes.data() + protocol::request::kDg); }
  uint16_t Dat() const { return protocol::LoadU16(bytes.data() + protocol::request::kDat); }
  uint16_t Msg() const { return protocol::LoadU16(bytes.data() + protocol::request::kMsg); }
  uint32_t DataOffset() const {
    return protocol::LoadU32(bytes.data() + protocol::request::kDataOffset);
  }
  Bytes Origin() const { return Bytes(bytes.begin() + 8, bytes.begin() + 164); }
  Bytes Body() const { return Bytes(bytes.begin() + protocol::request::kHeaderSize, bytes.end()); }
};

inline Request LastRequest() { return Request{native::SentRequests().back()}; }

// Puts the data source into the state it has after a successful load, over
// the stand-in's pipes, with no module state held from an earlier test.
inline void ResetModule() {
  native::Reset();
  ds::Module = {};
  ds::Module.session.requestWrite = native::RequestPipe();
  ds::Module.session.responseRead = native::ResponsePipe();
}

// The companion answers every request with the same bytes.
inline void AnswerAlways(const Bytes& reply) {
  native::SetPeer([reply](const Bytes&) { return native::PeerReply{reply}; });
}

// The same without a copy of `reply`, which must outlive the exchanges:
// for fuzz targets, where each allocation an input makes counts.
inline void AnswerAlwaysFrom(const Bytes& reply) {
  native::SetPeer([&reply](const Bytes&) { return native::PeerReply{.shared = &reply}; });
}
void AnswerAlwaysFrom(const Bytes&&) = delete;

}  // namespace peer
