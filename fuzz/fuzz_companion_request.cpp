// The companion's loop from the data source's side: a session of arbitrary
// request messages served in turn over the virtual scanner, so that deep
// states (open, capabilities set, enabled, mid-transfer) are reached, then
// closed. After every request:
//   - exactly one response, of the bytes written, whose header passes the
//     data source's check (VerifyResponse);
// after the session is closed:
//   - no view of an application section is left mapped, no local section or
//     section block is left, and every block the scanner made is freed.
//
// Input: frames until it runs out, each
//   u8 flags    0x01 the request's length field is made right; 0x02 its
//               magic is made right
//   u16 size    the request's bytes that follow (fewer when the input ends,
//               at most kMessageLimit)
// The application holds sections 0x100 (64 KiB) and 0x101 (1 MiB) from the start,
// for memory transfers to name. The scanner writes file transfers where it
// is told, so the fuzzer runs in a scratch folder of its own (under TMPDIR)
// and names the file of every DAT_SETUPFILEXFER itself: give it its corpus
// and -artifact_prefix as absolute paths.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "companion/exchanges/entry_point.hpp"
#include "companion/server/serve.hpp"
#include "movable/movable_native.hpp"
#include "protocol/bytes.hpp"
#include "protocol/header.hpp"
#include "support/companion_application_native.hpp"
#include "vscanner/scanner.hpp"

namespace {

using protocol::StoreU32;
namespace req = protocol::request;

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "companion_request: %s\n", what);
  std::abort();
}

using companion_support::Backend;
using companion_support::BackendEntry;

// The response block, of exactly the message limit so that any write past
// it is caught. Made once: a 32 KiB block made and freed at every request
// cost more in the allocator's poisoning and quarantine than most requests.
uint8_t* Response;

// One request as the data source would send it, in a block of exactly its
// size so that any read past it is caught.
void Serve(companion::Companion& companion, const std::vector<uint8_t>& request) {
  const std::unique_ptr<uint8_t[]> in(new uint8_t[request.size() ? request.size() : 1]);
  if (!request.empty()) std::memcpy(in.get(), request.data(), request.size());
  uint8_t* const out = Response;
  const uint32_t length = companion::ServeRequest(companion, in.get(), uint32_t(request.size()), out);
  protocol::ResponseView answer;
  const char* fault = protocol::VerifyResponse({out, length}, answer);
  if (fault) std::fprintf(stderr, "companion_request: a response of %u bytes: %s\n", unsigned(length), fault);
  Require(fault == nullptr, "a response the data source refuses");
}

std::vector<uint8_t> Request(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, uint32_t bodySize) {
  std::vector<uint8_t> m(req::kHeaderSize + bodySize, 0);
  protocol::EncodeRequestHeader(m.data(), uint32_t(m.size()), nullptr, dg, dat, msg, bodySize != 0);
  return m;
}

// Whatever state the session reached, the way an application leaves it.
void CloseSession(companion::Companion& companion) {
  Serve(companion, Request(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, sizeof(TW_PENDINGXFERS)));
  Serve(companion, Request(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, sizeof(TW_PENDINGXFERS)));
  Serve(companion, Request(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, 12));
  Serve(companion, Request(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, sizeof(TW_IDENTITY)));
}

// The body's file name, where a DAT_SETUPFILEXFER body would carry one. A
// body shorter than the name is still the start of one (the companion
// pads it with zeros), so it gets the start of the scratch name: a name
// from the input could write or remove any file the fuzzer can reach.
void KeepFileInScratch(std::vector<uint8_t>& request) {
  constexpr size_t kNameBytes = sizeof(TW_SETUPFILEXFER::FileName);
  if (request.size() <= req::kHeaderSize || protocol::LoadU16(request.data() + req::kDat) != DAT_SETUPFILEXFER)
    return;
  const char name[kNameBytes] = "scanned.out";
  const size_t body = request.size() - req::kHeaderSize;
  std::memcpy(request.data() + req::kHeaderSize, name, body < kNameBytes ? body : kNameBytes);
}

class Frames {
 public:
  Frames(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Next(std::vector<uint8_t>& request) {
    if (at_ >= size_) return false;
    const uint8_t flags = Byte();
    size_t wanted = Byte();
    wanted |= size_t(Byte()) << 8;
    if (wanted > protocol::kMessageLimit) wanted = protocol::kMessageLimit;
    const size_t count = wanted < size_ - at_ ? wanted : size_ - at_;
    request.assign(data_ + at_, data_ + at_ + count);
    at_ += count;
    if ((flags & 0x01) && count >= 4) StoreU32(request.data() + req::kLength, uint32_t(count));
    if ((flags & 0x02) && count >= 8) std::memcpy(request.data() + req::kMagic, req::kMagicBytes, 4);
    KeepFileInScratch(request);
    return true;
  }

 private:
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The application and the scanner outlive the inputs: making the application's two
// sections (a megabyte) and a scanner (its chart, a quarter of one) anew for
// each input cost more than most sessions. Each input starts with a fresh
// scanner's state copied in (StartFresh), and drops the sections placed in
// the application.
companion_support::FakeApplication* Application;
uint64_t FirstPlaced;
vscanner::Scanner* ScannerInUse;
const vscanner::Scanner* FreshScanner;

// A fresh scanner's state, all but its chart's rows (a quarter megabyte,
// whose copy at every input cost a twentieth of the run): a fresh scanner
// has no chart ready, and a transfer draws the chart before reading a row.
void StartFresh(vscanner::Scanner& scanner) {
  using vscanner::Chart;
  using vscanner::Scanner;
  static_assert(std::is_trivially_copyable_v<Scanner> && std::is_standard_layout_v<Scanner> &&
                std::is_standard_layout_v<Chart>);
  constexpr size_t kRowsAt = offsetof(Scanner, chart) + offsetof(Chart, rows);
  constexpr size_t kRowsEnd = kRowsAt + sizeof(Chart::rows);
  auto* to = reinterpret_cast<unsigned char*>(&scanner);
  const auto* from = reinterpret_cast<const unsigned char*>(FreshScanner);
  std::memcpy(to, from, kRowsAt);
  std::memcpy(to + kRowsEnd, from + kRowsEnd, sizeof(Scanner) - kRowsEnd);
}

// The trace is formatted as the companion's log would be, then dropped
// without the system call that a flush to /dev/null costs at every line.
std::FILE* DiscardingStream() {
  cookie_io_functions_t discard{};
  discard.write = [](void*, const char*, size_t size) { return ssize_t(size); };
  return fopencookie(nullptr, "w", discard);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* temp = std::getenv("TMPDIR");
  static std::string scratch = std::string(temp && *temp ? temp : "/tmp") + "/companion_request.XXXXXX";
  if (!mkdtemp(scratch.data()) || chdir(scratch.c_str()) != 0) Require(false, "no scratch folder");
  std::fprintf(stderr, "companion_request: files go to %s\n", scratch.c_str());
  // Fork mode starts a process for every job and merge; each one's pages
  // (up to a hundred megabytes at 600 dpi) go with it when it ends.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  unsetenv("ORVALE_VSCANNER_PAGES");
  unsetenv("ORVALE_VSCANNER_FAULT");
  Application = new companion_support::FakeApplication;
  Application->Add(64 << 10);
  FirstPlaced = Application->Add(1 << 20) + 1;
  ScannerInUse = new vscanner::Scanner;
  FreshScanner = new vscanner::Scanner;
  Response = new uint8_t[protocol::kMessageLimit];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::FILE* sink = DiscardingStream();
  const size_t blocksBefore = movable::LiveBlocks();
  companion_support::FakeApplication& application = *Application;
  StartFresh(*ScannerInUse);
  Backend = ScannerInUse;
  companion::Trace trace(sink);
  companion_support::EntryBackend backend("fuzz scanner", BackendEntry, true);
  companion::Companion companion{&backend, &application, &trace};
  companion::UseSectionBlocks(&application);

  Frames frames(data, size);
  std::vector<uint8_t> request;
  while (frames.Next(request)) Serve(companion, request);
  CloseSession(companion);

  Require(application.views() == 0, "an application section is left mapped");
  Require(application.localSections() == 0, "a local section is left");
  Require(companion::LiveSectionBlocks() == 0, "a section block is left");
  Require(movable::LiveBlocks() == blocksBefore, "a block is left");
  companion::UseSectionBlocks(nullptr);
  application.DropFrom(FirstPlaced);
  return 0;
}
