// A hidden message-only window, for an application that has no window of
// its own to give the DSM as DAT_PARENT.
#pragma once

#include <windows.h>

#include <string>

namespace twapp {

// CreateWindowExW, tried again for a few seconds while it fails without an
// error code. Under Wine a process's first window waits for the desktop
// process, and on a loaded machine that wait can run out: the window then
// fails with error 0, and a later try finds the desktop up. Any other
// failure is returned at once.
HWND CreateWindowPatiently(DWORD exStyle, const wchar_t* windowClass, const wchar_t* title,
                           DWORD style, int x, int y, int width, int height, HWND parent,
                           HINSTANCE instance, void* parameter);

class MessageWindow {
 public:
  MessageWindow() = default;
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  ~MessageWindow() { if (window_) DestroyWindow(window_); }

  // A window of the class `name` (registered here if it is not yet),
  // owned by the calling thread: that thread must pump its messages.
  bool Create(const wchar_t* name, std::string& error);
  HWND Handle() const { return window_; }

 private:
  HWND window_ = nullptr;
};

}  // namespace twapp
