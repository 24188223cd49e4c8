// One forwarded TWAIN operation on the pipes: the request and response
// messages, the exchange, and the box shown for a request that cannot fit.
#pragma once

#include <cstdint>

#include "ds/platform.hpp"
#include "protocol/messages.hpp"
#include "twain/twain.hpp"

namespace ds {

// A request under construction. The body starts at request::kHeaderSize;
// `length` is the whole message. Lives on the caller's stack for one call.
struct RequestMessage {
  uint8_t bytes[protocol::kMessageLimit];
  uint32_t length;
  bool hasBody;  // dataOffset 176 (even for an empty body) or 0

  uint8_t* Body() { return bytes + protocol::request::kHeaderSize; }
};

// A validated response: `length` bytes were read, the header checked, when
// `dataOffset` is not 0 it lies inside [172, length], and the companion's
// notes, when there are any, hold together.
struct ResponseMessage {
  uint8_t bytes[protocol::kMessageLimit];
  uint32_t length;
  uint32_t returnCode;
  uint32_t dataOffset;
  // The number of the last notification raised while the call was served;
  // 0 for none.
  uint16_t raisedThrough;
  // The fault that ended the companion as it served the call, within
  // `bytes`; NULL for none.
  const char* fault;

  bool HasBody() const { return dataOffset != 0; }
  const uint8_t* Body() const { return bytes + dataOffset; }
  uint32_t BodyLength() const { return HasBody() ? length - dataOffset : 0; }
  protocol::ByteView View() const { return {bytes, length}; }
  TW_UINT16 Result() const { return static_cast<TW_UINT16>(returnCode & 0xFFFF); }
};

// Starts a request with an empty body; the caller appends the body and
// advances `length`.
void BeginRequest(RequestMessage& request, bool hasBody);

// Held around each exchange, so that calls on several threads take turns
// instead of reading each other's answers. Zero at load: unlocked.
extern platform::Lock ExchangeLock;

// Completes the header, writes the request in one piece, reads one response
// and validates it. False means the call fails with TWRC_FAILURE and nothing
// may be applied; so does a session that has ended, without a request.
bool ExchangeWithProxy(RequestMessage& request, const TW_IDENTITY* origin, TW_UINT32 dg,
                       TW_UINT16 dat, TW_UINT16 msg, ResponseMessage& response);

// For the relay, once it has marked the session ended on the companion's
// end: the exchange in progress, if any, fails, and this returns when it is
// over. Its read would otherwise wait for good when another process holds
// copies of the companion's pipe ends (a child created with inheritance on
// another of the application's threads while they were inheritable), since the
// pipes do not break then. Never called on the thread in the exchange.
void AbandonExchange();

// The default application of a response body: at most `structureSize` body
// bytes copied over the start of the caller's structure.
void ApplyDefaultBody(const ResponseMessage& response, void* pData, uint32_t structureSize);

// Shows "Error: need larger buffer for <word> (<size>)" (the short form for
// size 0) in a modal error box titled `caption`, or `word` without one.
void ReportBufferTooSmall(const char* word, const char* caption, uint32_t size);

}  // namespace ds
