// The platform layer of the companion's dialog, over user32.
#include <windows.h>

#include "ds/platform.hpp"

namespace platform {

namespace {

// The one watch: plain data, zero at load.
HWND Watched;
WindowWatch Watcher;

UINT WakeMessage() { return RegisterWindowMessageW(L"OrvaleDialogWake"); }

bool Under(HWND window) { return window && (window == Watched || IsChild(Watched, window)); }

LRESULT CALLBACK WatchProc(int code, WPARAM wParam, LPARAM lParam) {
  const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
  const WindowWatch watch = Watcher;
  if (code == HC_ACTION && watch && Under(sent->hwnd)) {
    const UINT pressed = HIWORD(sent->lParam);
    if (sent->message == WakeMessage()) watch(WindowEvent::Woken);
    else if ((sent->message == WM_ACTIVATE && LOWORD(sent->wParam) != WA_INACTIVE) ||
             (sent->message == WM_ACTIVATEAPP && sent->wParam))
      watch(WindowEvent::Activated);
    else if (sent->message == WM_SETCURSOR && LOWORD(sent->lParam) == WORD(HTERROR) &&
             (pressed == WM_LBUTTONDOWN || pressed == WM_RBUTTONDOWN || pressed == WM_MBUTTONDOWN))
      watch(WindowEvent::ClickedDisabled);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct ShownSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindShown(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<ShownSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->processId || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

uint32_t ProcessIdOf(Handle process) { return process ? GetProcessId(process) : 0; }
uint32_t CurrentProcessId() { return GetCurrentProcessId(); }
bool ForegroundAllow(uint32_t processId) { return AllowSetForegroundWindow(processId) != FALSE; }
void* WindowRoot(void* window) {
  return window && IsWindow(static_cast<HWND>(window)) ? GetAncestor(static_cast<HWND>(window), GA_ROOT)
                                                       : nullptr;
}
uint32_t WindowThread(void* window, uint32_t* processId) {
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(static_cast<HWND>(window), &process);
  if (processId) *processId = process;
  return thread;
}
bool WindowEnabled(void* window) { return IsWindowEnabled(static_cast<HWND>(window)) != FALSE; }
void WindowEnable(void* window, bool enable) { EnableWindow(static_cast<HWND>(window), enable); }
void* ForegroundWindow() { return GetForegroundWindow(); }
bool WindowToFront(void* window) {
  // Raised as well: a window that is already the foreground one stays below
  // another that the window manager raised over it. Asynchronous, so that a
  // window of a process that does not answer cannot hold this thread.
  SetWindowPos(static_cast<HWND>(window), HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  return SetForegroundWindow(static_cast<HWND>(window)) != FALSE;
}
void* ProcessShownWindow(uint32_t processId) {
  ShownSearch search{processId, nullptr};
  EnumWindows(FindShown, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void* WindowWatchStart(uint32_t threadId, void* window, WindowWatch watch) {
  if (Watcher) return nullptr;
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&WatchProc), &module);
  Watched = static_cast<HWND>(window);
  Watcher = watch;
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchProc, module, threadId);
  if (!hook) Watched = nullptr, Watcher = nullptr;
  return hook;
}

bool WindowWatchStop(void* watch) {
  Watcher = nullptr;
  Watched = nullptr;
  return UnhookWindowsHookEx(static_cast<HHOOK>(watch)) != FALSE;
}

bool WindowWake(void* window) {
  return SendNotifyMessageW(static_cast<HWND>(window), WakeMessage(), 0, 0) != FALSE;
}

}  // namespace platform
