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
// 0 when the source raised no notification while it served the request;
// else the number (below 0x10000) that the last one raised carries in its
// wParam (see the relay's messages below), for the data source to return
// only once its relay has delivered it. The other 152 bytes after the magic
// are zero, and the data source ignores them.
constexpr uint32_t kRaisedThrough = 8;
constexpr uint32_t kReturnCode = 164;  // u32, low 16 bits are the TWAIN return code
constexpr uint32_t kDataOffset = 168;  // u32, 0 for no body
constexpr uint32_t kHeaderSize = 172;
constexpr char kMagicBytes[4] = {'V', 'o', 's', 'k'};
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
