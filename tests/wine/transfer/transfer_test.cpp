// Image transfers between two real processes. The application's side is this binary
// calling DS_Entry over two anonymous pipes; the companion side is the same
// binary started again with --peer, which reaches each transfer section
// through a handle of the application's process that has PROCESS_DUP_HANDLE only, and
// places each native answer's section into the application's process.
//
// What the companion answers is scripted per request in the origin
// identity's bytes, which the data source passes through unread, so one
// companion serves every test.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ds/entry.hpp"
#include "ds/session.hpp"
#include "protocol/header.hpp"
#include "protocol/transfer_body.hpp"

namespace {

using protocol::LoadU32;
using protocol::StoreU32;
namespace transfer = protocol::transfer;
using Bytes = std::vector<uint8_t>;

// ---- The script a request carries -------------------------------------------------

enum class Damage : uint8_t { None, Magic, LengthField };

// What one test call asks of the companion. The bytes written and the count reported are separate,
// so an answer can claim less than was written (1000 and 500) or more than the buffer holds (1000
// and 1001). A bodyBytes below the real body size truncates the body; a larger one is cut to the
// real size.
struct Script {
  uint32_t returnCode;
  uint32_t imageBytes;     // written into the memory section; the native section's size (0: none)
  uint32_t reportedBytes;  // BytesWritten, or the native byte count
  uint32_t bodyBytes;      // of the answer body; 0 for an answer without body
  uint8_t seed;            // of the image pattern; also sent back as YOffset
  Damage damage;
};

// Offsets into the identity's bytes: four 32-bit values, then two single bytes, 18 bytes in all.
// OriginCarrying and ScriptIn both go by them, so a new field needs a place here and a line in
// each.
constexpr uint32_t kScriptReturnCode = 0, kScriptImage = 4, kScriptReported = 8, kScriptBody = 12,
                   kScriptSeed = 16, kScriptDamage = 17;

// The fields of the returned identity mean nothing as such; the script is laid over them from the
// first byte and the rest is zero.
TW_IDENTITY OriginCarrying(const Script& script) {
  uint8_t bytes[sizeof(TW_IDENTITY)] = {};
  StoreU32(bytes + kScriptReturnCode, script.returnCode);
  StoreU32(bytes + kScriptImage, script.imageBytes);
  StoreU32(bytes + kScriptReported, script.reportedBytes);
  StoreU32(bytes + kScriptBody, script.bodyBytes);
  bytes[kScriptSeed] = script.seed;
  bytes[kScriptDamage] = uint8_t(script.damage);
  TW_IDENTITY origin;
  std::memcpy(&origin, bytes, sizeof origin);
  return origin;
}

Script ScriptIn(const uint8_t* origin) {
  return {LoadU32(origin + kScriptReturnCode), LoadU32(origin + kScriptImage),
          LoadU32(origin + kScriptReported),   LoadU32(origin + kScriptBody),
          origin[kScriptSeed],                 Damage(origin[kScriptDamage])};
}

// For seed 2 the bytes start 2, 15, 28. The product with 13 repeats every 256 bytes, so the
// shifted term adds one per 512 bytes: byte 512 is 3, not 2. Data displaced by a 4096-byte page is
// then off by 8 instead of looking right.
uint8_t PatternByte(size_t i, uint8_t seed) { return uint8_t(seed + i * 13 + (i >> 9)); }

void FillPattern(void* at, size_t count, uint8_t seed) {
  auto* bytes = static_cast<uint8_t*>(at);
  for (size_t i = 0; i < count; ++i) bytes[i] = PatternByte(i, seed);
}

// ---- The companion ------------------------------------------------------------------

struct PeerHandles {
  HANDLE application;
  HANDLE requests;
  HANDLE responses;
};

// Sends header and body as one write. bodyBytes must leave room for the header within
// kMessageLimit, since the buffer has that size and nothing here checks it.
void Answer(const PeerHandles& peer, const Script& script, uint32_t returnCode, const uint8_t* body,
            uint32_t bodyBytes) {
  using namespace protocol::response;
  static uint8_t message[protocol::kMessageLimit];
  const uint32_t length = kHeaderSize + bodyBytes;
  protocol::EncodeResponseHeader(message, length, returnCode, bodyBytes != 0);
  // Damage goes in after encoding, so the rest of the header stays valid and one defect is tested
  // at a time. Here the header claims one byte more than is sent.
  if (script.damage == Damage::LengthField) StoreU32(message + kLength, length + 1);
  if (script.damage == Damage::Magic) message[kMagic + 3] ^= 0x20;
  if (bodyBytes != 0) std::memcpy(message + kHeaderSize, body, bodyBytes);
  DWORD written = 0;
  WriteFile(peer.responses, message, length, &written, nullptr);
}

// A step that fails in the companion still yields an answer, because the application's side
// expects one for its request. The reason goes to stderr, as the answer carries just the return
// code.
void Refuse(const PeerHandles& peer, const Script& script, const char* why) {
  std::fprintf(stderr, "peer: %s (%lu)\n", why, GetLastError());
  Answer(peer, script, TWRC_FAILURE, nullptr, 0);
}

void AnswerMemXfer(const PeerHandles& peer, const Script& script, protocol::ByteView body) {
  transfer::MemXferRequest request;
  if (!transfer::DecodeMemXferRequest(body, request)) return Refuse(peer, script, "bad request");
  HANDLE section = nullptr;
  // The value in the request is a handle of the application's process and means nothing here until
  // it is duplicated into this one. The access argument of 0 is ignored with
  // DUPLICATE_SAME_ACCESS.
  if (!DuplicateHandle(peer.application, reinterpret_cast<HANDLE>(uintptr_t(request.section)),
                       GetCurrentProcess(), &section, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return Refuse(peer, script, "cannot reach the transfer section");
  void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, script.imageBytes);
  if (!view) {
    CloseHandle(section);
    return Refuse(peer, script, "cannot map the transfer section");
  }
  // Fills imageBytes, not reportedBytes. With 1000 and 500 the section holds pattern beyond the
  // reported count, so a data source that copies too much is caught by AppBuffer::Expected.
  FillPattern(view, script.imageBytes, script.seed);
  UnmapViewOfFile(view);
  // View and handle are released before the answer goes out, so the companion holds nothing of
  // this section once the application continues.
  CloseHandle(section);

  // The answer starts as a copy of the request's descriptor, so the fields not set below go back
  // as they came.
  transfer::MemXferDescriptor answer = request.descriptor;
  answer.bytesWritten = script.reportedBytes;
  answer.yOffset = script.seed;
  uint8_t out[transfer::kMemXferAnswerSize];
  transfer::EncodeMemXferAnswer(answer, out);
  // A bodyBytes of 25 sends the first 25 bytes of the encoded answer; 0 sends a header alone.
  Answer(peer, script, script.returnCode, out, std::min<uint32_t>(script.bodyBytes, sizeof out));
}

// A script with imageBytes 0 makes no section and sends the handle value 0.
void AnswerNativeXfer(const PeerHandles& peer, const Script& script) {
  uint32_t value = 0;
  if (script.imageBytes != 0) {
    // Sections are backed by whole pages, so a view of a 1000-byte one can be read up to byte
    // 4095. A test of a count past the section's end therefore needs a size that is a full page.
    HANDLE section =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, script.imageBytes, nullptr);
    if (!section) return Refuse(peer, script, "cannot make a section");
    void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, script.imageBytes);
    if (!view) {
      CloseHandle(section);
      return Refuse(peer, script, "cannot map the native section");
    }
    FillPattern(view, script.imageBytes, script.seed);
    UnmapViewOfFile(view);
    HANDLE inApplication = nullptr;
    // DUPLICATE_CLOSE_SOURCE closes the companion's handle even when the duplication fails, so
    // neither path closes it again. On success the application's process owns the one handle left.
    if (!DuplicateHandle(GetCurrentProcess(), section, peer.application, &inApplication, 0, FALSE,
                         DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE))
      return Refuse(peer, script, "cannot place the section in the application");
    // Windows handles have 32 significant bits, so the value survives the cut in a 64-bit process.
    value = uint32_t(reinterpret_cast<uintptr_t>(inApplication));
  }
  uint8_t out[transfer::kNativeXferAnswerSize];
  transfer::EncodeNativeXferAnswer({script.reportedBytes, value}, out);
  Answer(peer, script, script.returnCode, out, std::min<uint32_t>(script.bodyBytes, sizeof out));
}

// One request in, one answer out, until the data source closes the pipe.
int PeerMain(char** argv) {
  // The order is application, requests, responses, and the numbers are decimal; StartPeer writes
  // them that way.
  const PeerHandles peer{reinterpret_cast<HANDLE>(std::strtoull(argv[2], nullptr, 10)),
                         reinterpret_cast<HANDLE>(std::strtoull(argv[3], nullptr, 10)),
                         reinterpret_cast<HANDLE>(std::strtoull(argv[4], nullptr, 10))};
  static uint8_t request[protocol::kMessageLimit];
  DWORD got = 0;
  // Each read is taken as one complete request. When the application closes its write end, the
  // read fails and the companion ends with 0.
  while (ReadFile(peer.requests, request, sizeof request, &got, nullptr)) {
    protocol::RequestView header;
    // A true result means the request was rejected. Exit code 2 then reaches the test run through
    // the check in StopPeer.
    if (protocol::VerifyRequest({request, uint32_t(got)}, header)) return 2;
    const Script script = ScriptIn(header.origin);
    switch (header.dat) {
      case DAT_IMAGEMEMXFER: AnswerMemXfer(peer, script, header.body); break;
      case DAT_IMAGENATIVEXFER: AnswerNativeXfer(peer, script); break;
      default: Refuse(peer, script, "not a transfer"); break;
    }
  }
  return 0;
}

// ---- The application ----------------------------------------------------------------

HANDLE PeerProcess;

// Pipes and the application process handle made the way the data source's start
// makes them; the companion gets its ends and the process handle by
// inheritance and their values on its command line.
void StartPeer() {
  HANDLE requestRead, requestWrite, responseRead, responseWrite;
  ASSERT_TRUE(CreatePipe(&requestRead, &requestWrite, nullptr, protocol::kPipeBytes));
  ASSERT_TRUE(CreatePipe(&responseRead, &responseWrite, nullptr, protocol::kPipeBytes));
  // The pipes are created without inheritance, and just the companion's two ends get it. If it
  // also inherited requestWrite, it would hold its own request pipe open and never see it close.
  SetHandleInformation(requestRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(responseWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  HANDLE application = nullptr;
  // GetCurrentProcess() gives a pseudo handle that would mean the companion itself once used
  // there. The duplicate is a real, inheritable handle limited to PROCESS_DUP_HANDLE.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &application,
                              PROCESS_DUP_HANDLE, TRUE, 0));

  wchar_t exe[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --peer";
  // PeerMain reads these by position, so the order here must match its argv indexes.
  for (HANDLE handle : {application, requestRead, responseWrite})
    command += L" " + std::to_wstring(reinterpret_cast<uintptr_t>(handle));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(exe, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The companion has inherited its own copies. Keeping responseWrite open here would leave a read
  // of the response pipe waiting forever if the companion died. The three are closed before the
  // result is checked, so a failed start releases them too.
  CloseHandle(application);
  CloseHandle(requestRead);
  CloseHandle(responseWrite);
  ASSERT_TRUE(started) << GetLastError();
  CloseHandle(process.hThread);
  PeerProcess = process.hProcess;
  // DS_Entry finds its pipes in this session, so setting the two ends takes the place of the data
  // source's own start. StopPeer closes them.
  ds::Module.session.requestWrite = requestWrite;
  ds::Module.session.responseRead = responseRead;
}

// Closing our pipe ends is the companion's signal to end.
void StopPeer() {
  CloseHandle(ds::Module.session.requestWrite);
  CloseHandle(ds::Module.session.responseRead);
  ds::Module.session = {};
  // Null when StartPeer stopped early; there is then no process to wait for.
  if (!PeerProcess) return;
  EXPECT_EQ(WaitForSingleObject(PeerProcess, 10000), WAIT_OBJECT_0);
  // Starting from 1 makes a failed GetExitCodeProcess count as an error. A companion still running
  // after the ten seconds reports 259 and fails the check as well.
  DWORD code = 1;
  GetExitCodeProcess(PeerProcess, &code);
  EXPECT_EQ(code, 0u) << "the companion saw a malformed request";
  CloseHandle(PeerProcess);
  PeerProcess = nullptr;
}

// What this process holds: its kernel handles and its mapped views. Wine 8
// answers GetProcessHandleCount with 0, so handles are counted in the
// system's handle table instead, which both Wine and Windows keep.
struct Held {
  size_t handles;
  size_t views;
  bool operator==(const Held&) const = default;
};

// The layout must match what the system writes, padding included: 40 bytes per entry in a 64-bit
// process, 28 in a 32-bit one. Unused fields stay, since they fix the offsets of the others.
struct HandleEntry {  // SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX
  void* object;
  ULONG_PTR processId;
  ULONG_PTR handleValue;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG handleAttributes;
  ULONG reserved;
};
struct HandleTable {  // SYSTEM_HANDLE_INFORMATION_EX
  ULONG_PTR count;
  ULONG_PTR reserved;
  // The first of `count` entries that follow one another in the query's buffer.
  HandleEntry entries[1];
};
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr LONG kStatusInfoLengthMismatch = LONG(0xC0000004);

// Returns 0 when the query is not available or fails. A caller that relies on the count has to
// rule out 0 first, because two failed counts compare equal.
size_t HandlesHeld() {
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  std::vector<uint8_t> buffer(1 << 16);
  ULONG needed = 0;
  LONG status;
  // The table covers every process and can grow between two calls, so the buffer doubles from 64
  // KiB until a call fits.
  while ((status = query(kSystemExtendedHandleInformation, buffer.data(), ULONG(buffer.size()),
                         &needed)) == kStatusInfoLengthMismatch)
    buffer.resize(buffer.size() * 2);
  if (status != 0) return 0;
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  size_t mine = 0;
  for (ULONG_PTR i = 0; i < table->count; ++i)
    mine += table->entries[i].processId == GetCurrentProcessId();
  return mine;
}

// Walks the address space region by region from address 0 until VirtualQuery fails past its end. A
// region is a run of pages with equal attributes, so a view with mixed protection counts more than
// once. The result serves for comparing two moments, not as an exact number of views. Loaded
// images have another type and are left out.
size_t ViewsHeld() {
  size_t views = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const uint8_t* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const uint8_t*>(region.BaseAddress) + region.RegionSize)
    views += region.State == MEM_COMMIT && region.Type == MEM_MAPPED;
  return views;
}

Held HeldNow() { return {HandlesHeld(), ViewsHeld()}; }

::testing::AssertionResult SameHeld(const Held& before, const Held& after) {
  if (before == after) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "handles " << before.handles << " -> " << after.handles
                                       << ", views " << before.views << " -> " << after.views;
}

constexpr uint8_t kUntouched = 0xEE;
constexpr size_t kGuard = 64;  // beyond the buffer's end, where nothing may be written

enum class Buffer { Pointer, Handle };
const char* Name(Buffer kind) { return kind == Buffer::Pointer ? "pointer" : "handle"; }

// The application's buffer: an address with a guard behind it, or a
// movable block.
class AppBuffer {
 public:
  AppBuffer(Buffer kind, uint32_t length) : kind_(kind), length_(length) {
    if (kind == Buffer::Pointer) {
      memory_.assign(length + kGuard, kUntouched);
    } else {
      // A movable block is a handle without a fixed address, so it must be locked for each access.
      // It is unlocked again here, so the data source receives it unlocked.
      block_ = GlobalAlloc(GMEM_MOVEABLE, length);
      void* bytes = GlobalLock(block_);
      std::memset(bytes, kUntouched, length);
      GlobalUnlock(block_);
    }
  }
  ~AppBuffer() {
    if (block_) GlobalFree(block_);
  }
  // A copy would free the same block a second time.
  AppBuffer(const AppBuffer&) = delete;
  AppBuffer& operator=(const AppBuffer&) = delete;

  // TWMF_APPOWNS says the application keeps ownership of the memory; the other flag tells whether
  // TheMem is a block handle or an address.
  TW_UINT32 Flags() const { return TWMF_APPOWNS | (kind_ == Buffer::Handle ? TWMF_HANDLE : TWMF_POINTER); }
  void* TheMem() { return kind_ == Buffer::Handle ? block_ : memory_.data(); }
  // The buffer's bytes, and for an address the guard after them.
  Bytes Content() const {
    if (kind_ == Buffer::Pointer) return memory_;
    Bytes bytes(length_);
    const void* at = GlobalLock(block_);
    std::memcpy(bytes.data(), at, length_);
    GlobalUnlock(block_);
    return bytes;
  }
  // What Content() must return after patternBytes bytes were copied. For length 1000 and 500
  // copied, an address buffer has 500 pattern bytes and 564 untouched ones, guard included; a
  // block has 500 and 500. patternBytes must not exceed the length.
  Bytes Expected(uint32_t patternBytes, uint8_t seed) const {
    Bytes bytes(length_ + (kind_ == Buffer::Pointer ? kGuard : 0), kUntouched);
    FillPattern(bytes.data(), patternBytes, seed);
    return bytes;
  }

 private:
  Buffer kind_;
  uint32_t length_;
  Bytes memory_;
  HGLOBAL block_ = nullptr;
};

// BytesWritten starts at a value no script here reports, and YOffset at 0, so a test can tell
// fields the answer set from fields left alone.
TW_IMAGEMEMXFER AppXfer(TW_UINT32 flags, TW_UINT32 length, void* theMem) {
  TW_IMAGEMEMXFER xfer{};
  xfer.BytesPerRow = 100;
  xfer.Columns = 100;
  xfer.Rows = 7;
  xfer.BytesWritten = 0x15161718;
  xfer.Memory = {flags, length, theMem};
  return xfer;
}

Bytes BytesOf(const TW_IMAGEMEMXFER& xfer) {
  Bytes bytes(sizeof xfer);
  std::memcpy(bytes.data(), &xfer, sizeof xfer);
  return bytes;
}

TW_UINT16 MemXfer(const Script& script, TW_IMAGEMEMXFER& xfer) {
  TW_IDENTITY origin = OriginCarrying(script);
  return DS_Entry(&origin, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
}

TW_UINT16 NativeXfer(const Script& script, TW_HANDLE& handle) {
  TW_IDENTITY origin = OriginCarrying(script);
  return DS_Entry(&origin, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
}

// A zero count is not locked at all. A failed lock gives an empty result, which differs from any
// expected content of one byte or more.
Bytes BlockContent(HGLOBAL block, size_t count) {
  Bytes bytes(count);
  if (count == 0) return bytes;
  const void* at = GlobalLock(block);
  if (!at) return {};
  std::memcpy(bytes.data(), at, count);
  GlobalUnlock(block);
  return bytes;
}

// A marker that is compared but not used as a handle. It shows whether a call replaced the
// application's value or left it.
const TW_HANDLE kAppHandle = reinterpret_cast<TW_HANDLE>(0x5EED0000);

// One companion serves the whole suite, one request at a time. It keeps nothing from one request
// to the next, since each carries its own script.
class Transfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartPeer(); }
  static void TearDownTestSuite() { StopPeer(); }
  // If StartPeer gave up early, the test stops here rather than calling DS_Entry without a
  // companion.
  void SetUp() override { ASSERT_NE(PeerProcess, nullptr) << "no companion"; }
};

TEST_F(Transfer, CompanionWritesTheImageIntoTheApplicationsBuffer) {
  struct Case {
    Buffer kind;
    uint32_t length;
    uint32_t written;
    uint32_t returnCode;
    // Whether the image must reach the buffer: yes for TWRC_SUCCESS and TWRC_XFERDONE, no
    // otherwise. The code 0x00010000 becomes 0, the value of TWRC_SUCCESS, when cut to 16 bits,
    // yet nothing may be copied. The data source thus has to decide on the full 32-bit code.
    bool copies;
  } cases[] = {
      {Buffer::Pointer, 65536, 65536, TWRC_XFERDONE, true},
      {Buffer::Handle, 65536, 65536, TWRC_SUCCESS, true},
      {Buffer::Pointer, 1000, 500, TWRC_XFERDONE, true},
      {Buffer::Handle, 1000, 500, TWRC_XFERDONE, true},
      {Buffer::Pointer, 1 << 20, 1 << 20, TWRC_SUCCESS, true},
      {Buffer::Handle, 1, 1, TWRC_XFERDONE, true},
      {Buffer::Pointer, 1000, 500, TWRC_CANCEL, false},
      {Buffer::Handle, 1000, 500, 0x00010000, false},
  };
  uint8_t seed = 1;
  for (const Case& c : cases) {
    AppBuffer buffer(c.kind, c.length);
    TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), c.length, buffer.TheMem());
    const TW_IMAGEMEMXFER before = xfer;
    // A new seed per case keeps bytes left from an earlier transfer from passing as the current
    // image.
    ++seed;
    const Script script{c.returnCode, c.length, c.written, transfer::kMemXferAnswerSize, seed, Damage::None};

    EXPECT_EQ(MemXfer(script, xfer), TW_UINT16(c.returnCode)) << Name(c.kind) << " " << c.length;
    EXPECT_TRUE(buffer.Content() == buffer.Expected(c.copies ? c.written : 0, seed))
        << Name(c.kind) << " " << c.length << "/" << c.written;
    // These two hold for the cancelled cases as well: the answer's fields are applied even when no
    // image is copied.
    EXPECT_EQ(xfer.BytesWritten, c.written);
    EXPECT_EQ(xfer.YOffset, seed) << "the answer body is applied";
    EXPECT_EQ(xfer.Memory.Flags, before.Memory.Flags);
    EXPECT_EQ(xfer.Memory.Length, before.Memory.Length);
    EXPECT_TRUE(xfer.Memory.TheMem == before.Memory.TheMem);
  }
}

// Unlike a memory transfer, a cancelled native one still delivers its block. A section larger than
// the count gives its first bytes (1000 of 1500), and a count of 0 still gives a block and closes
// the section.
TEST_F(Transfer, CompanionSectionBecomesTheApplicationsBlock) {
  struct Case {
    uint32_t sectionBytes;  // 0: no section, a zero-filled block
    uint32_t count;
    uint32_t returnCode;
  } cases[] = {
      {1 << 20, 1 << 20, TWRC_XFERDONE},
      {1500, 1000, TWRC_XFERDONE},
      {0, 1000, TWRC_XFERDONE},
      {1000, 1000, TWRC_CANCEL},
      {1000, 0, TWRC_XFERDONE},
  };
  uint8_t seed = 40;
  for (const Case& c : cases) {
    ++seed;
    const Held before = HeldNow();
    TW_HANDLE handle = kAppHandle;
    const Script script{c.returnCode, c.sectionBytes, c.count, transfer::kNativeXferAnswerSize, seed,
                        Damage::None};

    EXPECT_EQ(NativeXfer(script, handle), TW_UINT16(c.returnCode)) << c.sectionBytes << "/" << c.count;
    ASSERT_NE(handle, kAppHandle) << c.sectionBytes << "/" << c.count;
    ASSERT_NE(handle, nullptr);
    // The allocator may round a block up, so the size is a lower bound.
    EXPECT_GE(GlobalSize(handle), c.count);
    Bytes expected(c.count, 0);
    if (c.sectionBytes != 0) FillPattern(expected.data(), c.count, seed);
    EXPECT_TRUE(BlockContent(handle, c.count) == expected) << c.sectionBytes << "/" << c.count;
    // GlobalFree returns null on success. The block has to go before the counts are compared, so
    // that what remains is the data source's own doing.
    EXPECT_EQ(GlobalFree(handle), nullptr);
    EXPECT_TRUE(SameHeld(before, HeldNow())) << "the received section is closed";
  }
}

// Over real pipes, answers that cannot be used change nothing, and every
// section made for them is gone afterwards.
TEST_F(Transfer, MalformedAnswersChangeNothing) {
  const Held before = HeldNow();
  // The last two describe a transfer that would succeed with an intact header, so the refusal must
  // come from the header alone.
  const Script memCases[] = {
      {TWRC_XFERDONE, 1000, 1001, transfer::kMemXferAnswerSize, 7, Damage::None},  // past the buffer
      {TWRC_SUCCESS, 1000, 500, 25, 7, Damage::None},  // body ends inside BytesWritten
      {TWRC_XFERDONE, 1000, 500, transfer::kMemXferAnswerSize, 7, Damage::Magic},
      {TWRC_XFERDONE, 1000, 500, transfer::kMemXferAnswerSize, 7, Damage::LengthField},
  };
  for (Buffer kind : {Buffer::Pointer, Buffer::Handle}) {
    // The cases share one pipe, so bytes of a bad answer left unread would be taken for the start
    // of the next one.
    for (const Script& script : memCases) {
      AppBuffer buffer(kind, 1000);
      TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), 1000, buffer.TheMem());
      const TW_IMAGEMEMXFER before = xfer;
      EXPECT_EQ(MemXfer(script, xfer), TWRC_FAILURE) << Name(kind) << " " << script.reportedBytes;
      // The companion did write the pattern into the section; none of it may reach the buffer when
      // the answer is refused.
      EXPECT_TRUE(buffer.Content() == buffer.Expected(0, 0)) << Name(kind);
      EXPECT_TRUE(BytesOf(xfer) == BytesOf(before)) << Name(kind);
    }
  }
  // A body too short to name a section comes without one: the value it
  // would have carried could not be read, nor closed.
  const Script nativeCases[] = {
      // a section one page long for an image one byte longer
      {TWRC_XFERDONE, 4096, 4097, transfer::kNativeXferAnswerSize, 8, Damage::None},
      {TWRC_XFERDONE, 0, 1000, 7, 8, Damage::None},
  };
  for (const Script& script : nativeCases) {
    TW_HANDLE handle = kAppHandle;
    EXPECT_EQ(NativeXfer(script, handle), TWRC_FAILURE) << script.imageBytes;
    EXPECT_EQ(handle, kAppHandle) << script.imageBytes;
  }
  EXPECT_TRUE(SameHeld(before, HeldNow()));
}

TEST_F(Transfer, ThousandsOfTransfersLeaveTheHandleCountWhereItWas) {
  // The counts are the instrument of this test: they must see one more.
  const Held idle = HeldNow();
  // 0 is what HandlesHeld returns on failure, and the later comparisons would then prove nothing
  // about handles.
  ASSERT_NE(idle.handles, 0u);
  HANDLE probe = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(probe, nullptr);
  void* probeView = MapViewOfFile(probe, FILE_MAP_WRITE, 0, 0, 4096);
  // One section handle and one view must raise each count by exactly one.
  EXPECT_TRUE(SameHeld({idle.handles + 1, idle.views + 1}, HeldNow()));
  UnmapViewOfFile(probeView);
  CloseHandle(probe);

  constexpr uint32_t kStrip = 4096;
  // Both buffers exist before the baseline is taken and are reused in each round, so their own
  // memory does not enter the comparison.
  AppBuffer pointer(Buffer::Pointer, kStrip), block(Buffer::Handle, kStrip);
  const Held before = HeldNow();
  int failures = 0;
  for (int round = 0; round < 1000; ++round) {
    const uint8_t seed = uint8_t(round);
    for (AppBuffer* buffer : {&pointer, &block}) {
      TW_IMAGEMEMXFER xfer = AppXfer(buffer->Flags(), kStrip, buffer->TheMem());
      const Script script{TWRC_SUCCESS, kStrip, kStrip, transfer::kMemXferAnswerSize, seed, Damage::None};
      // Failures are summed, so a broken transfer gives one number instead of a message for each
      // of 3000 calls.
      failures += MemXfer(script, xfer) != TWRC_SUCCESS;
    }
    TW_HANDLE handle = nullptr;
    const Script native{TWRC_XFERDONE, kStrip, kStrip, transfer::kNativeXferAnswerSize, seed, Damage::None};
    failures += NativeXfer(native, handle) != TWRC_XFERDONE;
    if (handle) GlobalFree(handle);
  }
  EXPECT_EQ(failures, 0);
  // The last round is 999, which as a byte is 999 - 3 * 256 = 231, so both buffers must hold the
  // pattern of that seed.
  EXPECT_TRUE(pointer.Content() == pointer.Expected(kStrip, uint8_t(999)));
  EXPECT_TRUE(block.Content() == block.Expected(kStrip, uint8_t(999)));
  EXPECT_TRUE(SameHeld(before, HeldNow()));
}

}  // namespace

int main(int argc, char** argv) {
  // Five arguments are the program, --peer and the three handle values. The check comes before the
  // test framework starts, because a companion that ran the tests would start a companion of its
  // own.
  if (argc == 5 && std::strcmp(argv[1], "--peer") == 0) return PeerMain(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
