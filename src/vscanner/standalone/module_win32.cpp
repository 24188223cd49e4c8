// The virtual scanner as a data source of its own, loaded by a DSM.
//
// A notification a triplet raises never leaves inside that triplet: after
// it returns, a message posted to a hidden message-only window on the
// application's thread sends it through the DSM's DSM_Entry (DAT_NULL),
// from the application's own message loop; the DSM then calls the
// application's callback or keeps it for its DAT_EVENT, as the application
// chose. One raised later by the scanner's worker goes through the DSM from
// that worker's thread, as a driver's own threads do. Without the DSM's
// entry point (a TWAIN 1.x DSM), the application's DAT_EVENT takes them,
// and the window's message wakes its loop.
//
// With ShowUI the scanner's dialog opens on the application's thread, owned
// by the application's window: modeless for the TWAIN 2 personality
// (MSG_ENABLEDS returns at once, Scan notifies from the dialog), modal for
// the TWAIN 1.x one (MSG_ENABLEDS runs the dialog's loop and returns after
// Scan or Cancel; the notification then waits for DAT_EVENT).
#include <windows.h>

#include "vscanner/dialog_window.hpp"
#include "vscanner/shared.hpp"

namespace {

void Raised(vscanner::SharedScanner& shared);

// Plain data, constant-initialised: nothing runs at load.
constinit vscanner::SharedScanner TheScanner(Raised, true);
HINSTANCE Module;
HWND Notifier;  // read by the worker too

constexpr wchar_t kNotifierClass[] = L"OrvaleVirtualScannerNotifier";
constexpr UINT kDeliverNotifications = WM_APP + 0x51;

LRESULT CALLBACK NotifierProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDeliverNotifications) {
    vscanner::SharedDeliver(TheScanner);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Raised(vscanner::SharedScanner& shared) {
  vscanner::SharedDeliver(shared);
  if (const HWND window = Notifier) PostMessageW(window, WM_NULL, 0, 0);
}

void CreateNotifier() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = NotifierProc;
  windowClass.hInstance = Module;
  windowClass.lpszClassName = kNotifierClass;
  RegisterClassW(&windowClass);
  Notifier = CreateWindowExW(0, kNotifierClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Module,
                             nullptr);
}

void DestroyNotifier() {
  if (Notifier) DestroyWindow(Notifier);
  Notifier = nullptr;
  UnregisterClassW(kNotifierClass, Module);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    Module = instance;
    DisableThreadLibraryCalls(instance);
  }
  if (reason == DLL_PROCESS_DETACH) {
    vscanner::CloseScannerDialog();
    DestroyNotifier();
  }
  return TRUE;
}

extern "C" TW_UINT16 TW_CALLINGSTYLE DS_Entry(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                              TW_UINT16 MSG, TW_MEMREF pData) {
  const bool identity = DG == DG_CONTROL && DAT == DAT_IDENTITY;
  const TW_UINT16 rc = vscanner::SharedEntry(TheScanner, pOrigin, DG, DAT, MSG, pData);
  if (identity && MSG == MSG_OPENDS && rc == TWRC_SUCCESS) {
    CreateNotifier();
    std::lock_guard<vscanner::ScannerLock> hold(TheScanner.lock);
    TheScanner.scanner.dialogs = vscanner::DialogsPossible();
  }
  if (identity && MSG == MSG_CLOSEDS && rc == TWRC_SUCCESS) {
    vscanner::CloseScannerDialog();
    DestroyNotifier();
  }
  if (DG == DG_CONTROL && DAT == DAT_USERINTERFACE && rc == TWRC_SUCCESS) {
    if (MSG == MSG_DISABLEDS) {
      vscanner::CloseScannerDialog();
    } else {
      bool modal;
      {
        std::lock_guard<vscanner::ScannerLock> hold(TheScanner.lock);
        modal = TheScanner.scanner.twain1;
      }
      const HWND parent = static_cast<HWND>(static_cast<TW_USERINTERFACE*>(pData)->hParent);
      vscanner::ShowRequestedDialog(TheScanner, parent, modal);
    }
  }
  // With the DSM's entry point the window's message sends what waits
  // through the DSM; under a TWAIN 1.x DSM it only wakes the application's
  // loop, whose DAT_EVENT then takes it.
  if (Notifier && vscanner::SharedHasQueued(TheScanner))
    PostMessageW(Notifier, kDeliverNotifications, 0, 0);
  return rc;
}
