#include "ds/wire.hpp"

#include <cstdio>
#include <cstring>

#include "ds/crash_report.hpp"
#include "ds/platform.hpp"
#include "protocol/header.hpp"

namespace ds {

using namespace protocol;

namespace {

// Between two cancels of an exchange that had not yet begun its read.
constexpr uint32_t kAbandonRetryMs = 1;

void SetExchangingThread(ExchangeState& exchange, uint32_t threadId) {
  platform::LockAcquire(&exchange.guard);
  exchange.thread = threadId;
  platform::LockRelease(&exchange.guard);
}

}  // namespace

void BeginRequest(RequestMessage& request, bool hasBody) {
  request.length = request::kHeaderSize;
  request.hasBody = hasBody;
}

// Every check a response must pass before anything of it is used.
static bool ValidResponse(ResponseMessage& response, uint32_t bytesRead) {
  ResponseView header;
  if (VerifyResponse({response.bytes, bytesRead}, header)) return false;
  response.raisedThrough = header.raisedThrough;
  response.fault = header.fault;
  response.length = bytesRead;
  response.returnCode = header.returnCode;
  response.dataOffset = header.dataOffset;
  return true;
}

// One write and one read; the caller holds the exchange's lock. A pipe
// that fails means the companion has gone: only its end closes its ends,
// and a cancel comes only after its end was seen. Then the session is
// marked ended at once, before the relay may have seen the process end.
static bool ExchangeLocked(ProxySession& session, RequestMessage& request, ResponseMessage& response) {
  uint32_t written = 0;
  if (!platform::PipeWrite(session.requestWrite, request.bytes, request.length, &written)) {
    MarkSessionEnded(session);
    return false;
  }
  uint32_t bytesRead = 0;
  const bool readOk =
      platform::PipeRead(session.responseRead, response.bytes, kMessageLimit, &bytesRead);
  if (!readOk) MarkSessionEnded(session);
  // After a short write the companion still answers what it got; that
  // answer is read so the next exchange starts in step, and discarded.
  if (written != request.length) return false;
  if (!readOk || bytesRead > kMessageLimit || !ValidResponse(response, bytesRead)) return false;
  // A fault ended the companion as it served this call: the call is lost,
  // as to a companion that died without a word.
  if (response.fault) {
    NoteFault(session.crash, response.fault);
    MarkSessionEnded(session);
    return false;
  }
  return true;
}

bool ExchangeWithProxy(ExchangeState& exchange, ProxySession& session, RequestMessage& request,
                       const TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                       ResponseMessage& response) {
  EncodeRequestHeader(request.bytes, request.length, origin, dg, dat, msg, request.hasBody);
  platform::LockAcquire(&exchange.lock);
  SetExchangingThread(exchange, platform::CurrentThreadId());
  // Looked at once this thread can be cancelled: an end the relay saw
  // before then had no read to cancel, and a request to the ended companion
  // might never be answered.
  const bool exchanged = !SessionEnded(session) && ExchangeLocked(session, request, response);
  SetExchangingThread(exchange, 0);
  platform::LockRelease(&exchange.lock);
  return exchanged;
}

void AbandonExchange(ExchangeState& exchange) {
  // A cancel finds nothing when it comes before the thread's write or read
  // has begun, and is not kept for it: it is repeated until the exchange is
  // over.
  for (;;) {
    platform::LockAcquire(&exchange.guard);
    const uint32_t thread = exchange.thread;
    if (thread != 0) platform::ThreadCancelIo(thread);
    platform::LockRelease(&exchange.guard);
    if (thread == 0) return;
    platform::Pause(kAbandonRetryMs);
  }
}

void ApplyDefaultBody(const ResponseMessage& response, void* pData, uint32_t structureSize) {
  if (!response.HasBody() || !pData) return;
  // A 100-byte body for a 60-byte structure copies 60 bytes; a 20-byte body changes the first 20
  // and leaves the rest as the caller had it.
  const uint32_t count = response.BodyLength() < structureSize ? response.BodyLength() : structureSize;
  std::memcpy(pData, response.Body(), count);
}

void ReportBufferTooSmall(const char* word, const char* caption, uint32_t size) {
  char text[256];
  if (size != 0)
    std::snprintf(text, sizeof text, "Error: need larger buffer for %s (%u)", word, size);
  else
    std::snprintf(text, sizeof text, "Error: need larger buffer for %s", word);
  platform::ShowMessageBox(text, caption ? caption : word, platform::kBoxIconError);
}

}  // namespace ds
