// The calls in progress inside DS_Entry, so that an unload never unmaps the
// code a call will return into. An application may free the module on one thread
// while a call on another still waits for a companion that stopped
// answering; the module's last reference then goes in the application's
// FreeLibrary, and the detach has to see that call out first.
#pragma once

#include <cstdint>

#include "ds/module_state.hpp"
#include "ds/platform.hpp"

namespace ds {

// Records the calling thread as inside DS_Entry. Returns a ticket for
// LeaveCall: 0 when the call went unrecorded.
uint32_t EnterCall(CallsInProgress& calls);
void LeaveCall(CallsInProgress& calls, uint32_t ticket);

// Whether the unload has begun; a call then fails without a word to the
// companion.
bool CallsClosed(CallsInProgress& calls);

// At the unload, before anything a call uses is closed: no call goes on
// from now on. Returns the threads inside DS_Entry at this moment (the
// calling thread excluded), for WaitForCallsToLeave.
struct CallsSeen {
  uint32_t threads[kCallSlots];
  uint32_t count;
};
CallsSeen CloseCalls(CallsInProgress& calls);

// Waits until each thread seen has left DS_Entry and runs outside
// `module`, or has ended. Without a bound: a call's every wait ends once
// its exchange is cancelled and the session marked ended.
void WaitForCallsToLeave(CallsInProgress& calls, const CallsSeen& seen, platform::Handle module);

}  // namespace ds
