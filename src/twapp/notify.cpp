#include "twapp/notify.hpp"

#include <array>
#include <atomic>
#include <thread>
#include <utility>

namespace twapp {
namespace {

struct Slot {
  std::atomic<bool> claimed;
  std::atomic<Sink*> sink;
  // Calls into the sink that are running; a redirect waits until none is.
  std::atomic<int> active;
};

Slot Slots[kCallbackSlots];

TW_UINT16 Deliver(Slot& slot, const TW_IDENTITY* origin, TW_UINT16 msg) {
  // Counted before the sink is read: a redirect that replaced the sink
  // after this read still sees the count and waits for the call to end.
  slot.active.fetch_add(1);
  Sink* sink = slot.sink.load();
  if (sink) sink->OnSourceMessage(origin ? origin->Id : 0, msg);
  slot.active.fetch_sub(1);
  return sink ? TWRC_SUCCESS : TWRC_FAILURE;
}

template <int I>
TW_UINT16 TW_CALLINGSTYLE SlotCallback(TW_IDENTITY* origin, TW_IDENTITY*, TW_UINT32, TW_UINT16,
                                       TW_UINT16 msg, TW_MEMREF) {
  return Deliver(Slots[I], origin, msg);
}

template <int... I>
constexpr auto MakeCallbacks(std::integer_sequence<int, I...>) {
  return std::array<TWAIN_CALLBACK, sizeof...(I)>{SlotCallback<I>...};
}
constexpr auto kCallbacks = MakeCallbacks(std::make_integer_sequence<int, kCallbackSlots>());
static_assert(kCallbacks.size() == kCallbackSlots);

}  // namespace

int ClaimCallbackSlot(Sink& sink, TWAIN_CALLBACK& proc) {
  for (int i = 0; i < kCallbackSlots; ++i) {
    bool free = false;
    if (Slots[i].claimed.compare_exchange_strong(free, true)) {
      Slots[i].sink.store(&sink);
      proc = kCallbacks[i];
      return i;
    }
  }
  return -1;
}

void RedirectCallbackSlot(int slot, Sink* sink) {
  if (slot < 0 || slot >= kCallbackSlots) return;
  Slots[slot].sink.store(sink);
  while (Slots[slot].active.load() != 0) std::this_thread::yield();
}

void ReleaseCallbackSlot(int slot) {
  if (slot < 0 || slot >= kCallbackSlots) return;
  RedirectCallbackSlot(slot, nullptr);
  Slots[slot].claimed.store(false);
}

}  // namespace twapp
