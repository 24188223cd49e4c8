// A scanner more than one thread touches: the thread that calls its entry
// and the worker that raises a notification MSG_ENABLEDS left for later
// (ORVALE_VSCANNER_NOTIFY_DELAY), as real drivers raise them from their own
// threads and timers. Every step on the scanner holds the lock; the DSM is
// called without it, so that an application may call the scanner again
// from inside its callback, on whichever thread that runs.
#pragma once

#include <mutex>  // std::lock_guard, which every user takes the lock with

#include "vscanner/scanner.hpp"

namespace vscanner {

// A lock that is plain data, zero when unlocked, where mingw's std::mutex
// needs a constructor: a slim reader/writer lock on Windows
// (later_win32.cpp), the same word taken by compare-and-swap natively
// (later_native.cpp).
struct ScannerLock {
  void* state = nullptr;
  void lock();
  void unlock();
};

struct SharedScanner {
  // Called on the worker once it has raised a notification.
  using Raised = void (*)(SharedScanner& shared);
  // `ownSource`: the owner is the standalone source (see Scanner::ownSource).
  constexpr SharedScanner(Raised then, bool ownSource) : raised(then) {
    scanner.ownSource = ownSource;
  }

  Scanner scanner;
  ScannerLock lock;
  Raised raised;
};

// Entry under the lock. A notification the triplet left for later is
// handed to a worker; when none can be started it is raised at once.
TW_UINT16 SharedEntry(SharedScanner& shared, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                      TW_UINT16 msg, TW_MEMREF pData);
// A notification waits, for the DSM's entry point or, under a TWAIN 1.x
// DSM, for the application's DAT_EVENT.
bool SharedHasQueued(SharedScanner& shared);
// Sends the queued notifications through the DSM entry of DAT_ENTRYPOINT.
void SharedDeliver(SharedScanner& shared);

// Platform part (later_win32.cpp, later_native.cpp): a worker that waits
// `delayMs`, raises the deferred notification of `session` if it is still
// due, then calls shared.raised. False when no worker could be started.
bool RaiseLater(SharedScanner& shared, uint32_t delayMs, uint32_t session);

}  // namespace vscanner
