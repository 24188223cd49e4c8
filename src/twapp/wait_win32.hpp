// For an application that waits for its source on its own thread (twscan,
// the benchmarks): a sink that keeps the message the wait is for, and the
// wait itself, which pumps the calling thread's queue, offering every
// message to the source on the DAT_EVENT path. An application with its
// own loop (the companion's driver host) uses a sink and
// Source::ProcessEvent instead.
#pragma once

#include <windows.h>

#include "twapp/source_win32.hpp"

namespace twapp {

class Waiter final : public Sink {
 public:
  Waiter() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() { if (wake_) CloseHandle(wake_); }

  // Keeps MSG_XFERREADY, MSG_CLOSEDSREQ and MSG_CLOSEDSOK; drops the rest.
  void OnSourceMessage(TW_UINT32 sourceId, TW_UINT16 msg) override;
  // Forgets a message not yet waited for.
  void Reset();
  // Runs the calling thread's messages until one of those three arrives
  // (returned) or timeoutMs passes (0).
  TW_UINT16 Wait(Source& source, DWORD timeoutMs);

 private:
  HANDLE wake_;
  volatile LONG notice_ = 0;
};

}  // namespace twapp
