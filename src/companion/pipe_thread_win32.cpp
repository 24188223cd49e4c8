#include "companion/pipe_thread_win32.hpp"

#include <cstring>

#include "companion/twain_thread_win32.hpp"
#include "protocol/messages.hpp"

namespace companion {

namespace {

// How long a request may wait for the TWAIN thread's loop before it is
// posted to the window as well, for a driver's modal loop to dispatch.
constexpr DWORD kTakeMs = 10;

// Two requests: the next is read while the TWAIN thread may still be
// reading the one before (it is handed over only once that one finished).
uint8_t Requests[2][protocol::kMessageLimit];
uint8_t Response[protocol::kMessageLimit];
// Static, so that a TWAIN thread that finishes after the pipe thread gave up
// on it writes into nothing that is gone.
Handover Handovers[2];
HANDLE ResponsePipe;  // for the fault filter's answer

// A bare TWRC_FAILURE, for a request the TWAIN thread could not be given.
uint32_t WriteBareFailure(uint8_t* response) {
  namespace rsp = protocol::response;
  std::memset(response, 0, rsp::kHeaderSize);
  protocol::StoreU32(response + rsp::kLength, rsp::kHeaderSize);
  std::memcpy(response + rsp::kMagic, rsp::kMagicBytes, 4);
  protocol::StoreU32(response + rsp::kReturnCode, TWRC_FAILURE);
  return rsp::kHeaderSize;
}

// The pipe thread waits in its read for the next request, not for the
// response: the read ends as soon as the request pipe does, also while the
// TWAIN thread is stuck inside the backend.
void Serve(const PipeThreadStart& s) {
  Handover* previous = nullptr;
  for (unsigned turn = 0;; turn ^= 1) {
    DWORD read = 0;
    const bool got = ReadFile(s.requests, Requests[turn], sizeof Requests[turn], &read, nullptr) && read != 0;
    if (!got) {
      if (previous && !Finished(*previous, false)) s.trace->Line("request pipe ended during a request");
      return;
    }
    if (previous && (!Finished(*previous, true) || !previous->written)) return;
    ExpectAnswer();
    s.notifications->BeginRequest();
    Handover& handover = Handovers[turn];
    handover = {Requests[turn], read, Response, s.responses, s.notifications, false, false};
    previous = &handover;
    if (HandOver(handover)) {
      RemindUnlessTaken(handover, s.twainWindow, kTakeMs);
      continue;
    }
    s.trace->Line("request could not reach the TWAIN thread (error %lu) -> FAILURE", GetLastError());
    const uint32_t length = WriteBareFailure(Response);
    // The fault filter answered it and ends the process with the fault's code.
    if (!TakeAnswer()) Sleep(INFINITE);
    s.notifications->EndRequest(Response);
    DWORD written = 0;
    const bool whole = WriteFile(s.responses, Response, length, &written, nullptr) && written == length;
    Finish(handover, whole);
  }
}

DWORD WINAPI PipeThread(void* parameter) {
  const auto& s = *static_cast<PipeThreadStart*>(parameter);
  Serve(s);
  s.trace->Line(*s.sourceOpen ? "request pipe ended with the source still open (the application ended "
                                "without closing it, or the source refused to close); companion exits"
                              : "request pipe ended: the data source was unloaded; companion exits");
  // Not ExitProcess: the TWAIN thread may hold locks inside a driver that
  // the DLLs' detach code would wait for.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

}  // namespace

bool AnswerRequestWithFault(const char* fault) {
  namespace rsp = protocol::response;
  if (!ResponsePipe || !TakeAnswer()) return false;
  uint8_t answer[rsp::kHeaderSize] = {};
  protocol::StoreU32(answer + rsp::kLength, rsp::kHeaderSize);
  std::memcpy(answer + rsp::kMagic, rsp::kMagicBytes, 4);
  protocol::StoreU32(answer + rsp::kReturnCode, TWRC_FAILURE);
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
