#include "companion/loop.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "companion/exchanges/dib_measure.hpp"
#include "companion/exchanges/entry_point.hpp"
#include "companion/exchanges/strip_check.hpp"
#include "companion/trace/values.hpp"
#include "protocol/capability_body.hpp"
#include "protocol/container_codec.hpp"
#include "protocol/dat_bodies.hpp"
#include "protocol/extinfo_entries.hpp"
#include "protocol/messages.hpp"
#include "protocol/transfer_body.hpp"
#include "protocol/widths.hpp"
#include "twain/names.hpp"
#include "vscanner/memory.hpp"

namespace companion {

namespace {

using protocol::ByteView;
using protocol::LoadU16;
using protocol::LoadU32;
using protocol::StoreU16;
using protocol::StoreU32;
namespace req = protocol::request;
namespace rsp = protocol::response;
namespace memory = vscanner::memory;
namespace widths = protocol::widths;
using twain::Kind;
using twain::Name;
using twain::ShortName;

// A block the backend handed back, made by whichever allocator; freed here
// once its bytes are packed.
class HandedBack {
 public:
  explicit HandedBack(TW_HANDLE block) : block_(block) {}
  ~HandedBack() {
    if (block_) BlockFree(block_);
  }
  HandedBack(const HandedBack&) = delete;
  HandedBack& operator=(const HandedBack&) = delete;
  TW_HANDLE get() const { return block_; }
  // Gives up the block without freeing it, for one that has already left with its section.
  void Forget() { block_ = nullptr; }

 private:
  TW_HANDLE block_;
};

// Keeps a block locked for a scope and tests false when there is no block or it cannot be locked.
// It never frees, so declare it after the HandedBack that owns the block: destruction runs in
// reverse, and the unlock then comes before the free.
class HandedBackLock {
 public:
  explicit HandedBackLock(TW_HANDLE block)
      : block_(block), bytes_(block ? static_cast<uint8_t*>(BlockLock(block)) : nullptr) {}
  ~HandedBackLock() {
    if (bytes_) BlockUnlock(block_);
  }
  HandedBackLock(const HandedBackLock&) = delete;
  HandedBackLock& operator=(const HandedBackLock&) = delete;
  uint8_t* bytes() const { return bytes_; }
  // Zero without a lock, so that counts bounded by this size come out empty and the null pointer
  // is not read.
  size_t size() const { return bytes_ ? BlockSize(block_) : 0; }
  explicit operator bool() const { return bytes_ != nullptr; }

 private:
  TW_HANDLE block_;
  uint8_t* bytes_;
};

// The steady clock does not jump when the system time is set, so differences between two readings
// are true durations.
uint64_t NowMicros() {
  using namespace std::chrono;
  return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- Requests ----------------------------------------------------------------------------
struct Request {
  // This view and the body's point into the caller's buffer and are valid only as long as it is.
  ByteView message;
  TW_IDENTITY origin;
  bool hasOrigin;
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  ByteView body;  // empty when the request has none
};

// Returns nullptr for a sound message, else the reason for the trace. The length is checked before
// any field is read, and `out` is filled only after every check has passed.
const char* ParseRequest(const uint8_t* bytes, uint32_t length, Request& out) {
  if (length < req::kHeaderSize) return "shorter than its header";
  if (LoadU32(bytes + req::kLength) != length) return "length field differs from its size";
  if (std::memcmp(bytes + req::kMagic, req::kMagicBytes, 4) != 0) return "bad magic";
  const uint32_t dataOffset = LoadU32(bytes + req::kDataOffset);
  // A body can start only right behind the header; zero says there is none, and then the message
  // must end with the header.
  if (dataOffset != 0 && dataOffset != req::kHeaderSize) return "bad data offset";
  if (dataOffset == 0 && length != req::kHeaderSize) return "bytes after a header without body";
  out.message = {bytes, length};
  std::memcpy(&out.origin, bytes + req::kOrigin, sizeof out.origin);
  // An origin of zero bytes throughout stands for a call without an origin, which the backend then
  // gets as a null pointer.
  static constexpr uint8_t kNoOrigin[sizeof(TW_IDENTITY)] = {};
  out.hasOrigin = std::memcmp(&out.origin, kNoOrigin, sizeof kNoOrigin) != 0;
  out.dg = LoadU32(bytes + req::kDg);
  out.dat = LoadU16(bytes + req::kDat);
  out.msg = LoadU16(bytes + req::kMsg);
  // Without a body the view still has a valid pointer and size 0, so the exchange functions can
  // compare sizes without a separate case.
  out.body = dataOffset ? ByteView{bytes + dataOffset, length - dataOffset} : ByteView{bytes, 0};
  return nullptr;
}

// ---- Answers ------------------------------------------------------------------------------
struct Answer {
  // Failure is the default because a malformed request is answered with an untouched Answer.
  TW_UINT16 rc = TWRC_FAILURE;
  uint8_t* body = nullptr;  // the response's body area, kMessageLimit - 172 bytes
  uint32_t bodyLength = 0;
  bool hasBody = false;
  // Any value but TWCC_SUCCESS takes precedence in LearnCondition, and the backend is then not
  // asked.
  TW_UINT16 localCondition = TWCC_SUCCESS;  // a failure of the companion itself
  char details[192] = {};
  const char* malformed = nullptr;

  // The count is not compared with the room in the response, so a caller whose length varies has
  // to bound it first.
  void Body(const void* bytes, uint32_t count) {
    std::memcpy(body, bytes, count);
    bodyLength = count;
    hasBody = true;
  }
  void Detail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Also overrides a return code the backend has already given, for a result that cannot be
  // carried back.
  TW_UINT16 FailHere(TW_UINT16 condition) {
    localCondition = condition;
    rc = TWRC_FAILURE;
    return rc;
  }
};

// Appends to what is there, so an exchange can add to its line in steps. The used length is at
// most 191, which leaves at least the terminator's byte; longer text is cut.
void Answer::Detail(const char* format, ...) {
  const size_t used = std::strlen(details);
  va_list args;
  va_start(args, format);
  std::vsnprintf(details + used, sizeof details - used, format, args);
  va_end(args);
}

constexpr uint32_t kBodyCapacity = protocol::kMessageLimit - rsp::kHeaderSize;

// The origin is copied because the backend takes a pointer it may write through, and the request
// stays as it was received.
TW_UINT16 Call(Companion& c, const Request& r, void* pData) {
  TW_IDENTITY origin = r.origin;
  return Forward(*c.backend, r.hasOrigin ? &origin : nullptr, r.dg, r.dat, r.msg, pData);
}

struct Route;
using Exchange = void (*)(Companion&, const Route&, const Request&, Answer&);
using Describe = void (*)(const void* structure, Answer&);

// The handling of one DAT; what its bodies hold is its row of
// protocol::body::kDatBodies.
struct Route {
  TW_UINT32 key;  // DG << 16 | DAT
  Exchange exchange;
  Describe describe;
  // Null when the body table has no such DAT; RoutesMatchTheBodies turns that into a build error,
  // so the exchange functions use it without a test.
  const protocol::body::DatBody* body;
};

// ---- Fixed structures: the same bytes on both widths ----------------------------------------
// The largest structure that travels as it stands.
constexpr uint32_t kLargestStructure = sizeof(TW_PALETTE8);

// Handles the structures that hold no handle or pointer. A body may be shorter than its structure,
// and the rest is then zero; a longer one is refused because it would not fit the copy.
void ExchangeStructure(Companion& c, const Route& route, const Request& r, Answer& a) {
  if (r.body.size > route.body->structure) {
    a.malformed = "body longer than its structure";
    return;
  }
  alignas(8) uint8_t native[kLargestStructure] = {};
  if (r.body.size) std::memcpy(native, r.body.data, r.body.size);
  // The backend names the source it presents (Backend::Identify).
  a.rc = Call(c, r, native);
  // Kept for the summary line of the image whose transfer follows.
  if (r.dat == DAT_IMAGEINFO && a.rc == TWRC_SUCCESS) {
    std::memcpy(&c.image.info, native, sizeof c.image.info);
    c.image.haveInfo = true;
  }
  // A failed call sends no structure back, only the header with its return code.
  if (a.rc == TWRC_FAILURE) return;
  if (r.msg != MSG_SET || !route.body->setIsInput) a.Body(native, route.body->answerPrefix);
  if (route.describe) route.describe(native, a);
}

void DescribeIdentity(const void* s, Answer& a) {
  TW_IDENTITY id;
  std::memcpy(&id, s, sizeof id);
  // The precision bounds the print to the 33 characters a TW_STR32 can hold, even if the driver
  // left out the terminator.
  a.Detail("\"%.33s\" id %u protocol %u.%u", id.ProductName, unsigned(id.Id),
           unsigned(id.ProtocolMajor), unsigned(id.ProtocolMinor));
}
void DescribePending(const void* s, Answer& a) {
  TW_PENDINGXFERS p;
  std::memcpy(&p, s, sizeof p);
  a.Detail("count %u", unsigned(p.Count));
}
void DescribeSetupMem(const void* s, Answer& a) {
  TW_SETUPMEMXFER m;
  std::memcpy(&m, s, sizeof m);
  a.Detail("min %u preferred %u max %u", unsigned(m.MinBufSize), unsigned(m.Preferred),
           unsigned(m.MaxBufSize));
}
void DescribeSetupFile(const void* s, Answer& a) {
  TW_SETUPFILEXFER f;
  std::memcpy(&f, s, sizeof f);
  const char* format = twain::CapabilityValueName(ICAP_IMAGEFILEFORMAT, f.Format);
  // The file name is limited in the same way, to the 255 characters of a TW_STR255.
  if (format) a.Detail("\"%.255s\" format %s", f.FileName, format);
  else a.Detail("\"%.255s\" format %u", f.FileName, unsigned(f.Format));
}
void DescribeStatus(const void* s, Answer& a) {
  TW_STATUS st;
  std::memcpy(&st, s, sizeof st);
  const char* name = ShortName(Kind::Condition, st.ConditionCode);
  a.Detail("condition %s", name ? name : "?");
}
void DescribeImageInfo(const void* s, Answer& a) {
  TW_IMAGEINFO i;
  std::memcpy(&i, s, sizeof i);
  const char* type = ShortName(Kind::PixelType, uint16_t(i.PixelType));
  a.Detail("%dx%d %s %d-bit %d dpi", int(i.ImageWidth), int(i.ImageLength), type ? type : "?",
           int(i.BitsPerPixel), int(i.XResolution.Whole));
}
void DescribeLayout(const void* s, Answer& a) {
  TW_IMAGELAYOUT l;
  std::memcpy(&l, s, sizeof l);
  char frame[64];
  FormatFrame(l.Frame, frame, sizeof frame);
  a.Detail("frame %s document %u page %u", frame, unsigned(l.DocumentNumber),
           unsigned(l.PageNumber));
}
void DescribeGroup(const void* s, Answer& a) {
  a.Detail("group 0x%x", unsigned(LoadU32(static_cast<const uint8_t*>(s))));
}

// The file names the application gives in its own folders, for the
// driver in the folders it sees (file_redirection.hpp); answers the other
// way round.
void ExchangeSetupFileXfer(Companion& c, const Route& route, const Request& r, Answer& a) {
  if (r.body.size > route.body->structure) {
    a.malformed = "body longer than its structure";
    return;
  }
  TW_SETUPFILEXFER setup{};
  std::memcpy(&setup, r.body.data, r.body.size);
  // The name is moved before the call, so a name that cannot be moved is refused without the
  // backend seeing it.
  if (!MoveIntoFolder(setup.FileName, sizeof setup.FileName, c.files.redirected, c.files.alias))
    return void(a.FailHere(TWCC_BADVALUE));
  a.rc = Call(c, r, &setup);
  if (a.rc == TWRC_FAILURE) return;
  if (!MoveIntoFolder(setup.FileName, sizeof setup.FileName, c.files.alias, c.files.redirected))
    return void(a.FailHere(TWCC_BUMMER));
  if (r.msg != MSG_SET || !route.body->setIsInput) a.Body(&setup, route.body->answerPrefix);
  DescribeSetupFile(&setup, a);
}

// ---- Structures with handles or pointers --------------------------------------------------------
// hParent names a window of the application's process: a window of another
// process as a parent would tie the two input queues together, so the
// backend gets the stand-in placed over it instead when the enable shows a
// dialog, and none otherwise. The answer stops before hParent, which the
// application keeps.
void ExchangeUserInterface(Companion& c, const Route& route, const Request& r, Answer& a) {
  TW_USERINTERFACE ui{};
  if (r.body.size != route.body->structure ||
      !widths::Convert(widths::kUserInterface, widths::Width::W64, r.body, widths::kNative,
                       reinterpret_cast<uint8_t*>(&ui), sizeof ui)) {
    a.malformed = "user interface body is not 12 bytes";
    return;
  }
  const bool shows = c.parents && (r.msg == MSG_ENABLEDSUIONLY || (r.msg == MSG_ENABLEDS && ui.ShowUI));
  ui.hParent = shows ? c.parents->PlaceOver(ui.hParent) : nullptr;
  c.transferEnded = false;
  a.rc = Call(c, r, &ui);
  if (shows && a.rc != TWRC_FAILURE) c.parents->DialogMayShow();
  uint8_t answer[protocol::body::Find(protocol::body::Key(DG_CONTROL, DAT_USERINTERFACE))->structure];
  widths::Convert(widths::kUserInterface, widths::kNative,
                  {reinterpret_cast<const uint8_t*>(&ui), sizeof ui}, widths::Width::W64, answer,
                  sizeof answer);
  a.Body(answer, route.body->answerPrefix);
  a.Detail("show UI %u", unsigned(ui.ShowUI));
}

// The application's DSM pointers mean nothing here, and a TWAIN 1.x DSM
// sends none: the backend gets the companion's own entry point at every
// open instead (backend.hpp). Nothing comes back.
void ExchangeEntryPoint(Companion&, const Route& route, const Request& r, Answer& a) {
  if (r.body.size != route.body->structure) {
    a.malformed = "entry point body is not 44 bytes";
    return;
  }
  // Answered here without a call to the backend.
  a.rc = TWRC_SUCCESS;
}

// Containers travel in the wire's layout and are converted to this
// process's (handle items as wide as its own) on the way in, and back on
// the way out. The backend's answer container is freed once encoded. A
// MSG_SET answer carries no container: the data source would hand it to
// the application in place of its own block, which the application then
// could not free.
void ExchangeCapability(Companion& c, const Route&, const Request& r, Answer& a) {
  namespace container = protocol::container;
  protocol::capability::CapabilityBody body;
  if (!protocol::capability::DecodeCapabilityBody(r.body, body)) {
    a.malformed = "capability body shorter than 4 bytes";
    return;
  }
  const char* name = Name(Kind::Capability, body.cap);
  name ? a.Detail("%s", name) : a.Detail("cap 0x%04x", unsigned(body.cap));
  TW_CAPABILITY cap{body.cap, body.conType, nullptr};
  uint32_t nativeSize = 0;
  if (r.msg == MSG_SET &&
      !container::DecodedSize(body.conType, body.container, sizeof(TW_HANDLE), nativeSize))
    return void(a.FailHere(TWCC_BADVALUE));
  memory::Owned sent(nativeSize ? memory::Alloc(nativeSize) : nullptr);
  if (nativeSize) {
    memory::Locked bytes(sent.get());
    uint32_t written = 0;
    if (!bytes) return void(a.FailHere(TWCC_LOWMEMORY));
    if (!container::DecodeContainer(body.conType, body.container, sizeof(TW_HANDLE), bytes.bytes(),
                                    nativeSize, written))
      return void(a.FailHere(TWCC_BADVALUE));
    cap.hContainer = sent.get();
  }
  a.rc = Call(c, r, &cap);
  if (r.msg == MSG_SET) {
    char value[96];
    DescribeContainer(body.cap, body.conType, body.container, value, sizeof value);
    a.Detail(" %s", value);
    uint8_t fields[4];
    StoreU16(fields, cap.Cap);
    StoreU16(fields + 2, cap.ConType);
    a.Body(fields, sizeof fields);
    return;
  }
  // The backend's container, if it made one, is ours to free.
  HandedBack answer(cap.hContainer);
  HandedBackLock bytes(answer.get());
  // An answer that promises a container must bring one this process can
  // read; otherwise the application would hear SUCCESS with none.
  const bool promised =
      a.rc != TWRC_FAILURE && protocol::capability::AnswerPromisesContainer(r.msg);
  if (promised && !cap.hContainer) {
    const char* rc = ShortName(Kind::ReturnCode, a.rc);
    a.Detail(": the source answered %s with no container", rc ? rc : "?");
    return void(a.FailHere(TWCC_BUMMER));
  }
  if (promised && bytes.size() == 0) {
    // A handle that cannot be locked or sized is not known to be a block:
    // freed, it could damage a heap it never came from.
    a.Detail(": the source's container %p cannot be read", cap.hContainer);
    answer.Forget();
    return void(a.FailHere(TWCC_BUMMER));
  }
  const ByteView native{bytes.bytes(), uint32_t(std::min<size_t>(bytes.size(), UINT32_MAX))};
  uint32_t wireSize = 0;
  if (!container::EncodedSize(cap.ConType, native, sizeof(TW_HANDLE), wireSize)) {
    a.Detail(": the source's container does not hold together");
    return void(a.FailHere(TWCC_BUMMER));
  }
  uint8_t wire[protocol::capability::kMaxAnswerContainer];
  uint32_t written = 0;
  if (wireSize > sizeof wire ||
      !container::EncodeContainer(cap.ConType, native, sizeof(TW_HANDLE), wire, sizeof wire, written))
    return void(a.FailHere(TWCC_LOWMEMORY));
  a.bodyLength = protocol::capability::EncodeCapabilityBody(cap.Cap, cap.ConType, {wire, written},
                                                            a.body, kBodyCapacity);
  a.hasBody = true;
  if (written) {
    char value[96];
    DescribeContainer(cap.Cap, cap.ConType, {wire, written}, value, sizeof value);
    a.Detail(" %s", value);
  }
}

// The data's length is the body's; a MSG_SET answer leaves the
// application's structure alone.
void ExchangeCustomData(Companion& c, const Route&, const Request& r, Answer& a) {
  TW_CUSTOMDSDATA data{0, nullptr};
  // A MSG_SET without data goes to the backend as length 0 with a null handle, and nothing is
  // allocated.
  const bool sends = r.msg == MSG_SET && r.body.size != 0;
  memory::Owned sent(sends ? memory::Alloc(r.body.size) : nullptr);
  if (sends) {
    memory::Locked bytes(sent.get());
    if (!bytes) return void(a.FailHere(TWCC_LOWMEMORY));
    std::memcpy(bytes.bytes(), r.body.data, r.body.size);
    data = {r.body.size, sent.get()};
  }
  a.rc = Call(c, r, &data);
  a.Detail("%u bytes", unsigned(r.msg == MSG_SET ? r.body.size : data.InfoLength));
  if (r.msg == MSG_SET) return;
  // Takes ownership before the return code is looked at, so that a block returned along with a
  // failure is freed as well.
  HandedBack answer(data.hData);
  if (a.rc == TWRC_FAILURE || !data.hData) return;
  HandedBackLock bytes(answer.get());
  // The driver's stated length counts only as far as the block reaches: 5000 bytes claimed in a
  // block of 4096 give 4096.
  const size_t length = std::min<size_t>(data.InfoLength, bytes.size());
  if (!bytes || length > protocol::customdata::kMaxAnswerData) return void(a.FailHere(TWCC_LOWMEMORY));
  a.Body(bytes.bytes(), uint32_t(length));
}

void StartImage(Companion& c) {
  c.transferEnded = false;
  if (c.image.inProgress) return;
  c.image.inProgress = true;
  c.image.strips = 0;
  c.image.bytes = 0;
  c.image.startTicks = NowMicros();
}

// Closes the image's count and leaves its summary pending: a non-null finishedBy makes
// ServeRequest call TraceFinishedImage after the operation's own line. The ticks are microseconds,
// so dividing by 1000 gives milliseconds.
void FinishImage(Companion& c, const char* mechanism) {
  ImageProgress& p = c.image;
  ++p.number;
  p.finishedMillis = (NowMicros() - p.startTicks) / 1000.0;
  p.finishedBy = mechanism;
  p.inProgress = false;
}

void TraceFinishedImage(Companion& c) {
  ImageProgress& p = c.image;
  const double millis = p.finishedMillis;
  char geometry[64];
  std::snprintf(geometry, sizeof geometry, "%ux%u", unsigned(p.width), unsigned(p.height));
  // What the driver said about the image is preferred; otherwise the size gathered during the
  // transfer is printed.
  if (p.haveInfo) {
    const char* type = ShortName(Kind::PixelType, uint16_t(p.info.PixelType));
    std::snprintf(geometry, sizeof geometry, "%dx%d %s %d-bit %d dpi", int(p.info.ImageWidth),
                  int(p.info.ImageLength), type ? type : "?", int(p.info.BitsPerPixel),
                  int(p.info.XResolution.Whole));
  }
  char strips[300] = "";
  if (p.strips) std::snprintf(strips, sizeof strips, " in %u strips", unsigned(p.strips));
  // A file transfer has no strips of its own to report, so the name takes their place in the line.
  if (p.fileName[0]) std::snprintf(strips, sizeof strips, " into \"%s\"", p.fileName);
  // Thousands of bytes per millisecond are megabytes per second: 26,000,000 bytes in 500 ms give
  // 26,000 / 500 = 52. A duration of zero prints a rate of 0 and avoids the division.
  c.trace->Line("image %u: %s, %" PRIu64 " bytes by %s%s, %.1f ms (%.0f MB/s)", unsigned(p.number),
                geometry, p.bytes, p.finishedBy, strips, millis,
                millis > 0 ? p.bytes / 1000.0 / millis : 0.0);
  // Clearing this keeps the next request from printing the same image again, and the other two
  // keep its details out of the next image's line.
  p.finishedBy = nullptr;
  p.haveInfo = false;
  p.fileName[0] = '\0';
}

// A transfer answer that cannot be handed on. The application, told
// FAILURE, counts itself where it was before the call: in state 6 when no
// strip of the image reached it. The source counts itself in state 7 once
// it answered the image's first strip or its native image, so its
// transfer is ended here (MSG_ENDXFER) and the application's MSG_ENDXFER
// that follows is answered with the source's count (ExchangePendingXfers):
// both then stand in the same state with the same images pending.
void FailTransfer(Companion& c, const Request& r, Answer& a, TW_UINT16 condition, bool sourceMoved) {
  a.FailHere(condition);
  if (!sourceMoved) return;
  c.image.inProgress = false;
  TW_PENDINGXFERS pending{};
  TW_IDENTITY origin = r.origin;
  const TW_UINT16 rc = c.backend->Call(r.hasOrigin ? &origin : nullptr, DG_CONTROL, DAT_PENDINGXFERS,
                                       MSG_ENDXFER, &pending);
  if (rc != TWRC_SUCCESS) {
    a.Detail("; the source refused to end its transfer");
    return;
  }
  c.transferEnded = true;
  c.endedPending = pending;
  a.Detail("; the source's transfer ended, count %u", unsigned(pending.Count));
}

// The source's answers that are not a page. The application learns only
// that the transfer failed; the log says how.
constexpr TW_UINT16 kSourceFault = TWCC_BUMMER;

// The section is the host's; the backend writes into a view of it as the
// application's own buffer. The answer keeps the application's Memory
// fields, which the data source copies back over its structure.
void ExchangeMemXfer(Companion& c, const Route&, const Request& r, Answer& a) {
  protocol::transfer::MemXferRequest request;
  if (!protocol::transfer::DecodeMemXferRequest(r.body, request)) {
    a.malformed = "memory transfer body is not 42 bytes";
    return;
  }
  const protocol::transfer::MemXferDescriptor& d = request.descriptor;
  void* view = c.host->MapHostSection(request.section, d.memoryLength);
  if (!view) {
    a.Detail("section %" PRIu64 " of %u bytes cannot be mapped", request.section,
             unsigned(d.memoryLength));
    return void(a.FailHere(TWCC_LOWMEMORY));
  }
  // The application's descriptor in this process's layout, with the view
  // as its buffer.
  TW_IMAGEMEMXFER xfer{};
  widths::Convert(widths::kImageMemXfer, widths::Width::W64, r.body, widths::kNative,
                  reinterpret_cast<uint8_t*>(&xfer), sizeof xfer);
  xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, d.memoryLength, view};
  StartImage(c);
  a.rc = Call(c, r, &xfer);
  c.host->UnmapHostSection(view);
  if (a.rc == TWRC_FAILURE) return;
  // A strip whose descriptor lies would send the application past its
  // buffer or its page: it goes no further.
  const bool carriesRows = a.rc == TWRC_SUCCESS || a.rc == TWRC_XFERDONE;
  const char* lie =
      carriesRows ? StripLie(xfer, d.memoryLength, c.image.haveInfo ? &c.image.info : nullptr) : nullptr;
  if (lie) {
    a.Detail("rows %u+%u of %u bytes, %u of %u bytes written: %s", unsigned(xfer.YOffset),
             unsigned(xfer.Rows), unsigned(xfer.BytesPerRow), unsigned(xfer.BytesWritten),
             unsigned(d.memoryLength), lie);
    return FailTransfer(c, r, a, kSourceFault, c.image.strips == 0);
  }
  // Back in the wire's layout, with the application's own Memory fields
  // and, for an answer without rows, never more bytes written than its
  // buffer holds.
  xfer.Memory = {d.memoryFlags, d.memoryLength, nullptr};
  xfer.BytesWritten = std::min<uint32_t>(uint32_t(xfer.BytesWritten), d.memoryLength);
  uint8_t wire[protocol::transfer::kImageMemXferSize];
  widths::Convert(widths::kImageMemXfer, widths::kNative,
                  {reinterpret_cast<const uint8_t*>(&xfer), sizeof xfer}, widths::Width::W64, wire,
                  sizeof wire);
  a.Body(wire, protocol::transfer::kMemXferAnswerSize);
  a.Detail("rows %u-%u, %u bytes", unsigned(xfer.YOffset), unsigned(xfer.YOffset + xfer.Rows),
           unsigned(xfer.BytesWritten));
  if (a.rc == TWRC_SUCCESS || a.rc == TWRC_XFERDONE) {
    ++c.image.strips;
    c.image.bytes += xfer.BytesWritten;
    c.image.width = xfer.Columns;
    c.image.height = xfer.YOffset + xfer.Rows;
  }
  if (a.rc == TWRC_XFERDONE) FinishImage(c, "memory");
}

// The DIB the backend made reaches the host in a section: moved there
// when the block is a section already, else copied into a new one. The
// block is gone either way.
void ExchangeNativeXfer(Companion& c, const Route&, const Request& r, Answer& a) {
  if (r.body.size) {
    a.malformed = "native transfer request with a body";
    return;
  }
  TW_HANDLE dib = nullptr;
  StartImage(c);
  a.rc = Call(c, r, &dib);
  HandedBack block(dib);
  if (a.rc != TWRC_XFERDONE) return;
  // The source is in state 7 from here: every failure ends its transfer.
  if (!dib) {
    a.Detail("the source answered XFERDONE with no image");
    return FailTransfer(c, r, a, kSourceFault, true);
  }
  uint32_t count = 0, section = 0;
  {
    HandedBackLock bytes(block.get());
    if (bytes.size() == 0) {
      // Not known to be a block: freed, it could damage a heap it never
      // came from.
      block.Forget();
      a.Detail("the source's image %p is no block that can be read", dib);
      return FailTransfer(c, r, a, kSourceFault, true);
    }
    count = MeasureDib(bytes.bytes(), bytes.size());
    // A header that does not hold together is the source's fault, not
    // something to hand on.
    if (count == 0) {
      a.Detail("the source's DIB header does not fit its %" PRIu64 "-byte block", uint64_t(bytes.size()));
      return FailTransfer(c, r, a, kSourceFault, true);
    }
    const int32_t height = int32_t(LoadU32(bytes.bytes() + 8));
    c.image.width = LoadU32(bytes.bytes() + 4);
    c.image.height = uint32_t(height < 0 ? -int64_t(height) : height);
    if (!IsSectionBlock(block.get())) section = c.host->PlaceSectionInHost(bytes.bytes(), count);
  }
  if (MoveSectionBlockToHost(block.get(), section)) block.Forget();
  if (section == 0) {
    a.Detail("%u bytes cannot be placed in the host", unsigned(count));
    return FailTransfer(c, r, a, TWCC_LOWMEMORY, true);
  }
  uint8_t answer[protocol::transfer::kNativeXferAnswerSize];
  protocol::transfer::EncodeNativeXferAnswer({count, section}, answer);
  a.Body(answer, sizeof answer);
  a.Detail("%u bytes", unsigned(count));
  c.image.bytes = count;
  FinishImage(c, "native transfer");
}

void ExchangeFileXfer(Companion& c, const Route&, const Request& r, Answer& a) {
  if (r.body.size) {
    a.malformed = "file transfer request with a body";
    return;
  }
  StartImage(c);
  // The file the source writes, for the image's summary: its name and size.
  TW_SETUPFILEXFER setup{};
  TW_IDENTITY origin = r.origin;
  // Asked before the transfer and apart from the answer's return code: if the source does not tell
  // its file, the transfer goes on and the summary lacks the name and shows 0 bytes.
  const bool named = c.backend->Call(r.hasOrigin ? &origin : nullptr, DG_CONTROL, DAT_SETUPFILEXFER,
                                     MSG_GET, &setup) == TWRC_SUCCESS;
  a.rc = Call(c, r, nullptr);
  if (a.rc != TWRC_XFERDONE) return;
  std::snprintf(c.image.fileName, sizeof c.image.fileName, "%.255s", named ? setup.FileName : "");
  struct stat file{};
  // The name is used as the driver gave it, not moved back into the application's folders, because
  // the file is looked up from this process. Its size is read only after the transfer is done.
  c.image.bytes = named && stat(c.image.fileName, &file) == 0 ? uint64_t(file.st_size) : 0;
  FinishImage(c, "file");
}

// After FailTransfer ended the source's transfer, the application's
// MSG_ENDXFER is answered with the count the source gave then, and so is
// its MSG_RESET when no image was left; a MSG_RESET with images left goes
// to the source, in state 6 with the next one.
void ExchangePendingXfers(Companion& c, const Route& route, const Request& r, Answer& a) {
  if (c.transferEnded && (r.msg == MSG_ENDXFER || r.msg == MSG_RESET)) {
    c.transferEnded = false;
    if (r.msg == MSG_ENDXFER || c.endedPending.Count == 0) {
      a.rc = TWRC_SUCCESS;
      a.Body(&c.endedPending, route.body->answerPrefix);
      DescribePending(&c.endedPending, a);
      a.Detail(", as the source answered when its transfer was ended");
      c.image.haveInfo = false;
      return;
    }
  }
  ExchangeStructure(c, route, r, a);
  if (r.msg == MSG_ENDXFER || r.msg == MSG_RESET) {
    c.image.inProgress = false;
    c.image.haveInfo = false;
  }
}

void ExchangeExtImageInfo(Companion& c, const Route&, const Request& r, Answer& a);

// One row per DAT the data source forwards.
using protocol::body::Key;
// Looks the body's row up at compile time, so a route costs no search in the body table when a
// request is served.
constexpr Route Row(TW_UINT32 key, Exchange exchange, Describe describe = nullptr) {
  return {key, exchange, describe, protocol::body::Find(key)};
}
constexpr Route kRoutes[] = {
    Row(Key(DG_CONTROL, DAT_CAPABILITY), ExchangeCapability),
    Row(Key(DG_CONTROL, DAT_IDENTITY), ExchangeStructure, DescribeIdentity),
    Row(Key(DG_CONTROL, DAT_PENDINGXFERS), ExchangePendingXfers, DescribePending),
    Row(Key(DG_CONTROL, DAT_SETUPMEMXFER), ExchangeStructure, DescribeSetupMem),
    Row(Key(DG_CONTROL, DAT_SETUPFILEXFER), ExchangeSetupFileXfer),
    Row(Key(DG_CONTROL, DAT_STATUS), ExchangeStructure, DescribeStatus),
    Row(Key(DG_CONTROL, DAT_USERINTERFACE), ExchangeUserInterface),
    Row(Key(DG_CONTROL, DAT_XFERGROUP), ExchangeStructure, DescribeGroup),
    Row(Key(DG_CONTROL, DAT_CUSTOMDSDATA), ExchangeCustomData),
    Row(Key(DG_CONTROL, DAT_ENTRYPOINT), ExchangeEntryPoint),
    Row(Key(DG_IMAGE, DAT_IMAGEINFO), ExchangeStructure, DescribeImageInfo),
    Row(Key(DG_IMAGE, DAT_IMAGELAYOUT), ExchangeStructure, DescribeLayout),
    Row(Key(DG_IMAGE, DAT_IMAGEMEMXFER), ExchangeMemXfer),
    Row(Key(DG_IMAGE, DAT_IMAGENATIVEXFER), ExchangeNativeXfer),
    Row(Key(DG_IMAGE, DAT_IMAGEFILEXFER), ExchangeFileXfer),
    Row(Key(DG_IMAGE, DAT_PALETTE8), ExchangeStructure),
    Row(Key(DG_IMAGE, DAT_EXTIMAGEINFO), ExchangeExtImageInfo),
};

// Every DAT the data source sends has one row here and every row a DAT the
// data source sends; a structure copied as it stands fits the buffer, and
// the memory transfer's answer stops where the table says.
constexpr bool RoutesMatchTheBodies() {
  using protocol::body::Kind;
  // Equal counts, no duplicate keys and no row for a local DAT together make the match one to one:
  // a DAT missing from the routes would leave the counts unequal or force a duplicate.
  size_t sent = 0;
  for (const protocol::body::DatBody& body : protocol::body::kDatBodies) sent += body.kind != Kind::Local;
  if (sent != std::size(kRoutes)) return false;
  for (size_t i = 0; i < std::size(kRoutes); ++i) {
    const Route& route = kRoutes[i];
    if (!route.body || route.body->kind == Kind::Local) return false;
    if (route.exchange == ExchangeStructure && route.body->kind != Kind::Structure) return false;
    // ExchangeStructure copies into a buffer of this size, so a larger structure added to the
    // table must stop the build here.
    if (route.body->kind == Kind::Structure && route.body->structure > kLargestStructure) return false;
    for (size_t j = 0; j < i; ++j)
      if (kRoutes[j].key == route.key) return false;
  }
  return true;
}
static_assert(RoutesMatchTheBodies(), "the companion's routes disagree with the body table");
static_assert(protocol::transfer::kMemXferAnswerSize ==
              protocol::body::Find(Key(DG_IMAGE, DAT_IMAGEMEMXFER))->answerPrefix);

// ---- Extended image information ---------------------------------------------------------------
// The question is the InfoIDs; the backend fills fresh entries, and every
// block it hands back is read into the answer and freed.
// In the backend's own TW_INFO a value of more than 4 bytes is a block, on
// either width (the wire keeps up to 8 inline).
constexpr uint32_t kNativeInlineLimit = 4;

// Frees what one entry holds on the backend's side, including entries whose value is not wanted
// after a failed call. EntryOf must have copied the value before this runs.
void FreeNativeItem(const TW_INFO& info) {
  using protocol::extinfo::ItemKind;
  const ItemKind kind = protocol::extinfo::Classify(
      {info.InfoID, info.ItemType, info.NumItems, info.ReturnCode});
  // Two 32-bit values make 8 bytes: inline on the wire, but a block in the native entry, so it has
  // to be freed. One such value sits in Item itself, and freeing it would take a number for a
  // handle.
  const bool nativeBlock =
      kind == ItemKind::ValueBlock ||
      (kind == ItemKind::Inline &&
       protocol::extinfo::ItemSize(info.ItemType, info.NumItems) > kNativeInlineLimit);
  TW_HANDLE item = reinterpret_cast<TW_HANDLE>(info.Item);
  if (!item) return;
  if (kind == ItemKind::HandleArray) {
    HandedBackLock array(item);
    // The count is limited by the array's real size, so with 5 items claimed in a block of 3
    // handles only 3 are read.
    const size_t count = std::min<size_t>(info.NumItems, array.size() / sizeof(TW_HANDLE));
    for (size_t j = 0; j < count; ++j) {
      TW_HANDLE element;
      std::memcpy(&element, array.bytes() + j * sizeof element, sizeof element);
      if (element) BlockFree(element);
    }
  }
  // The array's own block goes last, after its elements have been read and freed and its lock has
  // ended.
  if (nativeBlock || kind == ItemKind::SingleHandle || kind == ItemKind::HandleArray)
    BlockFree(item);
}

// Copies the whole block, so the result stays valid once the backend's memory is freed. A block
// that cannot be locked gives an empty copy.
protocol::extinfo::Blob BlockBytes(TW_HANDLE block) {
  HandedBackLock bytes(block);
  if (!bytes) return {};
  return protocol::extinfo::Blob(bytes.bytes(), bytes.bytes() + bytes.size());
}

// Copies one native entry, with everything its handles refer to, into the form the encoder takes.
// It frees nothing; FreeNativeItem does that afterwards.
protocol::extinfo::InfoEntry EntryOf(const TW_INFO& info) {
  using protocol::extinfo::ItemKind;
  protocol::extinfo::InfoEntry entry;
  entry.fields = {info.InfoID, info.ItemType, info.NumItems, info.ReturnCode};
  const uint32_t size = protocol::extinfo::ItemSize(info.ItemType, info.NumItems);
  TW_HANDLE item = reinterpret_cast<TW_HANDLE>(info.Item);
  switch (protocol::extinfo::Classify(entry.fields)) {
    case ItemKind::None:
      break;
    case ItemKind::Inline:
      if (size <= kNativeInlineLimit) {
        entry.item = protocol::extinfo::Blob(reinterpret_cast<const uint8_t*>(&info.Item),
                                             reinterpret_cast<const uint8_t*>(&info.Item) + size);
      } else {
        protocol::extinfo::Blob blob = BlockBytes(item);
        // Brought to exactly the size that type and count call for: a longer block is cut and a
        // shorter one filled with zeros.
        blob.resize(size);
        entry.item = blob;
      }
      break;
    case ItemKind::ValueBlock: {
      protocol::extinfo::Blob blob = BlockBytes(item);
      // Only lengthened here, never cut, so bytes beyond the computed size are kept.
      if (blob.size() < size) blob.resize(size);
      entry.item = blob;
      break;
    }
    case ItemKind::SingleHandle:
      // A null handle becomes an absent element, which stays distinct from a block that was there
      // but gave no bytes.
      entry.item = protocol::extinfo::HandleList{
          item ? std::optional(BlockBytes(item)) : std::nullopt};
      break;
    case ItemKind::HandleArray: {
      protocol::extinfo::HandleList list(info.NumItems);
      HandedBackLock array(item);
      const size_t count = std::min<size_t>(info.NumItems, array.size() / sizeof(TW_HANDLE));
      for (size_t j = 0; j < count; ++j) {
        TW_HANDLE element;
        std::memcpy(&element, array.bytes() + j * sizeof element, sizeof element);
        // Null elements, and those the array is too short to hold, keep the absent state the list
        // was made with.
        if (element) list[j] = BlockBytes(element);
      }
      entry.item = list;
      break;
    }
  }
  return entry;
}

void ExchangeExtImageInfo(Companion& c, const Route&, const Request& r, Answer& a) {
  std::vector<protocol::extinfo::InfoEntry> entries;
  // Gets the whole message and the offset of the body, not the body alone.
  if (!protocol::extinfo::DecodeExtImageInfoRequest(r.message, req::kHeaderSize, entries)) {
    a.malformed = "extended image information body does not hold together";
    return;
  }
  const size_t count = entries.size();
  // TW_EXTIMAGEINFO ends in an array declared with one element, so the size is worked out from
  // that array's offset. Room for at least one entry is kept even when none is asked for.
  std::vector<uint8_t> storage(offsetof(TW_EXTIMAGEINFO, Info) + sizeof(TW_INFO) * std::max<size_t>(count, 1));
  auto* ext = reinterpret_cast<TW_EXTIMAGEINFO*>(storage.data());
  ext->NumInfos = TW_UINT32(count);
  for (size_t i = 0; i < count; ++i) {
    TW_INFO info{};
    info.InfoID = entries[i].fields.infoId;
    info.ItemType = entries[i].fields.itemType;
    info.NumItems = entries[i].fields.numItems;
    // Set beforehand, so an entry the backend does not touch comes back as unsupported and not as
    // a success without a value.
    info.ReturnCode = TWRC_INFONOTSUPPORTED;
    std::memcpy(&ext->Info[i], &info, sizeof info);
  }
  a.rc = Call(c, r, ext);
  std::vector<protocol::extinfo::InfoEntry> answered(count);
  for (size_t i = 0; i < count; ++i) {
    TW_INFO info;
    std::memcpy(&info, &ext->Info[i], sizeof info);
    // Reading comes before freeing, within the same pass. After a failure the entries are not
    // read, but what they hold is still freed.
    if (a.rc != TWRC_FAILURE) answered[i] = EntryOf(info);
    FreeNativeItem(info);
  }
  a.Detail("%u entries", unsigned(count));
  if (a.rc == TWRC_FAILURE) return;
  // The encoder works on the whole response, so it gets the start of the buffer and the header's
  // size as the place to begin. It returns the end position, or 0 on failure; with a header of 172
  // bytes an end of 300 means a body of 128.
  const uint32_t end = protocol::extinfo::EncodeExtImageInfoAnswer(
      a.body - rsp::kHeaderSize, protocol::kMessageLimit, rsp::kHeaderSize, answered);
  if (end == 0) return void(a.FailHere(TWCC_LOWMEMORY));
  a.bodyLength = end - rsp::kHeaderSize;
  a.hasBody = true;
}

// Gives nullptr for a DAT without a row, which ServeRequest then reports as malformed.
const Route* FindRoute(TW_UINT32 dg, TW_UINT16 dat) {
  const TW_UINT32 key = Key(dg, dat);  // bits of DG above 15 take no part
  for (const Route& route : kRoutes)
    if (route.key == key) return &route;
  return nullptr;
}

// Writes only the header, since the body was built in its place behind it. A body length set
// without hasBody is ignored, and the data offset is then 0.
uint32_t WriteResponse(uint8_t* response, const Answer& a) {
  const uint32_t length = rsp::kHeaderSize + (a.hasBody ? a.bodyLength : 0);
  std::memset(response, 0, rsp::kHeaderSize);
  StoreU32(response + rsp::kLength, length);
  std::memcpy(response + rsp::kMagic, rsp::kMagicBytes, 4);
  StoreU32(response + rsp::kReturnCode, a.rc);
  StoreU32(response + rsp::kDataOffset, a.hasBody ? rsp::kHeaderSize : 0);
  return length;
}

// A failure's condition code, from the companion itself or asked of the
// backend (which clears it there), held for the application's DAT_STATUS.
TW_UINT16 LearnCondition(Companion& c, const Request& r, const Answer& a) {
  // The backend knows nothing of a failure that arose here, so asking it would give an unrelated
  // code.
  if (a.localCondition != TWCC_SUCCESS) return a.localCondition;
  TW_STATUS status{};
  TW_IDENTITY origin = r.origin;
  // If the status query fails too, the application still gets a definite condition, TWCC_BUMMER.
  if (c.backend->Call(r.hasOrigin ? &origin : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status) !=
      TWRC_SUCCESS)
    return TWCC_BUMMER;
  return status.ConditionCode;
}

void TraceOperation(Companion& c, const Request& r, const Answer& a, TW_UINT16 condition,
                    double millis) {
  const char* dg = ShortName(Kind::Dg, r.dg);
  const char* dat = ShortName(Kind::Dat, r.dat);
  const char* msg = ShortName(Kind::Msg, r.msg);
  const char* rc = ShortName(Kind::ReturnCode, a.rc);
  // One buffer for each of the three names, because all of them may be unknown and are printed in
  // the same line.
  char unknown[3][16];
  if (!dg) std::snprintf(unknown[0], 16, "DG 0x%x", unsigned(r.dg)), dg = unknown[0];
  if (!dat) std::snprintf(unknown[1], 16, "DAT 0x%04x", unsigned(r.dat)), dat = unknown[1];
  if (!msg) std::snprintf(unknown[2], 16, "MSG 0x%04x", unsigned(r.msg)), msg = unknown[2];
  char result[48];
  if (a.rc == TWRC_FAILURE) {
    const char* cc = ShortName(Kind::Condition, condition);
    std::snprintf(result, sizeof result, "FAILURE/%s", cc ? cc : "?");
  } else {
    std::snprintf(result, sizeof result, "%s", rc ? rc : "?");
  }
  c.trace->Line("%s/%s/%s%s%s -> %s %.2f ms", dg, dat, msg, a.details[0] ? " " : "", a.details,
                result, millis);
}

}  // namespace

void BridgeProductName(TW_STR32& name) {
  static constexpr char kSuffix[] = " (bridge)";
  // The suffix has 9 characters and its terminator, so of the 34 bytes 24 are left for the name. A
  // name of 30 characters is cut to 24 and ends up with 33 in all.
  constexpr size_t kRoom = sizeof(TW_STR32) - sizeof kSuffix;  // keeps the terminator
  const size_t length = std::min(strnlen(name, sizeof(TW_STR32) - 1), kRoom);
  std::memcpy(name + length, kSuffix, sizeof kSuffix);
  std::memset(name + length + sizeof kSuffix, 0, sizeof(TW_STR32) - length - sizeof kSuffix);
}

// Answers one message and returns the length of the response. The buffer must hold
// protocol::kMessageLimit bytes, because the exchange functions write the body into it directly.
uint32_t ServeRequest(Companion& c, const uint8_t* bytes, uint32_t length, uint8_t* response) {
  const uint64_t start = NowMicros();
  Answer a;
  a.body = response + rsp::kHeaderSize;
  Request r{};
  a.malformed = ParseRequest(bytes, length, r);
  const Route* route = a.malformed ? nullptr : FindRoute(r.dg, r.dat);
  if (!a.malformed && !route) a.malformed = "a triplet the companion does not carry";

  TW_UINT16 condition = TWCC_SUCCESS;
  // A held condition is answered once and then dropped; the next status request goes to the
  // backend. The backend's own code was cleared when LearnCondition read it, so it could not
  // answer this one.
  if (!a.malformed && r.dat == DAT_STATUS && r.msg == MSG_GET && c.statusHeld) {
    const TW_STATUS status{c.heldCondition, 0};
    a.rc = TWRC_SUCCESS;
    a.Body(&status, sizeof status);
    DescribeStatus(&status, a);
    c.statusHeld = false;
  } else if (!a.malformed) {
    route->exchange(c, *route, r, a);
  }
  // Tested after the exchange as well, since the exchange functions do their own checks on the
  // body. A fresh Answer discards anything they had set, and the application's next status request
  // gets TWCC_BADPROTOCOL.
  if (a.malformed) {
    c.trace->Line("malformed request (%u bytes): %s -> FAILURE", unsigned(length), a.malformed);
    c.statusHeld = true;
    c.heldCondition = TWCC_BADPROTOCOL;
    return WriteResponse(response, Answer{});
  }
  // A failed status request is left out, as it would otherwise ask for the status of a status and
  // replace the held condition.
  if (a.rc == TWRC_FAILURE && r.dat != DAT_STATUS) {
    condition = LearnCondition(c, r, a);
    c.statusHeld = true;
    c.heldCondition = condition;
  }
  // Only a successful open or close changes the state; after a failed one the source counts as it
  // did before.
  if (r.dat == DAT_IDENTITY && a.rc == TWRC_SUCCESS && (r.msg == MSG_OPENDS || r.msg == MSG_CLOSEDS))
    c.sourceOpen = r.msg == MSG_OPENDS;
  // Event polling is noise; the data source answers it itself anyway. A
  // memory transfer's strips are summed into the image's line unless the
  // log asks for each.
  const bool strip = r.dat == DAT_IMAGEMEMXFER && (a.rc == TWRC_SUCCESS || a.rc == TWRC_XFERDONE);
  if (r.dat != DAT_EVENT && (!strip || c.traceStrips))
    TraceOperation(c, r, a, condition, (NowMicros() - start) / 1000.0);
  // Comes after the operation's line, so the log shows the last transfer first and then the image
  // it completed.
  if (c.image.finishedBy) TraceFinishedImage(c);
  return WriteResponse(response, a);
}

}  // namespace companion
