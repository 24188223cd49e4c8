#include "ds/calls.hpp"

#include <atomic>

namespace ds {

namespace {

std::atomic_ref<uint32_t> Word(uint32_t& word) { return std::atomic_ref<uint32_t>(word); }

// Between two looks at a thread on its way out.
constexpr uint32_t kLeaveLookMs = 1;

bool StillInside(CallsInProgress& calls, uint32_t threadId) {
  for (uint32_t& slot : calls.threads)
    if (Word(slot).load() == threadId) return true;
  return false;
}

}  // namespace

uint32_t EnterCall(CallsInProgress& calls) {
  const uint32_t self = platform::CurrentThreadId();
  for (uint32_t i = 0; i < kCallSlots; ++i) {
    uint32_t expected = 0;
    if (Word(calls.threads[i]).compare_exchange_strong(expected, self)) return i + 1;
  }
  return 0;
}

void LeaveCall(CallsInProgress& calls, uint32_t ticket) {
  if (ticket != 0) Word(calls.threads[ticket - 1]).store(0);
}

bool CallsClosed(CallsInProgress& calls) { return Word(calls.closed).load() != 0; }

CallsSeen CloseCalls(CallsInProgress& calls) {
  // Closed before the slots are read: a call recorded after this look sees
  // the flag and touches nothing of the session.
  Word(calls.closed).store(1);
  const uint32_t self = platform::CurrentThreadId();
  CallsSeen seen{};
  for (uint32_t& slot : calls.threads) {
    const uint32_t thread = Word(slot).load();
    if (thread != 0 && thread != self) seen.threads[seen.count++] = thread;
  }
  return seen;
}

void WaitForCallsToLeave(CallsInProgress& calls, const CallsSeen& seen, platform::Handle module) {
  for (uint32_t i = 0; i < seen.count; ++i) {
    const platform::Handle thread = platform::ThreadOpen(seen.threads[i]);
    if (!thread) continue;  // gone already
    // Out of its slot it still runs DS_Entry's last instructions: it has
    // left once it is also found outside the module.
    while (platform::WaitObject(thread, 0) != platform::kWaitObject0 &&
           (StillInside(calls, seen.threads[i]) || !platform::ThreadOutsideModule(thread, module)))
      platform::Pause(kLeaveLookMs);
    platform::ThreadClose(thread);
  }
}

}  // namespace ds
