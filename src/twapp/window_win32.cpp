/*
 * Creates windows, retrying the one kind of failure that may pass with time, and builds the
 * message-only window on top of that.
 */
#include "twapp/window_win32.hpp"

#include "twapp/system_error_win32.hpp"

namespace twapp {

HWND CreateWindowPatiently(DWORD exStyle, const wchar_t* windowClass, const wchar_t* title,
                           DWORD style, int x, int y, int width, int height, HWND parent,
                           HINSTANCE instance, void* parameter) {
  constexpr int kTries = 20;
  constexpr DWORD kPauseMs = 250;
  for (int attempt = 1;; ++attempt) {
    // A failing call may leave the last error untouched, so a stale code would look like a real
    // failure and end the retries.
    SetLastError(0);
    HWND window = CreateWindowExW(exStyle, windowClass, title, style, x, y, width, height, parent,
                                  nullptr, instance, parameter);
    // With 20 tries and a pause after all but the last, the waiting adds up to 19 x 250 ms, or
    // 4.75 s, during which the calling thread is blocked.
    if (window || GetLastError() != 0 || attempt == kTries) return window;
    Sleep(kPauseMs);
  }
}

bool MessageWindow::Create(const wchar_t* name, std::string& error) {
  if (window_) return true;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = name;
  RegisterClassW(&windowClass);  // fails harmlessly when it exists already
  // Never shown, and it exists without a desktop.
  window_ = CreateWindowPatiently(0, name, name, 0, 0, 0, 0, 0, HWND_MESSAGE, windowClass.hInstance,
                                 nullptr);
  if (!window_)
    error = "cannot create the parent window: " + SystemErrorText(GetLastError());
  return window_ != nullptr;
}

}  // namespace twapp
