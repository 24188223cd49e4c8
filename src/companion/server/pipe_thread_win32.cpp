#include "companion/server/pipe_thread_win32.hpp"

#include <cstring>

#include "companion/server/twain_thread_win32.hpp"
#include "protocol/header.hpp"

namespace companion {

namespace {

// While the TWAIN thread serves a request, the request pipe is looked at
// this often: an anonymous pipe cannot be waited on, and its end is the
// only sign that the data source has gone.
constexpr DWORD kPipeCheckMs = 10;

uint8_t Request[protocol::kMessageLimit];
uint8_t Response[protocol::kMessageLimit];
// Static, so that a TWAIN thread that finishes after the pipe thread gave up
// on it writes into nothing that is gone.
Handover TheHandover;
// 1 from a request's arrival until its answer is taken, by the pipe thread
// or by the fault filter (AnswerRequestWithFault), whichever comes first.
LONG Unanswered;
HANDLE ResponsePipe;

bool TakeTheAnswer() { return InterlockedCompareExchange(&Unanswered, 0, 1) == 1; }

bool RequestPipeEnded(HANDLE requests) {
  DWORD available = 0;
  return !PeekNamedPipe(requests, nullptr, 0, nullptr, &available, nullptr);
}

// A bare TWRC_FAILURE, for a request the TWAIN thread could not be given.
uint32_t WriteBareFailure(uint8_t* response) {
  protocol::EncodeResponseHeader(response, protocol::response::kHeaderSize, TWRC_FAILURE, false);
  return protocol::response::kHeaderSize;
}

// True once the response is ready; false when the request pipe ended first.
bool AwaitResponse(const PipeThreadStart& s, Handover& handover) {
  for (;;) {
    if (WaitForSingleObject(handover.done, kPipeCheckMs) == WAIT_OBJECT_0) return true;
    if (RequestPipeEnded(s.requests)) return false;
  }
}

void Serve(const PipeThreadStart& s, HANDLE done) {
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(s.requests, Request, sizeof Request, &read, nullptr) || read == 0) return;
    InterlockedExchange(&Unanswered, 1);
    s.notifications->BeginRequest();
    Handover& handover = TheHandover;
    handover = {Request, read, Response, 0, done};
    if (!HandOver(s.twainWindow, handover)) {
      s.trace->Line("request could not reach the TWAIN thread (error %lu) -> FAILURE",
                    GetLastError());
      handover.responseLength = WriteBareFailure(Response);
    } else if (!AwaitResponse(s, handover)) {
      s.trace->Line("request pipe ended during a request");
      return;
    }
    // The fault filter answered it and ends the process with the fault's code.
    if (!TakeTheAnswer()) Sleep(INFINITE);
    s.notifications->EndRequest(Response);
    DWORD written = 0;
    if (!WriteFile(s.responses, Response, handover.responseLength, &written, nullptr) ||
        written != handover.responseLength)
      return;
  }
}

DWORD WINAPI PipeThread(void* parameter) {
  const auto& s = *static_cast<PipeThreadStart*>(parameter);
  const HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (done) {
    Serve(s, done);
    s.trace->Line(*s.sourceOpen ? "request pipe ended with the source still open (the application ended "
                                  "without closing it, or the source refused to close); companion exits"
                                : "request pipe ended: the data source was unloaded; companion exits");
  } else {
    s.trace->Line("no event to hand requests over (error %lu): companion exits", GetLastError());
  }
  // Not ExitProcess: the TWAIN thread may hold locks inside a driver that
  // the DLLs' detach code would wait for.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

}  // namespace

bool AnswerRequestWithFault(const char* fault) {
  namespace rsp = protocol::response;
  if (!ResponsePipe || !TakeTheAnswer()) return false;
  uint8_t answer[rsp::kHeaderSize];
  protocol::EncodeResponseHeader(answer, rsp::kHeaderSize, TWRC_FAILURE, false);
  rsp::StoreNotes(answer, 0, fault);
  DWORD written = 0;
  return WriteFile(ResponsePipe, answer, sizeof answer, &written, nullptr) && written == sizeof answer;
}

bool StartPipeThread(PipeThreadStart& start) {
  ResponsePipe = start.responses;
  const HANDLE thread = CreateThread(nullptr, 0, PipeThread, &start, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

}  // namespace companion
