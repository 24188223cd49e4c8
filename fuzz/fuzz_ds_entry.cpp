// The whole entry point from outside: a fuzzer-chosen triplet (mostly the
// routed ones), a caller structure of the triplet's size filled from the
// input and holding real blocks where the triplet carries them (containers,
// custom data, a TWMF_HANDLE buffer, ext image info items), and a
// fuzzer-chosen answer, a failing read, a short write, or one failing
// platform call. After every call:
//   - no section, view or lock is left, and no block call was stray;
//   - every live block is one the caller held before or one reachable from
//     its structure now, and freeing what is reachable by the TWAIN rules
//     frees each new block once and leaves only the caller's old blocks;
//   - the data source changed none of the caller's blocks (except the bytes
//     of a memory transfer's buffer, and then only with the section's bytes
//     for a whole SUCCESS or XFERDONE) and freed none but ext image info
//     items it replaced;
//   - a TWRC_FAILURE that the companion did not report leaves the caller's
//     structure and buffer as they were.
//
// Input, read in this order, missing bytes reading as 0:
//   u8 triplet   index into kTriplets; 0xF0 and above: u32 DG, u16 DAT, u16 MSG follow
//   u8 fault     0xC0 and above: platform call 1 + fault % 24 fails
//   u8 answer    bits 1-3 the kind of answer (kKinds); 0x10 a raw message
//                gets its length and magic made right; 0x20 a u32 return
//                code (else u8 % 12); 0x40 no body; 0x80 a native answer
//                names the companion's section
//   u8 shape     bit 0 NULL pOrigin; bits 1-4 all set: NULL pData; bit 5
//                the named section's size is the answer's count; bit 6 a
//                condition code is held from an earlier bad-protocol call
//   u16 section size, u16 short write count
//   the caller's structure, then its blocks (Fill*), the origin identity
//   the answer: return code then body, or the raw message
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "byte_checks.hpp"
#include "ds/entry.hpp"
#include "protocol/extinfo_body.hpp"
#include "protocol/transfer_body.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;
using protocol::extinfo::ItemKind;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  bool Exhausted() const { return at_ == size_; }
  uint16_t U16() { return uint16_t(U8() | U8() << 8); }
  uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
  Bytes Take(size_t count) {
    const size_t n = count < size_ - at_ ? count : size_ - at_;
    Bytes bytes(data_ + at_, data_ + at_ + n);
    at_ += n;
    return bytes;
  }
  Bytes Rest() { return Take(size_ - at_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Triplet {
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
};

constexpr TW_UINT32 C = DG_CONTROL;
constexpr TW_UINT32 I = DG_IMAGE;

// Every routed triplet and a few neighbours that must be refused.
constexpr Triplet kTriplets[] = {
    {C, DAT_CAPABILITY, MSG_GET},           {C, DAT_CAPABILITY, MSG_GETCURRENT},
    {C, DAT_CAPABILITY, MSG_GETDEFAULT},    {C, DAT_CAPABILITY, MSG_RESET},
    {C, DAT_CAPABILITY, MSG_QUERYSUPPORT},  {C, DAT_CAPABILITY, MSG_RESETALL},
    {C, DAT_CAPABILITY, MSG_SET},           {C, DAT_CAPABILITY, MSG_SET},
    {C, DAT_CAPABILITY, MSG_GETFIRST},      {C, DAT_EVENT, MSG_PROCESSEVENT},
    {C, DAT_IDENTITY, MSG_GET},             {C, DAT_IDENTITY, MSG_OPENDS},
    {C, DAT_IDENTITY, MSG_CLOSEDS},         {C, DAT_PARENT, MSG_OPENDSM},
    {C, DAT_PENDINGXFERS, MSG_ENDXFER},     {C, DAT_PENDINGXFERS, MSG_GET},
    {C, DAT_SETUPMEMXFER, MSG_GET},         {C, DAT_SETUPMEMXFER, MSG_SET},
    {C, DAT_SETUPFILEXFER, MSG_SET},        {C, DAT_SETUPFILEXFER, MSG_GET},
    {C, DAT_STATUS, MSG_GET},               {C, DAT_STATUS, MSG_SET},
    {C, DAT_USERINTERFACE, MSG_ENABLEDS},   {C, DAT_USERINTERFACE, MSG_DISABLEDS},
    {C, DAT_XFERGROUP, MSG_GET},            {C, DAT_XFERGROUP, MSG_SET},
    {C, DAT_CUSTOMDSDATA, MSG_GET},         {C, DAT_CUSTOMDSDATA, MSG_SET},
    {C, DAT_CUSTOMDSDATA, MSG_SET},         {C, DAT_IMAGELAYOUT, MSG_GET},
    {C, DAT_IMAGELAYOUT, MSG_SET},          {C, DAT_ENTRYPOINT, MSG_SET},
    {C, DAT_ENTRYPOINT, MSG_GET},           {C, DAT_NULL, MSG_XFERREADY},
    {C, DAT_TWUNKIDENTITY, MSG_GET},        {I, DAT_IMAGEINFO, MSG_GET},
    {I, DAT_IMAGELAYOUT, MSG_GET},          {I, DAT_IMAGELAYOUT, MSG_SET},
    {I, DAT_IMAGELAYOUT, MSG_RESET},        {I, DAT_IMAGELAYOUT, MSG_GETCURRENT},
    {I, DAT_IMAGEMEMXFER, MSG_GET},         {I, DAT_IMAGEMEMXFER, MSG_GET},
    {I, DAT_IMAGEMEMXFER, MSG_GET},         {I, DAT_IMAGEMEMXFER, MSG_SET},
    {I, DAT_IMAGENATIVEXFER, MSG_GET},      {I, DAT_IMAGENATIVEXFER, MSG_GET},
    {I, DAT_IMAGEFILEXFER, MSG_GET},        {I, DAT_PALETTE8, MSG_SET},
    {I, DAT_PALETTE8, MSG_GET},             {I, DAT_EXTIMAGEINFO, MSG_GET},
    {I, DAT_EXTIMAGEINFO, MSG_GET},         {I, DAT_EXTIMAGEINFO, MSG_GET},
    {I, DAT_EXTIMAGEINFO, MSG_SET},         {0x10001, DAT_IDENTITY, MSG_OPENDS},
    {DG_AUDIO, DAT_AUDIOINFO, MSG_GET},     {I, DAT_IMAGEMEMFILEXFER, MSG_GET},
};
constexpr size_t kTripletCount = sizeof kTriplets / sizeof kTriplets[0];

// The caller's structure for a triplet, by the TWAIN layouts; 0 for none.
size_t StructureSize(TW_UINT16 dat, bool image) {
  if (image) {
    switch (dat) {
      case DAT_IMAGEINFO: return sizeof(TW_IMAGEINFO);
      case DAT_IMAGELAYOUT: return sizeof(TW_IMAGELAYOUT);
      case DAT_IMAGEMEMXFER: return sizeof(TW_IMAGEMEMXFER);
      case DAT_IMAGENATIVEXFER: return sizeof(TW_HANDLE);
      case DAT_PALETTE8: return sizeof(TW_PALETTE8);
      default: return 0;
    }
  }
  switch (dat) {
    case DAT_CAPABILITY: return sizeof(TW_CAPABILITY);
    case DAT_EVENT: return sizeof(TW_EVENT);
    case DAT_IDENTITY: return sizeof(TW_IDENTITY);
    case DAT_PARENT: return sizeof(TW_HANDLE);
    case DAT_PENDINGXFERS: return sizeof(TW_PENDINGXFERS);
    case DAT_SETUPMEMXFER: return sizeof(TW_SETUPMEMXFER);
    case DAT_SETUPFILEXFER: return sizeof(TW_SETUPFILEXFER);
    case DAT_STATUS: return sizeof(TW_STATUS);
    case DAT_USERINTERFACE: return sizeof(TW_USERINTERFACE);
    case DAT_XFERGROUP: return sizeof(TW_UINT32);
    case DAT_CUSTOMDSDATA: return sizeof(TW_CUSTOMDSDATA);
    case DAT_ENTRYPOINT: return sizeof(TW_ENTRYPOINT);
    default: return 0;
  }
}

// Even bytes only, so no pattern byte equals kUntouched.
uint8_t PatternByte(size_t i) { return uint8_t((0x18 + i * 7) << 1); }

void FillPattern(uint8_t* bytes, size_t count) { fuzz_checks::Fill<PatternByte>(bytes, count); }
size_t PatternPrefix(const Bytes& bytes) { return fuzz_checks::PatternPrefix<PatternByte>(bytes); }
using fuzz_checks::AllAre;

TW_UINTPTR ItemOf(platform::Block block) { return reinterpret_cast<TW_UINTPTR>(block); }
platform::Block BlockOf(TW_UINTPTR item) { return reinterpret_cast<platform::Block>(item); }

template <typename T>
T Read(const Bytes& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}
template <typename T>
void Write(Bytes& bytes, size_t offset, const T& value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// What the caller holds: its structure's bytes (exactly as long as the
// triplet's structure, so a step past it is an AddressSanitizer report),
// the blocks it owned before the call with their content, and for a memory
// transfer into an address, that buffer.
struct Caller {
  Bytes structure;
  bool nullData = false;
  std::map<platform::Block, Bytes> owned;
  Bytes buffer;                         // TWMF_POINTER destination
  platform::Block bufferBlock = nullptr;  // TWMF_HANDLE destination
  uint32_t bufferLength = 0;

  platform::Block Own(const Bytes& content) {
    const platform::Block block = native::MakeBlock(content);
    owned[block] = content;
    return block;
  }
};

constexpr uint8_t kUntouched = 0xEF;
constexpr uint32_t kMaxBuffer = 4096;

// A block, NULL, or (rarely) an empty block, with content from the input.
platform::Block MaybeBlock(Input& in, Caller& caller, uint8_t choice, size_t maxBytes) {
  switch (choice % 4) {
    case 0: return nullptr;
    case 1: return caller.Own({});
    default: return caller.Own(in.Take(in.U16() % (maxBytes + 1)));
  }
}

void FillCapability(Input& in, Caller& caller) {
  TW_CAPABILITY cap{in.U16(), in.U16(), nullptr};
  cap.hContainer = MaybeBlock(in, caller, in.U8(), 600);
  Write(caller.structure, 0, cap);
}

void FillCustomData(Input& in, Caller& caller) {
  TW_CUSTOMDSDATA data{0, nullptr};
  data.hData = MaybeBlock(in, caller, in.U8(), 600);
  const uint8_t lengthChoice = in.U8();
  const uint32_t size = uint32_t(platform::BlockSize(data.hData));
  data.InfoLength = lengthChoice < 160 ? size : lengthChoice < 220 ? size + 1 : in.U32();
  Write(caller.structure, 0, data);
}

void FillMemXfer(Input& in, Caller& caller) {
  TW_IMAGEMEMXFER xfer;
  std::memcpy(&xfer, caller.structure.data(), sizeof xfer);
  const uint8_t choice = in.U8();
  caller.bufferLength = in.U16() % (kMaxBuffer + 1);
  xfer.Memory.Length = caller.bufferLength;
  xfer.BytesWritten = in.U32();
  if (choice % 4 == 0) {
    xfer.Memory.TheMem = nullptr;
  } else if (choice % 4 == 1) {
    xfer.Memory.Flags = in.U32() & ~TWMF_HANDLE;
    caller.buffer.assign(caller.bufferLength, kUntouched);
    xfer.Memory.TheMem = caller.buffer.data();
  } else {
    xfer.Memory.Flags = in.U32() | TWMF_HANDLE;
    // A block as large as the buffer, or one that is too small or larger.
    const uint32_t size = choice % 4 == 2 ? caller.bufferLength : in.U16() % (kMaxBuffer + 1);
    caller.bufferBlock = caller.Own(Bytes(size, kUntouched));
    xfer.Memory.TheMem = caller.bufferBlock;
  }
  Write(caller.structure, 0, xfer);
}

// Entries whose items are real blocks where their kind holds blocks; a
// handle array may be shorter than NumItems. Sometimes many entries, to
// reach the request limit.
void FillExtImageInfo(Input& in, Caller& caller) {
  const uint8_t choice = in.U8();
  const uint32_t count = choice < 240 ? choice % 9 : 2700 + in.U8() % 32;
  caller.structure.assign(4 + sizeof(TW_INFO) * size_t(count), 0);
  Write(caller.structure, 0, count);
  for (uint32_t i = 0; i < count; ++i) {
    const bool fromZeros = in.Exhausted();
    TW_INFO entry{in.U16(), uint16_t(in.U8() % 18), uint16_t(in.U8() % 5), 0, in.U32() | uint64_t(in.U32()) << 32};
    if (in.U8() < 32) entry.ReturnCode = TWRC_INFONOTSUPPORTED;
    const protocol::extinfo::InfoFields fields{entry.InfoID, entry.ItemType, entry.NumItems, entry.ReturnCode};
    const uint8_t itemChoice = in.U8();
    switch (protocol::extinfo::Classify(fields)) {
      case ItemKind::None:
      case ItemKind::Inline:
        break;
      case ItemKind::ValueBlock:
      case ItemKind::SingleHandle:
        entry.Item = ItemOf(MaybeBlock(in, caller, itemChoice, 300));
        break;
      case ItemKind::HandleArray: {
        if (itemChoice % 4 == 0) {
          entry.Item = 0;
          break;
        }
        const uint32_t held = itemChoice % 4 == 1 ? in.U8() % entry.NumItems : entry.NumItems;
        Bytes handles(sizeof(TW_HANDLE) * held, 0);
        for (uint32_t j = 0; j < held; ++j)
          Write(handles, sizeof(TW_HANDLE) * j, MaybeBlock(in, caller, in.U8(), 100));
        entry.Item = ItemOf(caller.Own(handles));
        break;
      }
    }
    Write(caller.structure, 4 + sizeof(TW_INFO) * size_t(i), entry);
    // Past the input's end every entry reads the same zeros and holds no
    // block, so the rest are copies of this one, made in doubling runs.
    if (fromZeros) {
      uint8_t* first = caller.structure.data() + 4 + sizeof(TW_INFO) * size_t(i);
      const size_t total = count - i;
      for (size_t made = 1; made < total;) {
        const size_t more = made < total - made ? made : total - made;
        std::memcpy(first + sizeof(TW_INFO) * made, first, sizeof(TW_INFO) * more);
        made += more;
      }
      break;
    }
  }
}

// The blocks that the caller's structure names after the call, by the
// TWAIN rules of who frees what. A check, not a path to explore: left out of
// the coverage, so its loop over thousands of entries costs no callbacks.
FUZZ_NO_COVERAGE std::vector<platform::Block> Reachable(const Triplet& t, const Caller& caller) {
  std::vector<platform::Block> blocks;
  const Bytes& s = caller.structure;
  const bool image = (t.dg & 0xFFFF) == DG_IMAGE;
  const bool control = (t.dg & 0xFFFF) == DG_CONTROL;
  if (control && t.dat == DAT_CAPABILITY) blocks.push_back(Read<platform::Block>(s, offsetof(TW_CAPABILITY, hContainer)));
  if (control && t.dat == DAT_CUSTOMDSDATA) blocks.push_back(Read<platform::Block>(s, offsetof(TW_CUSTOMDSDATA, hData)));
  if (image && t.dat == DAT_IMAGENATIVEXFER) blocks.push_back(Read<platform::Block>(s, 0));
  if (image && t.dat == DAT_EXTIMAGEINFO) {
    const uint32_t count = Read<uint32_t>(s, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const TW_INFO entry = Read<TW_INFO>(s, 4 + sizeof(TW_INFO) * size_t(i));
      if (entry.Item == 0) continue;  // names no block whatever its kind
      const protocol::extinfo::InfoFields fields{entry.InfoID, entry.ItemType, entry.NumItems, entry.ReturnCode};
      const ItemKind kind = protocol::extinfo::Classify(fields);
      const platform::Block item = BlockOf(entry.Item);
      if (kind == ItemKind::ValueBlock || kind == ItemKind::SingleHandle) blocks.push_back(item);
      if (kind == ItemKind::HandleArray && item) {
        const Bytes handles = native::BlockBytes(item);
        const size_t held = handles.size() / sizeof(TW_HANDLE);
        for (size_t j = 0; j < held && j < entry.NumItems; ++j)
          blocks.push_back(Read<platform::Block>(handles, sizeof(TW_HANDLE) * j));
        blocks.push_back(item);
      }
    }
  }
  return blocks;
}

enum class Answer : uint8_t { Formed, Raw, ReadFails, ShortWrite, Silent };

struct Reply {
  Answer kind = Answer::Formed;
  Bytes message;
  bool nameSection = false;
  Bytes sectionContent;
  bool countIsSectionSize = false;
  platform::Handle section = nullptr;  // the companion's section for a native answer
};

// A whole, valid header around the input's body (dataOffset 172, or 0 for
// no body), or the input's bytes taken as the whole message with its length
// and magic optionally made right.
Bytes BuildMessage(Input& in, uint8_t mode, Answer kind) {
  const size_t limit = protocol::kMessageLimit;
  if (kind == Answer::Raw) {
    Bytes message = in.Take(limit);
    if (message.size() >= 8 && (mode & 0x10)) {
      protocol::StoreU32(message.data(), uint32_t(message.size()));
      std::memcpy(message.data() + 4, protocol::response::kMagicBytes, 4);
    }
    return message;
  }
  const uint32_t returnCode = (mode & 0x20) ? in.U32() : in.U8() % 12;
  const bool withBody = !(mode & 0x40);
  return withBody ? peer::Response(returnCode, in.Take(limit - protocol::response::kHeaderSize))
                  : peer::Response(returnCode);
}

// Keeps a native answer's image count below 64 KiB wherever the answer
// puts it, so the stand-in never allocates gigabytes.
void BoundNativeCount(Bytes& message) {
  if (message.size() < protocol::response::kHeaderSize) return;
  const uint32_t dataOffset = protocol::LoadU32(message.data() + protocol::response::kDataOffset);
  if (dataOffset == 0 || dataOffset > message.size()) return;
  for (uint32_t k = 2; k < 4; ++k)
    if (k < message.size() - dataOffset) message[dataOffset + k] = 0;
}

// The answer's low 16 bits as the companion meant them, when the header
// carries them.
bool CompanionReportedFailure(const Reply& reply) {
  if (reply.kind != Answer::Formed && reply.kind != Answer::Raw) return false;
  if (reply.message.size() < protocol::response::kHeaderSize) return false;
  return (protocol::LoadU32(reply.message.data() + protocol::response::kReturnCode) & 0xFFFF) ==
         TWRC_FAILURE;
}

void Run(const uint8_t* data, size_t size) {
  Input in(data, size);
  peer::ResetModule();
  const uint8_t pick = in.U8();
  Triplet t = kTriplets[pick % kTripletCount];
  if (pick >= 0xF0) t = {in.U32(), in.U16(), in.U16()};
  const uint8_t fault = in.U8();
  const uint8_t mode = in.U8();
  const uint8_t shape = in.U8();
  const uint16_t sectionSize = in.U16() % 2048;
  const uint16_t shortWrite = in.U16();
  if (shape & 0x40) ds::Module.source.held = {true, TWCC_BADPROTOCOL};

  const bool image = (t.dg & 0xFFFF) == DG_IMAGE;
  const bool control = (t.dg & 0xFFFF) == DG_CONTROL;
  Caller caller;
  caller.structure = in.Take(StructureSize(t.dat, image));
  caller.structure.resize(StructureSize(t.dat, image), 0);
  caller.nullData = (shape & 0x1E) == 0x1E;
  if (control && t.dat == DAT_CAPABILITY) FillCapability(in, caller);
  if (control && t.dat == DAT_CUSTOMDSDATA) FillCustomData(in, caller);
  if (image && t.dat == DAT_IMAGEMEMXFER) FillMemXfer(in, caller);
  if (image && t.dat == DAT_EXTIMAGEINFO) FillExtImageInfo(in, caller);
  const bool nativeXfer = image && t.dat == DAT_IMAGENATIVEXFER;
  const TW_HANDLE appHandle = reinterpret_cast<TW_HANDLE>(0x5EED0000);
  if (nativeXfer) Write(caller.structure, 0, appHandle);

  TW_IDENTITY origin;
  const Bytes originBytes = in.Take(sizeof origin);
  std::memset(&origin, 0, sizeof origin);
  if (!originBytes.empty()) std::memcpy(&origin, originBytes.data(), originBytes.size());

  Reply reply;
  static constexpr Answer kKinds[] = {Answer::Formed, Answer::Formed, Answer::Formed, Answer::Raw,
                                      Answer::Formed, Answer::ReadFails, Answer::ShortWrite, Answer::Silent};
  reply.kind = kKinds[(mode >> 1) & 7];
  reply.message = BuildMessage(in, mode, reply.kind);
  if (nativeXfer) {
    BoundNativeCount(reply.message);
    const size_t body = reply.message.size() - protocol::response::kHeaderSize;
    reply.nameSection = reply.kind == Answer::Formed && (mode & 0x80) && !(mode & 0x40) &&
                        body >= protocol::transfer::kNativeXferAnswerSize;
    reply.sectionContent.resize(sectionSize);
    reply.countIsSectionSize = (shape & 0x20) != 0;
    FillPattern(reply.sectionContent.data(), reply.sectionContent.size());
  }

  bool sawTransferSection = false;
  native::SetPeer([&](const Bytes& request) {
    if (image && t.dat == DAT_IMAGEMEMXFER && request.size() == protocol::request::kHeaderSize + 42) {
      const uint64_t value =
          protocol::LoadU64(request.data() + protocol::request::kHeaderSize + protocol::transfer::kTheMem);
      Bytes* section = native::SectionBytes(reinterpret_cast<platform::Handle>(uintptr_t(value)));
      Check(section != nullptr && section->size() == caller.bufferLength);
      FillPattern(section->data(), section->size());
      sawTransferSection = true;
    }
    if (reply.kind == Answer::ReadFails) return native::PeerReply{{}, true};
    Bytes message = reply.message;
    if (reply.nameSection) {
      reply.section = native::MakeSection(reply.sectionContent);
      if (reply.countIsSectionSize)
        protocol::StoreU32(message.data() + protocol::response::kHeaderSize + protocol::transfer::kNativeByteCount,
                           uint32_t(reply.sectionContent.size()));
      protocol::StoreU32(message.data() + protocol::response::kHeaderSize + protocol::transfer::kNativeSection,
                         uint32_t(reinterpret_cast<uintptr_t>(reply.section)));
    }
    return native::PeerReply{message};
  });
  if (reply.kind == Answer::Silent) native::SetPeer(nullptr);
  // Every request holds at least its header, so this write is always short.
  if (reply.kind == Answer::ShortWrite) native::ShortenNextWrite(shortWrite % protocol::request::kHeaderSize);

  const Bytes structureBefore = caller.structure;
  const Bytes bufferBefore = caller.buffer;
  const uint64_t failAt = fault < 0xC0 ? 0 : 1 + fault % 24;
  native::FailCall(failAt);

  // A triplet without a structure gets an allocation of no bytes: any
  // access to it is reported.
  const std::unique_ptr<uint8_t[]> nothing(new uint8_t[0]);
  void* pData = caller.nullData ? nullptr : caller.structure.empty() ? nothing.get() : caller.structure.data();
  const TW_UINT16 result = DS_Entry((shape & 1) ? nullptr : &origin, t.dg, t.dat, t.msg, pData);
  native::FailCall(0);

  // Nothing the call made for itself is left.
  Check(native::LiveViews() == 0 && native::LockedBlocks() == 0 && native::StrayCalls() == 0);
  Check(native::LiveSections() == (reply.section && native::SectionBytes(reply.section) ? 1u : 0u));
  // Once the answer is read (the write and the read are a native
  // transfer's first two fallible calls), its section is closed on every path.
  if (reply.section && (failAt == 0 || failAt > 2)) Check(native::SectionBytes(reply.section) == nullptr);
  if (sawTransferSection) Check(native::LiveSections() == 0);

  // The caller's blocks are read, never changed or freed, except the old
  // items that an applied ext image info answer replaced and the bytes a
  // memory transfer copied into its block.
  const bool extInfo = image && t.dat == DAT_EXTIMAGEINFO;
  const bool structureChanged = caller.structure != structureBefore;
  for (const auto& [block, content] : caller.owned) {
    if (!native::IsLiveBlock(block)) {
      Check(extInfo && structureChanged);
      continue;
    }
    if (block != caller.bufferBlock) Check(native::BlockBytes(block) == content);
  }

  // A memory transfer's destination: the section's bytes at its start, as
  // many as the answer reported, never past Memory.Length; the rest as it was.
  if (image && t.dat == DAT_IMAGEMEMXFER) {
    const Bytes after = caller.bufferBlock ? native::BlockBytes(caller.bufferBlock) : caller.buffer;
    const size_t copied = PatternPrefix(after);
    Check(AllAre(after, copied, kUntouched));
    Check(copied <= caller.bufferLength);
    if (copied != 0) {
      Check(sawTransferSection && reply.message.size() >= protocol::response::kHeaderSize);
      const uint32_t returnCode = protocol::LoadU32(reply.message.data() + protocol::response::kReturnCode);
      Check(returnCode == TWRC_SUCCESS || returnCode == TWRC_XFERDONE);
    }
  }

  // A failure the companion did not report changed nothing of the caller's.
  if (result == TWRC_FAILURE && !CompanionReportedFailure(reply)) {
    Check(!structureChanged);
    Check(caller.buffer == bufferBefore);
    if (caller.bufferBlock) Check(native::BlockBytes(caller.bufferBlock) == caller.owned[caller.bufferBlock]);
  }
  if (nativeXfer && structureChanged && reply.nameSection && reply.section) {
    const Bytes content = native::BlockBytes(Read<TW_HANDLE>(caller.structure, 0));
    Check(PatternPrefix(content) == content.size());
  }

  // Nothing leaked: each live block is the caller's old one or reachable
  // now. An ext image info item lives exactly while an entry still names
  // it: the data source frees the items it replaces. The application then
  // frees what it was given, each block once.
  std::set<platform::Block> reachable, reachableOwned;
  for (platform::Block block : Reachable(t, caller)) {
    if (!block || (nativeXfer && block == appHandle)) continue;
    Check(native::IsLiveBlock(block));  // never a handle the data source freed
    if (caller.owned.count(block)) {
      reachableOwned.insert(block);
      continue;
    }
    Check(reachable.insert(block).second);  // handed out once
  }
  size_t ownedAlive = 0;
  for (const auto& [block, content] : caller.owned) {
    ownedAlive += native::IsLiveBlock(block);
    if (extInfo) Check(native::IsLiveBlock(block) == (reachableOwned.count(block) != 0));
  }
  Check(native::LiveBlocks() == ownedAlive + reachable.size());
  for (platform::Block block : reachable) platform::BlockFree(block);
  Check(native::StrayCalls() == 0 && native::LiveBlocks() == ownedAlive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * protocol::kMessageLimit) return 0;
  Run(data, size);
  // The stand-in releases what the input made, so libFuzzer's count of
  // mallocs and frees balances unless something really leaked.
  native::Reset();
  return 0;
}
