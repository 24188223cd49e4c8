// The relay thread: carries the companion's notifications to the DSM, and
// the hand-off by which the stop makes it leave without ever returning
// into this module's code once the module may be unmapped.
#pragma once

#include <cstdint>

#include "ds/module_state.hpp"
#include "ds/platform.hpp"

namespace ds {

// What the relay works on: its own part, the session's (the companion's
// process and main thread, the end it marks, the log), the exchange it
// abandons at the companion's end, and the source it speaks for (read
// only: the identities and parent window of each delivery, whether it is
// enabled).
struct RelayParts {
  RelayState& relay;
  ProxySession& session;
  ExchangeState& exchange;
  const SourceState& source;
};

// The relay thread's work, for the routine that the start gives the
// thread (entry.cpp's RelayThread, which hands it the parts).
uint32_t RelayNotifications(const RelayParts& parts);

// DS_Entry, for each DAT_USERINTERFACE call: the thread to wake after
// every notification (RelayState::userInterfaceThreadId).
void WakeAfterNotifications(RelayState& relay, uint32_t threadId);

// Where the relay thread is, as the stop sees it. Zero at load.
enum RelayPhase : uint32_t {
  kRelayNotStarted = 0,  // created, has not run any of this module's code
  kRelayBusy = 1,        // running this module's code (which may wait for the loader)
  kRelayWaiting = 2,     // waiting for a message or the companion's end, or about to
  kRelayStopping = 3,    // the stop has begun; the relay's next step is its park
  kRelayDelivering = 4,  // holding a reference to the module, inside the DSM's call
  kRelayGone = 5,        // has left the module for good (FreeLibraryAndExitThread)
  kRelayHolding = 6,     // taking its reference to the module, which may wait for the loader
  kRelayParked = 7,      // about to enter, or inside, its park
};

// Waits until the relay has delivered the companion's notification
// numbered `number`, one the source raised while it served the call that
// is returning, so that the application is called back before the call
// returns, as by a source in process. Not on the relay thread itself (a
// call from the application's callback): what it raised goes once the
// callback has returned. The wait lets the messages sent to this thread
// through (a callback may send to the application's window) and ends early
// when the session ends or the relay stops, and after ten seconds at least
// (a callback that waits for the calling thread).
void AwaitDelivery(const RelayState& relay, const ProxySession& session, uint16_t number);

// Called by the start before the relay thread exists: each session's relay
// begins not started.
void PrepareRelay(RelayState& relay);

// Called by the start once the session runs: the relay thread's handle,
// which the relay keeps for its hand-off at the stop.
void KeepRelayThread(RelayState& relay, platform::Handle thread);

// Called by the stop first of all: from now on the relay delivers nothing
// and parks at its next step. Returns the phase the relay was in.
RelayPhase BeginRelayStop(RelayState& relay);

// Called by the stop last, while relayThreadId is still set: wakes the
// relay, waits for it to park and has it exit from there, however long a
// delivery in progress takes; only a relay that never ran, or one that
// waits for the loader lock the unload holds, is terminated. `phase` is what BeginRelayStop
// returned. Closes the relay's thread handle and zeroes it, and the
// companion's main thread too when the relay never ran to close it (the
// relay's to close: its field is zeroed either way).
void EndRelay(RelayState& relay, ProxySession& session, RelayPhase phase);

}  // namespace ds
