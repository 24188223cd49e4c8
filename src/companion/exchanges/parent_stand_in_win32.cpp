#include "companion/exchanges/parent_stand_in_win32.hpp"

namespace companion {

namespace {

constexpr wchar_t kStandInClass[] = L"FerroxParentStandIn";

struct DialogSearch {
  HWND owner;
  HWND found;
};

// A visible, enabled top-level window of this thread owned by the stand-in
// (a dialog), or, failing that, any such window of this thread: drivers
// own their dialogs by the parent given, or by none.
BOOL CALLBACK FindDialog(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<DialogSearch*>(parameter);
  if (!IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  const bool owned = GetWindow(window, GW_OWNER) == search->owner;
  if (owned || !search->found) search->found = window;
  return owned ? FALSE : TRUE;
}

}  // namespace

bool StandInParent::Create() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kStandInClass;
  RegisterClassW(&windowClass);
  // Never shown; a tool window so that it would not reach the taskbar.
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kStandInClass, L"Ferrox", WS_POPUP, 0, 0, 1, 1, nullptr,
                            nullptr, instance, nullptr);
  return window_ != nullptr;
}

void* StandInParent::PlaceOver(void* applicationWindow) {
  if (!window_) return nullptr;
  const HWND application = static_cast<HWND>(applicationWindow);
  RECT area;
  // Read only: nothing is sent to the application's window, so its thread
  // can never hold this one up.
  if (application && GetWindowRect(application, &area)) {
    SetWindowPos(window_, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSENDCHANGING);
    DWORD process = 0;
    GetWindowThreadProcessId(application, &process);
    InterlockedExchange(&applicationProcess_, LONG(process));
  }
  return window_;
}

void StandInParent::DialogMayShow() {
  DialogSearch search{window_, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&search));
  if (search.found && search.found != window_ && GetForegroundWindow() != search.found)
    SetForegroundWindow(search.found);
}

void StandInParent::LetApplicationForward() {
  if (const LONG process = applicationProcess_) AllowSetForegroundWindow(DWORD(process));
}

}  // namespace companion
