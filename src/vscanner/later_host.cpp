// The worker for the native build: a detached thread. The scanners it
// serves live as long as the process.
#include <chrono>
#include <thread>

#include "vscanner/shared.hpp"

namespace vscanner {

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
