#include "twscan/interrupt.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>

#include "twain/names.hpp"
#include "twscan/output.hpp"
#include "twscan/report.hpp"

namespace twscan {
namespace {

// The console handler has no context: the state it shares with the scan's
// thread and the watch's thread, under `lock`.
struct WatchState {
  SRWLOCK lock;
  twapp::Waiter* waiter;
  HANDLE changed;    // a call began or ended: the watch looks again
  HANDLE interrupt;  // set at the first Ctrl-C; the prompt waits on it
  int interrupts;
  bool inCall;
  bool noticed;  // the unanswered call has been said (once a run)
  ULONGLONG callStart;
  TW_UINT32 dg;
  TW_UINT16 dat, msg;
};
WatchState State;  // all zero: the lock is SRWLOCK_INIT

std::string CallName(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  const auto name = [](twain::Kind kind, uint32_t code) {
    const char* n = twain::Name(kind, code);
    return n ? std::string(n) : std::to_string(code);
  };
  return name(twain::Kind::Dg, dg) + " / " + name(twain::Kind::Dat, dat) + " / " + name(twain::Kind::Msg, msg);
}

[[noreturn]] void EndAtOnce() {
  OutputFile::RemoveOpenTemporary();
  std::fprintf(stderr, "twscan: stopped at once by Ctrl-C; no partial file is left\n");
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ExitStatus(Outcome::Cancelled)));
  for (;;) Sleep(INFINITE);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  AcquireSRWLockExclusive(&State.lock);
  const bool atOnce = ++State.interrupts > 1 || (State.inCall && State.noticed);
  twapp::Waiter* waiter = State.waiter;
  ReleaseSRWLockExclusive(&State.lock);
  if (atOnce) EndAtOnce();
  std::fprintf(stderr, "twscan: stopping after the current step (Ctrl-C again stops at once)\n");
  SetEvent(State.interrupt);
  // A wait for the next sheet ends as if the source had asked to close.
  if (waiter) waiter->OnSourceMessage(0, MSG_CLOSEDSREQ);
  return TRUE;
}

// Says, once, a call that has gone unanswered for the notice's time.
DWORD WINAPI WatchCalls(void*) {
  for (;;) {
    AcquireSRWLockExclusive(&State.lock);
    DWORD wait = INFINITE;
    if (State.inCall && !State.noticed) {
      const ULONGLONG waited = GetTickCount64() - State.callStart;
      if (waited >= kUnansweredNoticeMs) {
        State.noticed = true;
        std::fprintf(stderr,
                     "twscan: the source has not answered %s for %u s; still waiting for it (Ctrl-C stops "
                     "the wait)\n",
                     CallName(State.dg, State.dat, State.msg).c_str(), kUnansweredNoticeMs / 1000);
      } else {
        wait = static_cast<DWORD>(kUnansweredNoticeMs - waited);
      }
    }
    ReleaseSRWLockExclusive(&State.lock);
    WaitForSingleObject(State.changed, wait);
  }
}

class CallWatch final : public twapp::CallObserver {
 public:
  void CallBegins(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) override {
    AcquireSRWLockExclusive(&State.lock);
    State.inCall = true;
    State.callStart = GetTickCount64();
    State.dg = dg, State.dat = dat, State.msg = msg;
    ReleaseSRWLockExclusive(&State.lock);
    SetEvent(State.changed);
  }
  void CallEnded() override {
    AcquireSRWLockExclusive(&State.lock);
    State.inCall = false;
    ReleaseSRWLockExclusive(&State.lock);
  }
};
CallWatch Watch;

// Standard input, read on a thread of its own so that the prompt's wait can
// end at a Ctrl-C: each line releases `lines`, the end of input sets `ended`.
HANDLE Lines, Ended;

DWORD WINAPI ReadInput(void*) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  bool lineStart = true, afterReturn = false;
  char bytes[256];
  DWORD got = 0;
  while (input && input != INVALID_HANDLE_VALUE && ReadFile(input, bytes, sizeof bytes, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; ++i) {
      const char c = bytes[i];
      if (lineStart && (c == '\x04' || c == '\x1a')) {
        SetEvent(Ended);
        return 0;
      }
      const bool sameLine = c == '\n' && afterReturn;  // \r\n ends one line
      afterReturn = c == '\r';
      lineStart = c == '\n' || c == '\r';
      if (lineStart && !sameLine) ReleaseSemaphore(Lines, 1, nullptr);
    }
  }
  SetEvent(Ended);
  return 0;
}

}  // namespace

void WatchScan(twapp::Dsm& dsm, twapp::Waiter& waiter) {
  if (!State.changed) {
    State.changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    State.interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (HANDLE thread = CreateThread(nullptr, 0, WatchCalls, nullptr, 0, nullptr)) CloseHandle(thread);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  }
  AcquireSRWLockExclusive(&State.lock);
  State.waiter = &waiter;
  ReleaseSRWLockExclusive(&State.lock);
  dsm.Observe(&Watch);
}

void UnwatchScan(twapp::Dsm& dsm) {
  dsm.Observe(nullptr);
  AcquireSRWLockExclusive(&State.lock);
  State.waiter = nullptr;
  State.inCall = false;
  ReleaseSRWLockExclusive(&State.lock);
}

bool Interrupted() {
  AcquireSRWLockShared(&State.lock);
  const bool interrupted = State.interrupts > 0;
  ReleaseSRWLockShared(&State.lock);
  return interrupted;
}

PromptAnswer AwaitEnter(double& seconds) {  // after WatchScan
  const auto start = std::chrono::steady_clock::now();
  if (!Lines) {
    Lines = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
    Ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (HANDLE thread = CreateThread(nullptr, 0, ReadInput, nullptr, 0, nullptr)) CloseHandle(thread);
  }
  // A line already read counts before the end that followed it.
  const HANDLE waits[] = {State.interrupt, Lines, Ended};
  const DWORD which = WaitForMultipleObjects(3, waits, FALSE, INFINITE) - WAIT_OBJECT_0;
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return which == 0 ? PromptAnswer::Interrupted : which == 1 ? PromptAnswer::Enter : PromptAnswer::EndOfInput;
}

}  // namespace twscan
