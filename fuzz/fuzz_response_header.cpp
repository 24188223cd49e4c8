// Arbitrary bytes as the companion's response to a set of forwarded
// triplets. A response that fails the header check (short, a length field
// other than the bytes read, a wrong magic, a body offset outside the
// message) must give TWRC_FAILURE with the caller's structure untouched;
// any response must leave no lock and nothing behind but what it hands the
// application.
//
// Input: the response message itself.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ds/entry.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

bool HeaderIsValid(const Bytes& received) {
  using namespace protocol;
  if (received.size() < response::kHeaderSize) return false;
  if (LoadU32(received.data() + response::kLength) != received.size()) return false;
  if (std::memcmp(received.data() + response::kMagic, response::kMagicBytes, 4) != 0) return false;
  const uint32_t dataOffset = LoadU32(received.data() + response::kDataOffset);
  return dataOffset == 0 || (dataOffset >= response::kHeaderSize && dataOffset <= received.size());
}

struct Triplet {
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  size_t structure;
};
constexpr Triplet kTriplets[] = {
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, sizeof(TW_PENDINGXFERS)},
    {DG_CONTROL, DAT_STATUS, MSG_GET, sizeof(TW_STATUS)},
    {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, sizeof(TW_IDENTITY)},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, sizeof(TW_CAPABILITY)},
    {DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, sizeof(TW_CUSTOMDSDATA)},
    {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, sizeof(TW_IMAGEINFO)},
    {DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, 4 + sizeof(TW_INFO)},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A read of nothing is the wire tests' case, and the stand-in copies it
  // from a NULL address.
  if (size == 0) return 0;
  const Bytes reply(data, data + size);
  // One read hands out at most one message's worth.
  const Bytes received(data, data + (size < protocol::kMessageLimit ? size : protocol::kMessageLimit));
  const bool valid = HeaderIsValid(received);
  for (const Triplet& t : kTriplets) {
    peer::ResetModule();
    peer::AnswerAlwaysFrom(reply);
    Bytes structure(t.structure, 0);
    if (t.dat == DAT_EXTIMAGEINFO) protocol::StoreU32(structure.data(), 1);
    const Bytes before = structure;
    const TW_UINT16 result = DS_Entry(nullptr, t.dg, t.dat, t.msg, structure.data());
    Check(host::LockedBlocks() == 0);
    if (!valid) {
      Check(result == TWRC_FAILURE);
      Check(structure == before);
      Check(host::LiveBlocks() == 0);
    } else {
      const TW_UINT16 code = TW_UINT16(protocol::LoadU32(received.data() + protocol::response::kReturnCode));
      Check(result == code || result == TWRC_FAILURE);
    }
  }
  // The stand-in releases what the input made, so libFuzzer's count of
  // mallocs and frees balances unless something really leaked.
  host::Reset();
  return 0;
}
