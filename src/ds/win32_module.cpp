// The module's entry function and its second export.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// Exists so that the module can be loaded and unloaded by rundll32.
extern "C" void CALLBACK Rundll_TestDS(HWND, HINSTANCE, LPSTR, int) {}
