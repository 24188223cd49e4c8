// The data source's module state: one structure, plain data, all zero at
// load; nothing is constructed at static initialisation. It has a part per
// concern. The entry point (entry.cpp, which holds the one instance) and
// the DLL's main see the whole; every other module is handed, by
// reference, the parts it works on, and owns the one it writes.
#pragma once

#include <atomic>
#include <cstdint>

#include "ds/platform.hpp"
#include "twain/twain.hpp"

namespace ds {

// What ended the companion when a fault that nothing handled did; kept
// for DAT_STATUSUTF8 (crash_report.cpp).
struct CrashReport {
  char fault[160];  // "exception 0xC0000005 in DRIVER.ds+0x1234", or empty
};

// The session: the connection to the companion, written by its start and
// stop (session.cpp).
struct ProxySession {
  platform::Handle requestWrite;     // our end of the request pipe
  platform::Handle responseRead;     // our end of the response pipe
  platform::Handle proxyProcess;
  platform::Handle proxyMainThread;  // resumed and closed by the relay thread
  uint32_t relayThreadId;  // on the companion's command line; the relay's part keeps its handle
  // Held by us alone, not inherited: the job whose closing kills the
  // companion even when it is stuck, and the log for our own lines.
  platform::Handle job;
  platform::Handle log;
  // Set, only ever atomically, when the session can serve no more: the
  // companion has ended (seen by the relay, or by a pipe that failed in an
  // exchange), or the relay has left the module for good.
  uint32_t ended;
  platform::Handle module;  // our instance, for a session started anew
  CrashReport crash;        // cleared at each start
};

inline bool SessionEnded(const ProxySession& session) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(session.ended)).load() != 0;
}
inline void MarkSessionEnded(ProxySession& session) {
  std::atomic_ref<uint32_t>(session.ended).store(1);
}

// The relay thread's own state (relay.cpp).
struct RelayState {
  platform::Handle thread;  // for the stop's hand-off of the thread
  uint32_t phase;          // a RelayPhase, only ever touched atomically
  uint32_t exitCode;       // the last error when the loop ended
  // The number of the last notification delivered (wParam's bits 16 to
  // 31), for AwaitDelivery; only ever touched atomically.
  uint32_t lastDelivered;
  // The thread that last called DS_Entry with DAT_USERINTERFACE; 0 when
  // none. After each DSM_Entry call the relay posts it a WM_NULL, so that
  // an application whose callback only sets a flag wakes up from GetMessage.
  uint32_t userInterfaceThreadId;
};

// The exchange on the pipes (wire.cpp).
struct ExchangeState {
  // Held around each exchange, so that calls on several threads take turns
  // instead of reading each other's answers. Zero: unlocked.
  platform::Lock lock;
  // Guards `thread`, so that the relay's cancel reaches that thread while
  // it is in the exchange and never an operation of the application's own
  // after it.
  platform::Lock guard;
  // The thread in an exchange, from its look at the session to the end of
  // its read; 0 when none.
  uint32_t thread;
};

// A condition code held for the next DAT_STATUS / MSG_GET.
struct HeldStatus {
  bool flag;
  TW_UINT16 code;
};

// The source as the application sees it (source_state.cpp). The relay
// reads it, without a lock: the flags only ever atomically.
struct SourceState {
  uint32_t open;     // MSG_OPENDS succeeded, no MSG_CLOSEDS since
  uint32_t enabled;  // MSG_ENABLEDS or MSG_ENABLEDSUIONLY succeeded, no disable or close since
  TW_IDENTITY app;     // the application's identity, kept at MSG_OPENDS
  TW_IDENTITY source;  // ours, as the companion answered MSG_OPENDS
  void* parentWindow;  // of the last DAT_USERINTERFACE that was not a disable
  HeldStatus held;
};

// More threads than a TWAIN application ever has inside one source at
// once: a call that finds every slot taken goes on unrecorded.
constexpr uint32_t kCallSlots = 8;

// The threads inside DS_Entry (calls.cpp); only ever touched atomically.
struct CallsInProgress {
  uint32_t threads[kCallSlots];  // the thread inside DS_Entry, 0 for a free slot
  uint32_t closed;               // set at the unload: calls fail at once
};

struct ModuleState {
  ProxySession session;
  RelayState relay;
  ExchangeState exchange;
  SourceState source;
  CallsInProgress calls;
};

}  // namespace ds
