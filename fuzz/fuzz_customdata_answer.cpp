// Arbitrary answers to custom data requests. An answer with a body gives
// the application InfoLength and a new block of exactly the body's bytes,
// or, when a block cannot be made, leaves its structure alone; no lock
// stays taken and no other block is left behind.
//
// Input: [mode] [body...]
//   mode & 1: MSG_SET of the application's data, else MSG_GET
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
  const Bytes own = {1, 2, 3, 4, 5, 6, 7};
  const platform::Block block = host::MakeBlock(own);
  TW_CUSTOMDSDATA custom{uint32_t(own.size()), block};
  const TW_CUSTOMDSDATA before = custom;
  host::FailCall(mode >> 2);

  const TW_UINT16 result = DS_Entry(nullptr, DG_CONTROL, DAT_CUSTOMDSDATA, (mode & 1) ? MSG_SET : MSG_GET, &custom);

  Check(host::LockedBlocks() == 0);
  Check(host::BlockBytes(block) == own);
  const platform::Block held = custom.hData;
  if (held == block) {
    Check(std::memcmp(&custom, &before, sizeof custom) == 0);
    Check(host::LiveBlocks() == 1);
    if (!host::FaultInjected()) Check(!withBody);
    return;
  }
  Check(result == TWRC_SUCCESS && withBody);
  Check(custom.InfoLength == body.size());
  Check(host::IsLiveBlock(held) && host::BlockBytes(held) == body);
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
