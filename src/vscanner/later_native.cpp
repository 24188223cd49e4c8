// The native stand-ins of the lock and the worker. The worker is a detached
// thread: the scanners it serves live as long as the process.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "vscanner/shared.hpp"

namespace vscanner {

void ScannerLock::lock() {
  std::atomic_ref<void*> word(state);
  void* unlocked = nullptr;
  while (!word.compare_exchange_weak(unlocked, this, std::memory_order_acquire)) {
    unlocked = nullptr;
    std::this_thread::yield();
  }
}

void ScannerLock::unlock() { std::atomic_ref<void*>(state).store(nullptr, std::memory_order_release); }

bool RaiseLater(SharedScanner& shared, uint32_t delayMs, uint32_t session) {
  std::thread([&shared, delayMs, session] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    bool raised;
    {
      std::lock_guard<ScannerLock> hold(shared.lock);
      raised = RaiseDeferred(shared.scanner, session);
    }
    if (raised && shared.raised) shared.raised(shared);
  }).detach();
  return true;
}

}  // namespace vscanner
