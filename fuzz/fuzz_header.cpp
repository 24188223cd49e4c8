// The header codec on arbitrary bytes, both directions:
//   - the verifier accepts exactly the messages that the rules below
//     accept, reads nothing outside the message, and what it accepts it
//     reports as the fields of the bytes; written again from those fields,
//     the header verifies to the same fields;
//   - as the companion's response to a set of forwarded triplets, a message
//     it refuses gives TWRC_FAILURE with the caller's structure untouched;
//     one it accepts gives its return code or TWRC_FAILURE, unless it names
//     a fault (the call is then lost with the companion, and DAT_STATUS
//     answered without it); any message leaves no lock and nothing behind
//     but what it hands the application.
//
// Input: [direction] [message...]
//   direction & 1: a response (the data source reads it), else a request
//   (the companion reads it)
#include <cstdint>
#include <cstring>
#include <vector>

#include "ds/entry.hpp"
#include "protocol/header.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;
using namespace protocol;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// The rules, restated from the layouts alone.
bool Framed(const Bytes& m, uint32_t headerSize, const char (&magic)[4]) {
  return m.size() <= kMessageLimit && m.size() >= headerSize && LoadU32(m.data()) == m.size() &&
         std::memcmp(m.data() + 4, magic, 4) == 0;
}

bool RequestHolds(const Bytes& m) {
  if (!Framed(m, request::kHeaderSize, request::kMagicBytes)) return false;
  const uint32_t dataOffset = LoadU32(m.data() + request::kDataOffset);
  return dataOffset == 0 ? m.size() == request::kHeaderSize : dataOffset == request::kHeaderSize;
}

// The notes, when the reserved bytes carry them: a 16-bit number, and an
// empty fault or one that ends within its field.
bool NotesHold(const Bytes& m) {
  if (std::memcmp(m.data() + response::kNotes, response::kNotesMagic, 4) != 0) return true;
  if (LoadU32(m.data() + response::kRaisedThrough) > 0xFFFF) return false;
  for (uint32_t i = 0; i < response::kFaultBytes; ++i)
    if (m[response::kFault + i] == 0) return true;
  return false;
}

bool ResponseHolds(const Bytes& m) {
  if (!Framed(m, response::kHeaderSize, response::kMagicBytes)) return false;
  const uint32_t dataOffset = LoadU32(m.data() + response::kDataOffset);
  return (dataOffset == 0 || (dataOffset >= response::kHeaderSize && dataOffset <= m.size())) && NotesHold(m);
}

void Request(const Bytes& m) {
  RequestView r{};
  const bool holds = VerifyRequest({m.data(), uint32_t(m.size())}, r) == nullptr;
  Check(holds == RequestHolds(m));
  if (!holds) return;
  Check(r.origin == m.data() + request::kOrigin);
  Check(r.dg == LoadU32(m.data() + request::kDg) && r.dat == LoadU16(m.data() + request::kDat) &&
        r.msg == LoadU16(m.data() + request::kMsg));
  Check(r.body.size == m.size() - request::kHeaderSize);
  // Written again from what was read, the header is the same bytes.
  Bytes again(m.size());
  EncodeRequestHeader(again.data(), uint32_t(again.size()), r.hasOrigin ? r.origin : nullptr, r.dg, r.dat, r.msg,
                      LoadU32(m.data() + request::kDataOffset) != 0);
  Check(std::memcmp(again.data(), m.data(), request::kHeaderSize) == 0);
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

void Response(const Bytes& m) {
  ResponseView r{};
  const bool holds = VerifyResponse({m.data(), uint32_t(m.size())}, r) == nullptr;
  Check(holds == ResponseHolds(m));
  if (holds) {
    const uint32_t dataOffset = LoadU32(m.data() + response::kDataOffset);
    Check(r.returnCode == LoadU32(m.data() + response::kReturnCode) && r.dataOffset == dataOffset);
    Check(r.body.size == (dataOffset ? m.size() - dataOffset : 0));
    Check(!r.fault || (r.fault == reinterpret_cast<const char*>(m.data() + response::kFault) && r.fault[0] != 0));
    // Written again from what was read (the body where our companion puts
    // it), the header verifies to the same fields.
    Bytes again(m.size());
    EncodeResponseHeader(again.data(), uint32_t(again.size()), r.returnCode, dataOffset != 0);
    if (r.raisedThrough || r.fault) response::StoreNotes(again.data(), r.raisedThrough, r.fault);
    ResponseView back{};
    Check(VerifyResponse({again.data(), uint32_t(again.size())}, back) == nullptr);
    Check(back.returnCode == r.returnCode && back.raisedThrough == r.raisedThrough &&
          (back.dataOffset != 0) == (dataOffset != 0));
    Check((back.fault == nullptr) == (r.fault == nullptr) && (!r.fault || std::strcmp(back.fault, r.fault) == 0));
  }

  // A read of nothing is the wire tests' case, and the stand-in copies it
  // from a NULL address.
  if (m.empty()) return;
  for (const Triplet& t : kTriplets) {
    peer::ResetModule();
    peer::AnswerAlwaysFrom(m);
    Bytes structure(t.structure, 0);
    if (t.dat == DAT_EXTIMAGEINFO) StoreU32(structure.data(), 1);
    const Bytes before = structure;
    const TW_UINT16 result = DS_Entry(nullptr, t.dg, t.dat, t.msg, structure.data());
    Check(native::LockedBlocks() == 0);
    if (!holds) {
      Check(result == TWRC_FAILURE);
      Check(structure == before);
      Check(native::LiveBlocks() == 0);
    } else if (!r.fault) {
      Check(result == TW_UINT16(r.returnCode) || result == TWRC_FAILURE);
    }
  }
  // The stand-in releases what the input made, so libFuzzer's count of
  // mallocs and frees balances unless something really leaked.
  native::Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One read hands out at most one message's worth.
  if (size < 1 || size > 1 + kMessageLimit) return 0;
  const Bytes message(data + 1, data + size);
  if (data[0] & 1)
    Response(message);
  else
    Request(message);
  return 0;
}
