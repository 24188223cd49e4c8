// The virtual scanner as a data source of its own, loaded by a DSM.
//
// Notifications never leave inside the triplet that raised them: after such
// a triplet returns, a message posted to a hidden message-only window on the
// application's thread delivers them through the DSM, from the
// application's own message loop. An application that pumps DAT_EVENT gets
// them from there first.
#include <windows.h>

#include "vscanner/scanner.hpp"

namespace {

// Plain data, constant-initialised: nothing runs at load.
constinit vscanner::Scanner TheScanner;
HINSTANCE Module;
HWND Notifier;

constexpr wchar_t kNotifierClass[] = L"OrvaleVirtualScannerNotifier";
constexpr UINT kDeliverNotifications = WM_APP + 0x51;

LRESULT CALLBACK NotifierProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kDeliverNotifications) {
    vscanner::DeliverNotifications(TheScanner);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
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
  if (reason == DLL_PROCESS_DETACH) DestroyNotifier();
  return TRUE;
}

extern "C" TW_UINT16 TW_CALLINGSTYLE DS_Entry(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                              TW_UINT16 MSG, TW_MEMREF pData) {
  const bool identity = DG == DG_CONTROL && DAT == DAT_IDENTITY;
  const TW_UINT16 rc = vscanner::Entry(TheScanner, pOrigin, DG, DAT, MSG, pData);
  if (identity && MSG == MSG_OPENDS && rc == TWRC_SUCCESS) CreateNotifier();
  if (identity && MSG == MSG_CLOSEDS && rc == TWRC_SUCCESS) DestroyNotifier();
  if (Notifier && vscanner::HasNotifications(TheScanner))
    PostMessageW(Notifier, kDeliverNotifications, 0, 0);
  return rc;
}
