// The three transfers, and the pending transfers that end them: the
// image's bytes reach the application's process in sections, never the
// pipes.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "companion/exchanges/dib_measure.hpp"
#include "companion/exchanges/exchange.hpp"
#include "companion/exchanges/strip_check.hpp"
#include "companion/trace/wording.hpp"
#include "protocol/transfer_body.hpp"
#include "protocol/widths.hpp"

namespace companion {

namespace {

using protocol::LoadU32;
namespace widths = protocol::widths;

void StartTransfer(Companion& c) {
  c.transferEnded = false;
  StartImage(c.image);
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
  const TW_UINT16 rc = CallFor(c, r, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  if (rc != TWRC_SUCCESS) {
    a.details.Add("; the source refused to end its transfer");
    return;
  }
  c.transferEnded = true;
  c.endedPending = pending;
  a.details.Add("; the source's transfer ended, count %u", unsigned(pending.Count));
}

// The source's answers that are not a page. The application learns only
// that the transfer failed; the log says how.
constexpr TW_UINT16 kSourceFault = TWCC_BUMMER;

}  // namespace

// The section is the application's; the backend writes into a view of it as the
// application's own buffer. The answer keeps the application's Memory
// fields, which the data source copies back over its structure.
void ExchangeMemXfer(Companion& c, const Route&, const Request& r, Answer& a) {
  protocol::transfer::MemXferRequest request;
  if (!protocol::transfer::DecodeMemXferRequest(r.body, request)) {
    a.malformed = "memory transfer body is not 42 bytes";
    return;
  }
  const protocol::transfer::MemXferDescriptor& d = request.descriptor;
  void* view = c.application->MapApplicationSection(request.section, d.memoryLength);
  if (!view) {
    a.details.Add("section %" PRIu64 " of %u bytes cannot be mapped", request.section,
                  unsigned(d.memoryLength));
    return void(a.FailHere(TWCC_LOWMEMORY));
  }
  // The application's descriptor in this process's layout, with the view
  // as its buffer.
  TW_IMAGEMEMXFER xfer{};
  widths::Convert(widths::kImageMemXfer, widths::Width::W64, r.body, widths::kNative,
                  reinterpret_cast<uint8_t*>(&xfer), sizeof xfer);
  xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, d.memoryLength, view};
  StartTransfer(c);
  a.rc = Call(c, r, &xfer);
  c.application->UnmapApplicationSection(view);
  if (a.rc == TWRC_FAILURE) return;
  // A strip whose descriptor lies would send the application past its
  // buffer or its page: it goes no further.
  const bool carriesRows = a.rc == TWRC_SUCCESS || a.rc == TWRC_XFERDONE;
  const char* lie =
      carriesRows ? StripLie(xfer, d.memoryLength, c.image.haveInfo ? &c.image.info : nullptr) : nullptr;
  if (lie) {
    a.details.Add("rows %u+%u of %u bytes, %u of %u bytes written: %s", unsigned(xfer.YOffset),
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
  a.details.Add("rows %u-%u, %u bytes", unsigned(xfer.YOffset), unsigned(xfer.YOffset + xfer.Rows),
                unsigned(xfer.BytesWritten));
  if (a.rc == TWRC_SUCCESS || a.rc == TWRC_XFERDONE) {
    ++c.image.strips;
    c.image.bytes += xfer.BytesWritten;
    c.image.width = xfer.Columns;
    c.image.height = xfer.YOffset + xfer.Rows;
  }
  if (a.rc == TWRC_XFERDONE) FinishImage(c.image, "memory");
}

// The DIB the backend made reaches the application's process in a section: moved there
// when the block is a section already, else copied into a new one. The
// block is gone either way.
void ExchangeNativeXfer(Companion& c, const Route&, const Request& r, Answer& a) {
  if (r.body.size) {
    a.malformed = "native transfer request with a body";
    return;
  }
  TW_HANDLE dib = nullptr;
  StartTransfer(c);
  a.rc = Call(c, r, &dib);
  OwnedBlock block(dib);
  if (a.rc != TWRC_XFERDONE) return;
  // The source is in state 7 from here: every failure ends its transfer.
  if (!dib) {
    a.details.Add("the source answered XFERDONE with no image");
    return FailTransfer(c, r, a, kSourceFault, true);
  }
  uint32_t count = 0, section = 0;
  {
    LockedBlock bytes(block.get());
    if (bytes.size() == 0) {
      // Not known to be a block: freed, it could damage a heap it never
      // came from.
      block.Forget();
      a.details.Add("the source's image %p is no block that can be read", dib);
      return FailTransfer(c, r, a, kSourceFault, true);
    }
    count = MeasureDib(bytes.bytes(), bytes.size());
    // A header that does not hold together is the source's fault, not
    // something to hand on.
    if (count == 0) {
      a.details.Add("the source's DIB header does not fit its %" PRIu64 "-byte block", uint64_t(bytes.size()));
      return FailTransfer(c, r, a, kSourceFault, true);
    }
    const int32_t height = int32_t(LoadU32(bytes.bytes() + 8));
    c.image.width = LoadU32(bytes.bytes() + 4);
    c.image.height = uint32_t(height < 0 ? -int64_t(height) : height);
    if (!IsSectionBlock(block.get())) section = c.application->PlaceSectionInApplication(bytes.bytes(), count);
  }
  if (MoveSectionBlockToApplication(block.get(), section)) block.Forget();
  if (section == 0) {
    a.details.Add("%u bytes cannot be placed in the host", unsigned(count));
    return FailTransfer(c, r, a, TWCC_LOWMEMORY, true);
  }
  uint8_t answer[protocol::transfer::kNativeXferAnswerSize];
  protocol::transfer::EncodeNativeXferAnswer({count, section}, answer);
  a.Body(answer, sizeof answer);
  a.details.Add("%u bytes", unsigned(count));
  c.image.bytes = count;
  FinishImage(c.image, "native transfer");
}

void ExchangeFileXfer(Companion& c, const Route&, const Request& r, Answer& a) {
  if (r.body.size) {
    a.malformed = "file transfer request with a body";
    return;
  }
  StartTransfer(c);
  // The file the source writes, for the image's summary: its name and size.
  TW_SETUPFILEXFER setup{};
  const bool named = CallFor(c, r, DAT_SETUPFILEXFER, MSG_GET, &setup) == TWRC_SUCCESS;
  a.rc = Call(c, r, nullptr);
  if (a.rc != TWRC_XFERDONE) return;
  FinishFileImage(c.image, named ? setup.FileName : "");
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
      DescribePending(&c.endedPending, a.details);
      a.details.Add(", as the source answered when its transfer was ended");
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

}  // namespace companion
