#include "companion/exchanges/backend.hpp"
#include "companion/exchanges/entry_point.hpp"
#include "vscanner/dialog_window.hpp"
#include "vscanner/shared.hpp"

namespace companion {

namespace {

// The scanner notifies through the companion's entry point, whose DSM_Entry
// hands each notification to the sink: on the TWAIN thread after each
// triplet, and on the scanner's worker for one raised later. The data
// source answers the application's DAT_EVENT itself, so the built-in
// scanner keeps its TWAIN 2 personality and gets that entry point at every
// open, whether or not the application's DSM sent a DAT_ENTRYPOINT (a
// TWAIN 1.x DSM never does): without it, its notifications would wait for
// a DAT_EVENT that never reaches it.
constinit vscanner::SharedScanner TheScanner(vscanner::SharedDeliver, false);

class VirtualScannerBackend final : public Backend {
 public:
  const char* Name() const override { return "virtual scanner"; }
  bool SectionBlocks() const override { return true; }
  // The bridge's name differs from the standalone scanner's.
  TW_UINT16 Identify(TW_IDENTITY& source) override {
    const TW_UINT16 rc = Enter(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &source);
    BridgeProductName(source.ProductName);
    return rc;
  }
  TW_UINT16 Open(const TW_IDENTITY& app, TW_IDENTITY& source) override {
    TW_IDENTITY origin = app;
    TW_ENTRYPOINT entry = CompanionEntryPoint();
    if (const TW_UINT16 rc = Enter(&origin, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry);
        rc != TWRC_SUCCESS)
      return rc;
    const TW_UINT16 rc = Enter(&origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
    BridgeProductName(source.ProductName);
    std::lock_guard<vscanner::ScannerLock> hold(TheScanner.lock);
    TheScanner.scanner.dialogs = vscanner::DialogsPossible();
    return rc;
  }
  TW_UINT16 Close() override {
    vscanner::CloseScannerDialog();
    TW_IDENTITY source{};
    return Enter(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
  }
  TW_UINT16 Call(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                 TW_MEMREF data) override {
    const TW_UINT16 rc = Enter(origin, dg, dat, msg, data);
    // The dialog is modeless here, owned by the window the loop gives as
    // hParent; its keys come through its own hook on this thread.
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && rc == TWRC_SUCCESS) {
      if (msg == MSG_DISABLEDS) vscanner::CloseScannerDialog();
      else vscanner::ShowRequestedDialog(
          TheScanner, static_cast<TW_USERINTERFACE*>(data)->hParent, false);
      // What a dialog that could not be shown raised instead.
      vscanner::SharedDeliver(TheScanner);
    }
    return rc;
  }
  bool OfferMessage(void*) override { return false; }

 private:
  static TW_UINT16 Enter(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                         TW_MEMREF data) {
    const TW_UINT16 rc = vscanner::SharedEntry(TheScanner, origin, dg, dat, msg, data);
    vscanner::SharedDeliver(TheScanner);
    return rc;
  }
};

}  // namespace

std::unique_ptr<Backend> MakeVirtualScannerBackend() {
  return std::make_unique<VirtualScannerBackend>();
}

}  // namespace companion
