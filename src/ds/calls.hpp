// The calls in progress inside DS_Entry, so that an unload never unmaps the
// code a call will return into. An application may free the module on one thread
// while a call on another still waits for a companion that stopped
// answering; the module's last reference then goes in the application's
// FreeLibrary, and the detach has to see that call out first.
#pragma once

#include <cstdint>

#include "ds/platform.hpp"

namespace ds {

// More threads than a TWAIN application ever has inside one source at
// once: a call that finds every slot taken goes on unrecorded.
constexpr uint32_t kCallSlots = 8;

// Module-wide, zero at load; only ever touched atomically.
struct CallsInProgress {
  uint32_t threads[kCallSlots];  // the thread inside DS_Entry, 0 for a free slot
  uint32_t closed;               // set at the unload: calls fail at once
};
extern CallsInProgress Calls;

// Records the calling thread as inside DS_Entry. Returns a ticket for
// LeaveCall: 0 when the call went unrecorded.
uint32_t EnterCall();
void LeaveCall(uint32_t ticket);

// Whether the unload has begun; a call then fails without a word to the
// companion.
bool CallsClosed();

// At the unload, before anything a call uses is closed: no call goes on
// from now on. Returns the threads inside DS_Entry at this moment (the
// calling thread excluded), for WaitForCallsToLeave.
struct CallsSeen {
  uint32_t threads[kCallSlots];
  uint32_t count;
};
CallsSeen CloseCalls();

// Waits until each thread seen has left DS_Entry and runs outside
// `module`, or has ended. Without a bound: a call's every wait ends once
// its exchange is cancelled and the session marked ended.
void WaitForCallsToLeave(const CallsSeen& seen, platform::Handle module);

}  // namespace ds
