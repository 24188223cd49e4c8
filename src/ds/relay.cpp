// The relay thread.
//
// Unloading while the relay thread exists. The host's FreeLibrary is the
// only news of an unload, and it arrives as DLL_PROCESS_DETACH: the stop
// runs inside the loader lock, and once it returns the module is unmapped.
// The relay thread must by then be somewhere it can never return from into
// this module: blocked in GetMessageA it is not, since a wake-up would
// return into freed code. A module reference held by the thread would keep
// the code mapped, but then the host's FreeLibrary would no longer reach
// the detach at all, and nothing else tells us the host is done.
//
// So the stop hands the thread over instead. It marks the relay stopping,
// wakes it with a message inside the thread's filter range (under Wine,
// GetMessageA with a range never takes a WM_QUIT posted to a thread), and
// waits for the thread to park: the thread signals an event and, in the
// same system call, enters an alertable wait on its own thread handle,
// which nothing can satisfy while it waits. The stop then queues ExitThread
// to it as an APC, which runs inside that wait, in system code; the
// thread's exit waits for the loader lock and finishes after the unload,
// with none of our frames ever resumed. Under Wine the thread collects an
// APC by repeating its wait, handles and all, so those stay open until a
// first APC has signalled the park event again. Getting from GetMessageA to
// the park needs neither the loader lock nor the stopping thread, so these
// waits cannot deadlock.
//
// Three cases are left, all outside ordinary use:
//  - the relay has not run yet (a FreeLibrary straight after the load, the
//    thread still waiting for the loader lock to start): it is terminated,
//    like a relay that was never resumed;
//  - the relay is inside a delivery (the DSM, the application's callback, a
//    loader call) when the unload comes: the phase word makes it park right
//    after, and a relay that has not parked within kParkWait is terminated,
//    since letting the unmap go ahead under it would crash the host (a
//    reference it held on TWAINDSM.dll is then never given back);
//  - the unload happens on the relay thread itself, from an application's
//    callback that closes the source: that thread can neither park nor be
//    ended inside the loader lock, and returns into the unloaded module.
//    Applications must not close the source from their callback.
#include "ds/relay.hpp"

#include <atomic>

#include "ds/entry.hpp"
#include "ds/platform.hpp"
#include "ds/session.hpp"
#include "protocol/messages.hpp"
#include "twain/twain.hpp"

namespace ds {

uint32_t UserInterfaceThreadId;

namespace {

// Module state, zero at load.
uint32_t Phase;          // a RelayPhase, only ever touched atomically
uint32_t RelayExitCode;  // the last error when the loop ended

constexpr uint32_t kParkWait = 1000;  // ms
constexpr uint32_t kExitWait = 1000;  // ms, for a thread being terminated

using DsmEntryProc = TW_UINT16(TW_CALLINGSTYLE*)(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16,
                                                 TW_UINT16, TW_MEMREF);

std::atomic_ref<uint32_t> PhaseWord() { return std::atomic_ref<uint32_t>(Phase); }

// The relay moves on only while the stop has not begun.
bool Advance(RelayPhase from, RelayPhase to) {
  uint32_t expected = from;
  return PhaseWord().compare_exchange_strong(expected, to);
}

void Deliver(const platform::ThreadMessage& message) {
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
  // Posted once the loader calls are done, so an application that closes
  // the source on this wake-up finds the relay on its way back to its wait.
  if (entry && UserInterfaceThreadId != 0)
    platform::ThreadPost(UserInterfaceThreadId, platform::kWmNull, 0, 0);
}

void RelayLoop() {
  for (;;) {
    if (!Advance(kRelayBusy, kRelayWaiting)) return;
    platform::ThreadMessage message{};
    const int got = platform::MessageGetThread(&message, protocol::WM_RELAY_NOTIFY_QUIET,
                                               protocol::WM_RELAY_NOTIFY);
    if (!Advance(kRelayWaiting, kRelayBusy) || got <= 0) return;
    Deliver(message);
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
  RelayExitCode = platform::LastError();
  platform::ThreadPark(ProxySession.relayParked, ProxySession.relayThread);
  return RelayExitCode;  // reached over the stand-in only
}

void PrepareRelay() {
  PhaseWord().store(kRelayNotStarted);
  RelayExitCode = 0;
}

RelayPhase BeginRelayStop() { return static_cast<RelayPhase>(PhaseWord().exchange(kRelayStopping)); }

void EndRelay(RelayPhase phase) {
  const platform::Handle thread = ProxySession.relayThread;
  if (!thread) return;
  // On the relay thread itself (see above) there is nothing to wait for,
  // and ending the thread here would leave the loader lock held for good.
  const bool onRelay = platform::CurrentThreadId() == ProxySession.relayThreadId;
  bool parked = onRelay;
  if (phase != kRelayNotStarted && !onRelay) {
    platform::ThreadPost(ProxySession.relayThreadId, protocol::WM_RELAY_NOTIFY_QUIET, 0, 0);
    const uint32_t seen = platform::WaitEither(ProxySession.relayParked, thread, kParkWait);
    if (seen == platform::kWaitObject0) {
      platform::EventReset(ProxySession.relayParked);
      parked = platform::ThreadQueueExit(thread, RelayExitCode, ProxySession.relayParked) &&
               platform::WaitObject(ProxySession.relayParked, kParkWait) == platform::kWaitObject0;
    } else if (seen == platform::kWaitObject0 + 1) {
      parked = true;  // already gone: the process is ending
    }
  }
  if (!parked) {
    platform::ThreadTerminate(thread, 0);
    platform::WaitObject(thread, kExitWait);
  }
  // A relay that never ran never will: the companion's main thread is ours
  // to close.
  if (phase == kRelayNotStarted) platform::ThreadClose(ProxySession.proxyMainThread);
  ProxySession.proxyMainThread = nullptr;
  platform::ThreadClose(thread);
  platform::EventClose(ProxySession.relayParked);
  ProxySession.relayThread = nullptr;
  ProxySession.relayParked = nullptr;
}

}  // namespace ds
