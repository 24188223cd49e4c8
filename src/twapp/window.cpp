#include "twapp/window.hpp"

namespace twapp {

bool MessageWindow::Create(const wchar_t* name, std::string& error) {
  if (window_) return true;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = name;
  RegisterClassW(&windowClass);  // fails harmlessly when it exists already
  // Never shown, and it exists without a desktop.
  window_ = CreateWindowExW(0, name, name, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            windowClass.hInstance, nullptr);
  if (!window_)
    error = "cannot create the parent window (Windows error " + std::to_string(GetLastError()) + ")";
  return window_ != nullptr;
}

}  // namespace twapp
