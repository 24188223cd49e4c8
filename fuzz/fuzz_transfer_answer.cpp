// Arbitrary answers to the two image transfers. The data source must stay
// inside every buffer, release every section, view and lock it made, copy
// image bytes only for a whole SUCCESS or XFERDONE, and leave the
// application's data alone whenever it refuses an answer.
//
// Input: [mode] [u32 returnCode] [body...]
//   mode & 3: 0 memory transfer into an address, 1 into a movable block,
//             2 and 3 native transfer
//   mode & 4: the answer has no body
//   mode & 8: native only, the body's section value is replaced by the
//             section the companion made for this answer
#include <cstdint>
#include <cstring>

#include "byte_checks.hpp"
#include "ds/entry.hpp"
#include "protocol/transfer_body.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;
namespace transfer = protocol::transfer;

constexpr uint32_t kLength = 256;
constexpr uint8_t kUntouched = 0xEE;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

uint8_t PatternByte(size_t i) { return uint8_t(0x30 + i * 7); }

void FillPattern(uint8_t* bytes, size_t count) { fuzz_checks::Fill<PatternByte>(bytes, count); }
size_t PatternPrefix(const Bytes& bytes) { return fuzz_checks::PatternPrefix<PatternByte>(bytes); }
using fuzz_checks::AllAre;

bool CarriesImage(uint32_t returnCode) {
  return returnCode == TWRC_SUCCESS || returnCode == TWRC_XFERDONE;
}

bool RefusedHere(TW_UINT16 result, uint32_t returnCode) {
  return result == TWRC_FAILURE && (returnCode & 0xFFFF) != TWRC_FAILURE;
}

void MemXfer(bool inBlock, uint32_t returnCode, const Bytes& body, bool withBody) {
  peer::ResetModule();
  Bytes memory(kLength, kUntouched);
  const platform::Block block = inBlock ? native::MakeBlock(memory) : nullptr;
  TW_IMAGEMEMXFER xfer{};
  xfer.Memory = {TWMF_APPOWNS | (inBlock ? TWMF_HANDLE : TWMF_POINTER), kLength,
                 inBlock ? block : memory.data()};
  const TW_IMAGEMEMXFER before = xfer;
  const Bytes reply = peer::Answer(returnCode, body, withBody);
  native::SetPeer([&reply](const Bytes& request) {
    const uint64_t value =
        protocol::LoadU64(request.data() + protocol::request::kHeaderSize + transfer::kTheMem);
    Bytes* section = native::SectionBytes(reinterpret_cast<platform::Handle>(uintptr_t(value)));
    Check(section != nullptr && section->size() == kLength);
    FillPattern(section->data(), section->size());
    return native::PeerReply{reply};
  });

  const TW_UINT16 result = DS_Entry(nullptr, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);

  Check(native::LiveSections() == 0 && native::LiveViews() == 0 && native::LockedBlocks() == 0);
  const Bytes content = inBlock ? native::BlockBytes(block) : memory;
  Check(content.size() == kLength);
  const size_t copied = PatternPrefix(content);
  Check(AllAre(content, copied, kUntouched));
  if (copied != 0) Check(CarriesImage(returnCode) && withBody);
  if (RefusedHere(result, returnCode)) {
    Check(copied == 0);
    Check(std::memcmp(&xfer, &before, sizeof xfer) == 0);
  }
}

void NativeXfer(uint32_t returnCode, Bytes body, bool withBody, bool nameSection) {
  peer::ResetModule();
  const TW_HANDLE appHandle = reinterpret_cast<TW_HANDLE>(0x5EED0000);
  TW_HANDLE handle = appHandle;
  // Counts above 64 KiB only make the stand-in allocate; keep them small.
  if (body.size() >= 4) body[2] = body[3] = 0;
  bool named = false;
  native::SetPeer([&](const Bytes&) {
    Bytes image(300);
    FillPattern(image.data(), image.size());
    const platform::Handle section = native::MakeSection(image);
    Bytes sent = body;
    if (nameSection && sent.size() >= transfer::kNativeXferAnswerSize) {
      protocol::StoreU32(sent.data() + transfer::kNativeSection,
                         uint32_t(reinterpret_cast<uintptr_t>(section)));
      named = withBody;
    }
    return native::PeerReply{peer::Answer(returnCode, sent, withBody)};
  });

  const TW_UINT16 result = DS_Entry(nullptr, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);

  Check(native::LiveViews() == 0 && native::LockedBlocks() == 0);
  if (named) Check(native::LiveSections() == 0);
  if (handle != appHandle) {
    Check(native::IsLiveBlock(handle) && native::LiveBlocks() == 1);
    if (named) {
      const Bytes content = native::BlockBytes(handle);
      Check(PatternPrefix(content) == content.size());
    }
  } else {
    Check(native::LiveBlocks() == 0);
  }
  if (RefusedHere(result, returnCode)) Check(handle == appHandle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > protocol::kMessageLimit - protocol::response::kHeaderSize + 5) return 0;
  const uint8_t mode = data[0];
  const uint32_t returnCode = protocol::LoadU32(data + 1);
  const Bytes body(data + 5, data + size);
  const bool withBody = !(mode & 4);
  switch (mode & 3) {
    case 0: MemXfer(false, returnCode, body, withBody); break;
    case 1: MemXfer(true, returnCode, body, withBody); break;
    default: NativeXfer(returnCode, body, withBody, (mode & 8) != 0); break;
  }
  // The stand-in releases what the input made, so libFuzzer's count of
  // mallocs and frees balances unless something really leaked.
  native::Reset();
  return 0;
}
