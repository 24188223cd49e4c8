#include "companion/backend.hpp"
#include "vscanner/scanner.hpp"

namespace companion {

namespace {

constinit vscanner::Scanner TheScanner;

TW_UINT16 TW_CALLINGSTYLE VirtualScannerEntry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                                              TW_UINT16 msg, TW_MEMREF pData) {
  const TW_UINT16 rc = vscanner::Entry(TheScanner, origin, dg, dat, msg, pData);
  vscanner::DeliverNotifications(TheScanner);
  return rc;
}

}  // namespace

Backend VirtualScannerBackend() { return {"virtual scanner", VirtualScannerEntry, true}; }

}  // namespace companion
