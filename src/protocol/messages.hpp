// The layouts of the two message headers exchanged between the data source
// and the companion (their codec is header.hpp), the message limit and the
// pipes' buffer, and the thread messages of the relay. Both sides use these
// definitions; nothing here depends on the pointer width of the build.
#pragma once

#include <cstdint>

#include "protocol/bytes.hpp"

namespace protocol {

// No request or response is larger than this: the size of each side's
// message buffer.
constexpr uint32_t kMessageLimit = 32768;
// The buffer of each pipe, as the data source creates them (0x8000). Each
// message crosses in one write and one read, which the reader makes with
// a buffer of kMessageLimit: only a pipe that holds a whole message hands
// the reader all of it at once.
constexpr uint32_t kPipeBytes = 0x8000;
static_assert(kPipeBytes >= kMessageLimit, "a message must fit a pipe's buffer to cross in one read");

constexpr uint32_t kIdentitySize = 156;

// RequestHeader, 176 bytes, followed directly by the body.
namespace request {
constexpr uint32_t kLength = 0;      // u32, whole message
constexpr uint32_t kMagic = 4;       // "Qent"
constexpr uint32_t kOrigin = 8;      // 156-byte TW_IDENTITY, zeros for no origin
constexpr uint32_t kDg = 164;        // u32
constexpr uint32_t kDat = 168;       // u16
constexpr uint32_t kMsg = 170;       // u16
constexpr uint32_t kDataOffset = 172;  // u32: 176 with a body, 0 without
constexpr uint32_t kHeaderSize = 176;
constexpr char kMagicBytes[4] = {'Q', 'e', 'n', 't'};
static_assert(kOrigin + kIdentitySize == kDg);
}  // namespace request

// ResponseHeader, 172 bytes.
namespace response {
constexpr uint32_t kLength = 0;       // u32, must equal the bytes read
constexpr uint32_t kMagic = 4;        // "Vosk"
// Reserved: 156 bytes that the format leaves uninterpreted. A companion
// that writes only the other fields, with anything here, is still read
// right: the data source takes nothing from these bytes unless they begin
// with kNotesMagic, and our companion writes zeros here but for its notes.
constexpr uint32_t kReserved = 8;
constexpr uint32_t kReservedBytes = 156;
// The companion's notes on its answer, in the reserved bytes:
constexpr uint32_t kNotes = kReserved;
constexpr char kNotesMagic[4] = {'N', 'o', 't', 'e'};
// u32: 0 when the source raised no notification while it served the
// request; else the number (below 0x10000) that the last one raised carries
// in its wParam (see the relay's messages below), for the data source to
// return only once its relay has delivered it.
constexpr uint32_t kRaisedThrough = 12;
// Empty (all zero) unless a fault that nothing handled ended the companion
// while it served the request: then the fault in words, ending in a zero
// within the field ("exception 0xC0000005 in DRIVER.ds+0x1234"); the
// companion is gone once it has written this answer.
constexpr uint32_t kFault = 16;
constexpr uint32_t kFaultBytes = 148;
constexpr uint32_t kReturnCode = 164;  // u32, low 16 bits are the TWAIN return code
constexpr uint32_t kDataOffset = 168;  // u32, 0 for no body
constexpr uint32_t kHeaderSize = 172;
constexpr char kMagicBytes[4] = {'V', 'o', 's', 'k'};
static_assert(kReserved + kReservedBytes == kReturnCode);
static_assert(kFault + kFaultBytes == kReserved + kReservedBytes, "the notes stay in the reserved bytes");
}  // namespace response

// Thread messages that the companion posts to the data source's relay
// thread: the low 16 bits of wParam carry the TWAIN message code, the next
// 16 bits the notification's number (counting from 1 in each companion,
// skipping 0 as it wraps; 0 for none), lParam the pData value. They differ
// only in whether a missing DSM is reported.
constexpr uint32_t WM_RELAY_NOTIFY_QUIET = 0x8521;
constexpr uint32_t WM_RELAY_NOTIFY = 0x8522;

}  // namespace protocol
