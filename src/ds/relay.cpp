// The relay thread.
//
// Unloading while the relay thread exists. The application's FreeLibrary is the
// only news of an unload, and it arrives as DLL_PROCESS_DETACH: the stop
// runs inside the loader lock, and once it returns the module is unmapped.
// The relay thread must by then be somewhere it can never return from into
// this module: blocked in its wait it is not, since a wake-up would return
// into freed code.
//
// So the stop hands the thread over. It marks the relay stopping, wakes it
// with a message inside the thread's filter range (under Wine, a filtered
// PeekMessageA never takes a WM_QUIT posted to a thread), and waits for the
// thread to park: the thread marks itself parked and enters an alertable
// wait on this process, which cannot end meanwhile. Once the thread is
// marked parked and found executing outside this module, it is inside that
// wait (or on its way in, in system code), and the stop queues ExitThread to
// it as its one APC, which runs inside the wait; the thread's exit (its DLL
// notifications, which free what the system keeps per thread) waits for the
// loader lock and finishes after the unload, with none of our frames ever
// resumed. One APC, because a wait that has run one returns to its caller,
// our code; a wait on the process's pseudo-handle, because under Wine
// collecting the APC repeats the wait with its handles, and a handle the
// stop had closed would fail it back into our code. Ending the parked
// thread from outside instead would skip those notifications and leak,
// among others, its message queue's handle.
//
// Deliveries. While the relay is inside the DSM (and so inside the
// application's callback) it holds a reference to the module, so an unload
// asked meanwhile, such as the DSM's after the application closes the
// source from its callback, only drops a reference and the detach cannot
// come while the relay is in foreign code. The relay delivers whatever the
// source's state (before any open, after a close) and stays for the whole
// session. Its reference goes after every delivery, and that release may be
// the last one: the application may have unloaded meanwhile. So it is dropped by a
// thread of its own whose start routine is the system's FreeLibrary: the
// release, and the detach it may bring, run in that thread, which ends in
// system code, and none of our frames waits on it. The relay goes back to
// its wait, where the stop finds it as at any unload. Only when that thread
// cannot be made does the relay leave for good through
// FreeLibraryAndExitThread, the session counting as ended.
//
// The companion's end. The relay waits on the companion's process as well
// as on its queue: when the companion ends by itself, a call waiting for
// its answer is cancelled (its pipes need not break: another process may
// hold copies of the companion's ends), every later call fails at once, the
// log says so, and an enabled source asks the application to close it.
// While the relay is inside a delivery it waits on nothing: a call made
// then, from the application's callback on the relay thread or on another
// thread, still ends with the companion only through the pipes breaking.
//
// One case is left outside ordinary use: the relay has not run yet (a
// FreeLibrary straight after the load, the thread still waiting for the
// loader lock to start), or it has just taken a message and waits for the
// loader lock to take its reference (a notification that follows another
// at the moment of the unload): it runs none but this module's code and
// holds nothing, and is terminated (at once, or if it does not park within
// kParkWait).
#include "ds/relay.hpp"

#include <atomic>
#include <cstdio>

#include "ds/crash_report.hpp"
#include "ds/dialog.hpp"
#include "ds/entry.hpp"
#include "ds/orphan.hpp"
#include "ds/platform.hpp"
#include "ds/session.hpp"
#include "ds/wire.hpp"
#include "protocol/messages.hpp"
#include "twain/twain.hpp"

namespace ds {

uint32_t UserInterfaceThreadId;

namespace {

// Module state, zero at load.
uint32_t Phase;          // a RelayPhase, only ever touched atomically
uint32_t RelayExitCode;  // the last error when the loop ended
// The number of the last notification delivered (wParam's bits 16 to 31),
// for AwaitDelivery; only ever touched atomically.
uint32_t LastDelivered;

// Between two looks of a call waiting for a delivery, and the most looks
// (at least ten seconds): a callback that itself waits for the calling
// thread, say for a lock it holds, cannot hold the call for ever.
constexpr uint32_t kDeliveryLookMs = 1;
constexpr uint32_t kDeliveryLooks = 10000;

// A relay taking its reference may be blocked on the loader lock that the
// unload holds: it gets about this long to park. Anywhere else it needs no
// lock to get to its park, and is waited for however busy the machine is.
constexpr uint32_t kParkWait = 1000;       // ms, in looks a millisecond apart
constexpr uint32_t kForever = 0xFFFFFFFF;  // INFINITE

using DsmEntryProc = TW_UINT16(TW_CALLINGSTYLE*)(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16,
                                                 TW_UINT16, TW_MEMREF);

std::atomic_ref<uint32_t> PhaseWord() { return std::atomic_ref<uint32_t>(Phase); }

// Leaves the module for good, from system code.
void Leave(platform::Handle reference) {
  MarkSessionEnded();
  PhaseWord().store(kRelayGone);
  RelayExitCode = 0;
  platform::ModuleReleaseAndExitThread(reference, 0);
}

// The relay moves on only while the stop has not begun.
bool Advance(RelayPhase from, RelayPhase to) {
  uint32_t expected = from;
  return PhaseWord().compare_exchange_strong(expected, to);
}

void CallDsm(const platform::ThreadMessage& message) {
  if (ParentWindow) platform::WindowFlash(ParentWindow, false);
  const platform::Handle dsm = platform::LibraryLoad("TWAINDSM.dll");
  if (!dsm) {
    if (message.message == protocol::WM_RELAY_NOTIFY)
      platform::ShowMessageBox("Unable to load TWAINDSM.dll!", "SendMessage2App",
                               platform::kBoxIconError);
    return;
  }
  const auto entry = reinterpret_cast<DsmEntryProc>(platform::LibraryProc(dsm, "DSM_Entry"));
  if (entry)
    entry(&SourceIdentity, &AppIdentity, DG_CONTROL, DAT_NULL,
          static_cast<TW_UINT16>(message.wParam & 0xFFFF), reinterpret_cast<TW_MEMREF>(message.lParam));
  platform::LibraryFree(dsm);
  if (entry) DialogNotified(static_cast<TW_UINT16>(message.wParam & 0xFFFF));
  // Posted once the loader calls are done, so an application that closes
  // the source on this wake-up finds the relay on its way back to its wait.
  if (entry && UserInterfaceThreadId != 0)
    platform::ThreadPost(UserInterfaceThreadId, platform::kWmNull, 0, 0);
}

// One notification, with the module held (see above). False when the relay
// is to park: the stop has begun.
bool Deliver(const platform::ThreadMessage& message) {
  if (!Advance(kRelayBusy, kRelayHolding)) return false;
  const platform::Handle self = platform::ModuleHold(reinterpret_cast<const void*>(&Deliver));
  if (!Advance(kRelayHolding, kRelayDelivering)) {
    if (self) platform::LibraryFree(self);  // the stop's caller holds the module too
    return false;
  }
  if (!self) return Advance(kRelayDelivering, kRelayBusy);  // dropped: nothing is safe to call
  CallDsm(message);
  if (!platform::ModuleReleaseOnNewThread(self)) {
    Leave(self);
    return false;  // reached over the stand-in only
  }
  return Advance(kRelayDelivering, kRelayBusy);
}

// The companion ended by itself. A call waiting for its answer fails first;
// an application in state 5 would otherwise wait for ever for a transfer
// that never comes.
bool NoteCompanionEnded() {
  MarkSessionEnded();
  AbandonExchange();
  uint32_t code = 0;
  platform::ProcessExitCode(ProxySession.proxyProcess, &code);
  NoteCompanionExit(code);
  char text[96];
  std::snprintf(text, sizeof text, "data source: the companion ended with exit code %lu (0x%08lX)",
                static_cast<unsigned long>(code), static_cast<unsigned long>(code));
  LogLine(text);
  DialogCompanionEnded();
  if (!SourceEnabled()) return true;
  return Deliver({protocol::WM_RELAY_NOTIFY, MSG_CLOSEDSREQ, 0});
}

void RelayLoop() {
  // After the companion's end only messages are waited for.
  platform::Handle companion = ProxySession.proxyProcess;
  for (;;) {
    if (!Advance(kRelayBusy, kRelayWaiting)) return;
    const uint32_t woke = platform::MessageWaitOr(companion, kForever);
    if (!Advance(kRelayWaiting, kRelayBusy)) return;
    if (companion && woke == platform::kWaitObject0) {
      companion = nullptr;
      if (!NoteCompanionEnded()) return;
      continue;
    }
    if (woke != platform::kWaitObject0 + (companion ? 1 : 0)) return;
    // Every message in range, in posting order; WM_QUIT ends the loop.
    platform::ThreadMessage message{};
    while (platform::MessageTake(&message, protocol::WM_RELAY_NOTIFY_QUIET, protocol::WM_RELAY_NOTIFY)) {
      if (message.message == platform::kWmQuit || !Deliver(message)) return;
      if (const auto number = static_cast<uint32_t>(message.wParam >> 16 & 0xFFFF))
        std::atomic_ref<uint32_t>(LastDelivered).store(number);
    }
  }
}

}  // namespace

uint32_t RelayNotifications(void*) {
  if (Advance(kRelayNotStarted, kRelayBusy)) {
    // The queue exists before the companion can post to it.
    platform::MessagePeek(platform::kWmUser, platform::kWmUser, platform::kPmNoRemove);
    platform::ThreadResume(ProxySession.proxyMainThread);
    platform::ThreadClose(ProxySession.proxyMainThread);
    RelayLoop();
  }
  if (PhaseWord().load() == kRelayGone) return RelayExitCode;  // reached over the stand-in only
  RelayExitCode = platform::LastError();
  PhaseWord().store(kRelayParked);
  platform::ThreadPark();
  return RelayExitCode;  // reached over the stand-in only
}

void AwaitDelivery(uint16_t number) {
  const uint32_t relay = ProxySession.relayThreadId;
  if (relay == 0 || platform::CurrentThreadId() == relay) return;
  // Numbers wrap: one is delivered when it lies within half the range
  // behind the last delivered.
  for (uint32_t look = 0;
       look < kDeliveryLooks &&
       static_cast<int16_t>(std::atomic_ref<uint32_t>(LastDelivered).load() - number) < 0;
       ++look) {
    const uint32_t phase = PhaseWord().load();
    if (SessionEnded() || phase == kRelayStopping || phase == kRelayParked || phase == kRelayGone) return;
    platform::MessageWaitSent(kDeliveryLookMs);
  }
}

void PrepareRelay() {
  PhaseWord().store(kRelayNotStarted);
  RelayExitCode = 0;
  // A new companion numbers its notifications from 1.
  std::atomic_ref<uint32_t>(LastDelivered).store(0);
}

RelayPhase BeginRelayStop() {
  // A relay that has parked or left stays so.
  uint32_t phase = PhaseWord().load();
  while (phase != kRelayGone && phase != kRelayParked &&
         !PhaseWord().compare_exchange_weak(phase, kRelayStopping)) {
  }
  return static_cast<RelayPhase>(phase);
}

void EndRelay(RelayPhase phase) {
  const platform::Handle thread = ProxySession.relayThread;
  if (!thread) return;
  // On the relay thread itself there is nothing to wait for, and ending the
  // thread here would leave the loader lock held for good. A relay that has
  // left needs nothing: its exit may be waiting for the loader lock we hold.
  const bool onRelay = platform::CurrentThreadId() == ProxySession.relayThreadId;
  bool handedOver = onRelay || phase == kRelayGone;
  if (phase != kRelayNotStarted && !handedOver) {
    platform::ThreadPost(ProxySession.relayThreadId, protocol::WM_RELAY_NOTIFY_QUIET, 0, 0);
    // A delivery holds the module, so this stop does not run in its detach:
    // the delivery is waited for, however long the application takes.
    for (uint32_t waited = 0; phase != kRelayHolding || waited < kParkWait; ++waited) {
      if (PhaseWord().load() == kRelayParked && platform::ThreadOutsideModule(thread, ProxySession.module)) {
        handedOver = platform::ThreadQueueExit(thread, RelayExitCode);  // else ended below
        break;
      }
      if (platform::WaitObject(thread, 1) == platform::kWaitObject0) {
        handedOver = true;  // already gone: the process is ending, or it left
        break;
      }
    }
  }
  // Its handle is closed only once it is gone or handed over: a relay still
  // running would return into the unloaded module.
  if (!handedOver) {
    platform::ThreadTerminate(thread, 0);
    platform::WaitObject(thread, kForever);
  }
  // A relay that never ran never will: the companion's main thread is ours
  // to close.
  if (phase == kRelayNotStarted) platform::ThreadClose(ProxySession.proxyMainThread);
  ProxySession.proxyMainThread = nullptr;
  platform::ThreadClose(thread);
  ProxySession.relayThread = nullptr;
}

}  // namespace ds
