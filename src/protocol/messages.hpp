// The two message headers exchanged between the data source and the
// companion, the message limit, and the thread messages of the relay.
// Both sides use these definitions; nothing here depends on the pointer
// width of the build.
#pragma once

#include <cstdint>

#include "protocol/bytes.hpp"

namespace protocol {

// No request or response is larger than this: the buffer size of each pipe
// and of each side's message buffer.
constexpr uint32_t kMessageLimit = 32768;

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
}  // namespace request

// ResponseHeader, 172 bytes.
namespace response {
constexpr uint32_t kLength = 0;       // u32, must equal the bytes read
constexpr uint32_t kMagic = 4;        // "Vosk"
// The companion's notes on its answer, in the 156 bytes after the magic:
// present only when they begin with kNotesMagic, so that a peer that puts
// anything else there is read as having noted nothing.
constexpr uint32_t kNotes = 8;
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
static_assert(kFault + kFaultBytes == kReturnCode);

// Writes the notes into a header of kHeaderSize bytes; `fault` NULL for
// none, cut to fit its field.
inline void StoreNotes(uint8_t* header, uint16_t raisedThrough, const char* fault) {
  for (uint32_t i = 0; i < 4; ++i) header[kNotes + i] = uint8_t(kNotesMagic[i]);
  StoreU32(header + kRaisedThrough, raisedThrough);
  for (uint32_t i = 0; i < kFaultBytes; ++i) header[kFault + i] = 0;
  for (uint32_t i = 0; fault && i + 1 < kFaultBytes && fault[i]; ++i) header[kFault + i] = uint8_t(fault[i]);
}

struct Notes {
  uint16_t raisedThrough;  // 0: none
  const uint8_t* fault;    // within the header, zero-terminated; NULL: none
};
// Reads the notes of a header of kHeaderSize bytes. False when they are
// there but do not hold together: a number beyond 16 bits, a fault without
// its terminating zero.
inline bool ReadNotes(const uint8_t* header, Notes& notes) {
  notes = {};
  for (uint32_t i = 0; i < 4; ++i)
    if (header[kNotes + i] != uint8_t(kNotesMagic[i])) return true;
  const uint32_t raisedThrough = LoadU32(header + kRaisedThrough);
  if (raisedThrough > 0xFFFF) return false;
  notes.raisedThrough = static_cast<uint16_t>(raisedThrough);
  if (header[kFault] == 0) return true;
  for (uint32_t i = 1; i < kFaultBytes; ++i)
    if (header[kFault + i] == 0) {
      notes.fault = header + kFault;
      return true;
    }
  return false;
}
}  // namespace response

constexpr uint32_t kIdentitySize = 156;

// Thread messages that the companion posts to the data source's relay
// thread: the low 16 bits of wParam carry the TWAIN message code, the next
// 16 bits the notification's number (counting from 1 in each companion,
// skipping 0 as it wraps; 0 for none), lParam the pData value. They differ
// only in whether a missing DSM is reported.
constexpr uint32_t WM_RELAY_NOTIFY_QUIET = 0x8521;
constexpr uint32_t WM_RELAY_NOTIFY = 0x8522;

}  // namespace protocol
