// The module's entry function and its second export.
#include <windows.h>

#include "ds/dialog.hpp"
#include "ds/entry.hpp"
#include "ds/session.hpp"

// Runs after the runtime's own start-up and before its shutdown. A failed
// start leaves the session idle, so the detach that follows it does nothing.
// A detach with `reserved` set comes at the process's end, its other
// threads already gone.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return ds::StartProxySession(ds::SessionPartsOf(ds::Module), instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      ds::DialogUnload();
      return ds::StopSessionAtUnload(ds::SessionPartsOf(ds::Module), reserved != nullptr) ? TRUE : FALSE;
    default:
      return TRUE;
  }
}

// Exists so that the module can be loaded and unloaded by rundll32.
extern "C" void CALLBACK Rundll_TestDS(HWND, HINSTANCE, LPSTR, int) {}
