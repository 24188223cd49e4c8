/*
 * Wraps the scanner's calls in the lock, and releases it before anything that may start a worker
 * or run application code.
 */
#include "vscanner/shared.hpp"

namespace vscanner {

TW_UINT16 SharedEntry(SharedScanner& shared, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                      TW_UINT16 msg, TW_MEMREF pData) {
  TW_UINT16 rc;
  uint32_t delayMs = 0, session = 0;
  bool deferred;
  {
    std::lock_guard<ScannerLock> hold(shared.lock);
    rc = Entry(shared.scanner, origin, dg, dat, msg, pData);
    deferred = TakeDeferred(shared.scanner, delayMs, session);
  }
  // The lock is free again here because ScannerLock may be a std::mutex, which one thread cannot
  // take twice. The fallback only queues the notification; sending it is left to the host.
  if (deferred && !RaiseLater(shared, delayMs, session)) {
    std::lock_guard<ScannerLock> hold(shared.lock);
    RaiseDeferred(shared.scanner, session);
  }
  return rc;
}

bool SharedHasNotifications(SharedScanner& shared) {
  std::lock_guard<ScannerLock> hold(shared.lock);
  return HasNotifications(shared.scanner);
}

void SharedDeliver(SharedScanner& shared) {
  for (;;) {
    TW_UINT16 message;
    TW_ENTRYPOINT dsm;
    TW_IDENTITY source, app;
    {
      std::lock_guard<ScannerLock> hold(shared.lock);
      if (!TakeNotification(shared.scanner, message)) return;
      // Copied under the lock, since the callback may change the scanner.
      dsm = shared.scanner.dsm;
      source = shared.scanner.identity;
      app = shared.scanner.app;
    }
    dsm.DSM_Entry(&source, &app, DG_CONTROL, DAT_NULL, message, nullptr);
  }
}

}  // namespace vscanner
