// A scanner more than one thread touches: the thread that calls its entry
// and the worker that raises a notification MSG_ENABLEDS left for later
// (ORVALE_VSCANNER_NOTIFY_DELAY), as real drivers raise them from their own
// threads and timers. Every step on the scanner holds the lock; the DSM is
// called without it, so that an application may call the scanner again
// from inside its callback, on whichever thread that runs.
#pragma once

#include <mutex>

#include "vscanner/scanner.hpp"

namespace vscanner {

#ifdef _WIN32
// A slim reader/writer lock (later_win32.cpp): zero is its unlocked state,
// so it is plain data, where mingw's std::mutex needs a constructor.
struct ScannerLock {
  void* srw = nullptr;
  void lock();
  void unlock();
};
#else
using ScannerLock = std::mutex;
#endif

struct SharedScanner {
  // Called on the worker once it has raised a notification.
  using Raised = void (*)(SharedScanner& shared);
  constexpr explicit SharedScanner(Raised then) : raised(then) {}

  Scanner scanner;
  ScannerLock lock;
  Raised raised;
};

// Entry under the lock. A notification the triplet left for later is
// handed to a worker; when none can be started it is raised at once.
TW_UINT16 SharedEntry(SharedScanner& shared, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                      TW_UINT16 msg, TW_MEMREF pData);
bool SharedHasNotifications(SharedScanner& shared);
// Sends the queued notifications through the DSM entry of DAT_ENTRYPOINT.
void SharedDeliver(SharedScanner& shared);

// Platform part (later_win32.cpp, later_host.cpp): a worker that waits
// `delayMs`, raises the deferred notification of `session` if it is still
// due, then calls shared.raised. False when no worker could be started.
bool RaiseLater(SharedScanner& shared, uint32_t delayMs, uint32_t session);

}  // namespace vscanner
