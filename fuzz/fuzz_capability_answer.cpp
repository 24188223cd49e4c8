// Arbitrary answers to capability requests. An answer either gives the
// application Cap, ConType and a new block of exactly the bytes after them,
// or leaves its structure and block alone; no lock stays taken, and no
// block is made that the application does not receive.
//
// Input: [mode] [body...]
//   mode & 1: MSG_SET with the application's container, else MSG_GETCURRENT
//   mode & 2: the answer has no body
//   mode >> 2: the allocation or lock call to fail (0: none)
#include <cstdint>
#include <cstring>

#include "ds/entry.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

void Run(const uint8_t* data, size_t size) {
  const uint8_t mode = data[0];
  const Bytes body(data + 1, data + size);
  const bool withBody = !(mode & 2);
  peer::ResetModule();
  const Bytes reply = peer::Answer(TWRC_SUCCESS, body, withBody);
  peer::AnswerAlwaysFrom(reply);
  const Bytes own = {5, 0, 1, 0, 0, 0};
  const platform::Block container = host::MakeBlock(own);
  TW_CAPABILITY cap{0x1118, TWON_ONEVALUE, container};
  const TW_CAPABILITY before = cap;
  host::FailCall(mode >> 2);

  const TW_UINT16 result = DS_Entry(nullptr, DG_CONTROL, DAT_CAPABILITY, (mode & 1) ? MSG_SET : MSG_GETCURRENT, &cap);

  Check(host::LockedBlocks() == 0);
  Check(host::BlockBytes(container) == own);
  const platform::Block held = cap.hContainer;
  if (held == container) {
    Check(std::memcmp(&cap, &before, sizeof cap) == 0);
    Check(host::LiveBlocks() == 1);
    if (!host::FaultInjected()) Check(!withBody || body.size() <= 4);
    return;
  }
  Check(result == TWRC_SUCCESS && withBody && body.size() > 4);
  Check(cap.Cap == protocol::LoadU16(body.data()) && cap.ConType == protocol::LoadU16(body.data() + 2));
  Check(host::BlockBytes(held) == Bytes(body.begin() + 4, body.end()));
  Check(host::LiveBlocks() == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + protocol::kMessageLimit - protocol::response::kHeaderSize) return 0;
  Run(data, size);
  // The stand-in releases what the input made, so libFuzzer's count of
  // mallocs and frees balances unless something really leaked.
  host::Reset();
  return 0;
}
