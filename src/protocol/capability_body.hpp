// Bodies of DG_CONTROL / DAT_CAPABILITY and DG_CONTROL / DAT_CUSTOMDSDATA,
// for both ends of the pipes. Neither format depends on the pointer width:
// the application's blocks travel as their bytes, never as handles.
//
// Capability: request and answer share one body, Cap (u16) and ConType
// (u16) followed by the container's bytes, raw. The data source sends the
// 4 bytes alone for every MSG but MSG_SET; for MSG_SET the container
// follows (the whole block as the allocator sizes it, which may exceed the
// container's own size, or nothing for a NULL container). An answer of 4
// bytes or less changes nothing in the application's structure, not even
// Cap and ConType; a longer one replaces Cap and ConType and hands the
// application a new block holding exactly the bytes after them.
//
// Custom data: the request body of MSG_SET and the answer body of either
// MSG are the data bytes alone, with no length prefix; the data's length
// is the body's length. MSG_GET's request has no body.
//
// How the companion uses them:
//   DAT_CAPABILITY, any MSG: DecodeCapabilityBody(request body) gives Cap,
//     ConType and the container bytes (empty unless MSG_SET). Answer with
//     EncodeCapabilityBody(Cap, ConType, the container the backend left),
//     at most kMaxAnswerContainer container bytes; when the backend gave
//     no container, answer with the 4 bytes or with no body at all.
//   DAT_CUSTOMDSDATA / MSG_SET: the request body is the data (InfoLength is
//     its size). Answer either MSG with the data bytes as the body, at most
//     kMaxAnswerData of them; the data source sets InfoLength to the
//     body's size.
#pragma once

#include <cstdint>

#include "protocol/bytes.hpp"
#include "protocol/messages.hpp"
#include "twain/twain.hpp"

namespace protocol {

// The length of a request whose body is `bodyBytes` long, saturated instead
// of wrapping, so that any block size compares correctly with kMessageLimit.
constexpr uint64_t RequestLength(uint64_t bodyBytes) {
  return bodyBytes > UINT64_MAX - request::kHeaderSize ? UINT64_MAX
                                                       : request::kHeaderSize + bodyBytes;
}

namespace capability {

constexpr uint32_t kCap = 0;        // u16
constexpr uint32_t kConType = 2;    // u16
constexpr uint32_t kContainer = 4;  // the container's bytes up to the body's end
constexpr uint32_t kFieldsSize = 4;

// Container bytes that fit one message in each direction.
constexpr uint32_t kMaxRequestContainer = kMessageLimit - request::kHeaderSize - kFieldsSize;
constexpr uint32_t kMaxAnswerContainer = kMessageLimit - response::kHeaderSize - kFieldsSize;
static_assert(kMaxRequestContainer == 32588 && kMaxAnswerContainer == 32592);

// The length of a request carrying a container of `containerBytes`,
// saturated like RequestLength.
constexpr uint64_t RequestLengthWithContainer(uint64_t containerBytes) {
  return containerBytes > UINT64_MAX - kFieldsSize ? UINT64_MAX
                                                   : RequestLength(kFieldsSize + containerBytes);
}

struct CapabilityBody {
  uint16_t cap;
  uint16_t conType;
  ByteView container;  // points into the decoded body
};

// Writes Cap, ConType and the container at `out`, which holds `capacity`
// bytes; returns the bytes written, or 0 (and writes nothing) when they do
// not fit.
uint32_t EncodeCapabilityBody(uint16_t cap, uint16_t conType, ByteView container, uint8_t* out,
                              uint32_t capacity);
// Refuses a body shorter than kFieldsSize, leaving `out` untouched.
bool DecodeCapabilityBody(ByteView body, CapabilityBody& out);
// True when an answer body replaces the application's Cap, ConType and
// container: it holds at least one container byte.
constexpr bool AnswerCarriesContainer(uint32_t bodyBytes) { return bodyBytes > kFieldsSize; }
// True when an answer other than TWRC_FAILURE to `msg` hands the
// application a container: the GETs, MSG_RESET and MSG_QUERYSUPPORT. Such
// an answer without one is a failure, whichever side finds it.
constexpr bool AnswerPromisesContainer(uint16_t msg) {
  return msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT || msg == MSG_RESET ||
         msg == MSG_QUERYSUPPORT;
}

}  // namespace capability

namespace customdata {

constexpr uint32_t kMaxRequestData = kMessageLimit - request::kHeaderSize;
constexpr uint32_t kMaxAnswerData = kMessageLimit - response::kHeaderSize;
static_assert(kMaxRequestData == 32592 && kMaxAnswerData == 32596);

}  // namespace customdata

}  // namespace protocol
