#include "twapp/wait_win32.hpp"

#include "twain/notifications.hpp"

namespace twapp {
namespace {

// A device event tells of no transfer and no close: nothing to wait for.
bool IsWaitedFor(TW_UINT16 msg) { return twain::IsNotification(msg) && msg != MSG_DEVICEEVENT; }

}  // namespace

void Waiter::OnSourceMessage(TW_UINT32, TW_UINT16 msg) {
  if (!IsWaitedFor(msg)) return;
  InterlockedExchange(&notice_, msg);
  if (wake_) SetEvent(wake_);
}

void Waiter::Reset() {
  InterlockedExchange(&notice_, 0);
  if (wake_) ResetEvent(wake_);
}

TW_UINT16 Waiter::Wait(Source& source, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    const auto noticed = static_cast<TW_UINT16>(InterlockedExchange(&notice_, 0));
    if (noticed) return noticed;
    MSG message;
    bool offered = false;
    while (!offered && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (source.Path() == Delivery::Event && source.ProcessEvent(message)) {
        offered = notice_ != 0;  // stop pumping once the wait is over
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (offered) continue;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return 0;
    // Without an event only the queue can end the wait early.
    MsgWaitForMultipleObjectsEx(wake_ ? 1 : 0, &wake_, static_cast<DWORD>(deadline - now),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

}  // namespace twapp
