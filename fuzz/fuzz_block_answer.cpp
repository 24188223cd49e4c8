// Arbitrary answers to the requests whose answer hands the application a
// new block: a capability's container, custom data. An answer either gives
// the application the structure's fields and a new block of exactly the
// bytes after them, or leaves its structure and block alone; no lock stays
// taken, and no block is made that the application does not receive.
//
// Input: [row] [mode] [body...]
//   row: the row of kRows (modulo their number)
//   mode & 1: MSG_SET with the application's block, else the row's get
//   mode & 2: the answer has no body
//   mode >> 2: the allocation or lock call to fail (0: none)
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ds/entry.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// Both structures are 32 bits of fields, then the block, packed as TWAIN's.
#pragma pack(push, 2)
struct FieldsAndBlock {
  uint32_t fields;
  platform::Block block;
};
#pragma pack(pop)
static_assert(sizeof(TW_CAPABILITY) == sizeof(FieldsAndBlock) &&
              offsetof(TW_CAPABILITY, hContainer) == offsetof(FieldsAndBlock, block));
static_assert(sizeof(TW_CUSTOMDSDATA) == sizeof(FieldsAndBlock) &&
              offsetof(TW_CUSTOMDSDATA, hData) == offsetof(FieldsAndBlock, block));

struct Row {
  TW_UINT16 dat;
  TW_UINT16 get;
  Bytes own;        // the application's block before the call
  uint32_t fields;  // the application's fields before the call
  // Where the answer's fields come from: the body's first four bytes (Cap
  // and ConType, the container after them) or, with none, its size.
  uint32_t fieldBytes;
  uint32_t leastBlock;  // the fewest block bytes for an answer that gives a block
};
const Row kRows[] = {
    // A ONEVALUE of TWTY_UINT16 for ICAP_PIXELTYPE; an answer gives a
    // container only with at least one byte of it.
    {DAT_CAPABILITY, MSG_GETCURRENT, {5, 0, 1, 0, 0, 0}, 0x1118 | TWON_ONEVALUE << 16, 4, 1},
    {DAT_CUSTOMDSDATA, MSG_GET, {1, 2, 3, 4, 5, 6, 7}, 7, 0, 0},
};

void Run(const Row& row, uint8_t mode, const Bytes& body) {
  const bool withBody = !(mode & 2);
  peer::ResetModule();
  const Bytes reply = peer::Answer(TWRC_SUCCESS, body, withBody);
  peer::AnswerAlwaysFrom(reply);
  const platform::Block own = native::MakeBlock(row.own);
  FieldsAndBlock structure{row.fields, own};
  const FieldsAndBlock before = structure;
  native::FailCall(mode >> 2);

  const TW_UINT16 result = DS_Entry(nullptr, DG_CONTROL, row.dat, (mode & 1) ? MSG_SET : row.get, &structure);

  Check(native::LockedBlocks() == 0);
  Check(native::BlockBytes(own) == row.own);
  const bool answerGivesBlock = withBody && body.size() >= row.fieldBytes + row.leastBlock;
  if (structure.block == own) {
    Check(std::memcmp(&structure, &before, sizeof structure) == 0);
    Check(native::LiveBlocks() == 1);
    if (!native::FaultInjected()) Check(!answerGivesBlock);
    return;
  }
  Check(result == TWRC_SUCCESS && answerGivesBlock);
  Check(structure.fields == (row.fieldBytes ? protocol::LoadU32(body.data()) : uint32_t(body.size())));
  Check(native::IsLiveBlock(structure.block) &&
        native::BlockBytes(structure.block) == Bytes(body.begin() + row.fieldBytes, body.end()));
  Check(native::LiveBlocks() == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 2 + protocol::kMessageLimit - protocol::response::kHeaderSize) return 0;
  Run(kRows[data[0] % (sizeof kRows / sizeof kRows[0])], data[1], Bytes(data + 2, data + size));
  // The stand-in releases what the input made, so libFuzzer's count of
  // mallocs and frees balances unless something really leaked.
  native::Reset();
  return 0;
}
