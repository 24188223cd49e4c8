// A hidden message-only window, for an application that has no window of
// its own to give the DSM as DAT_PARENT.
#pragma once

#include <windows.h>

#include <string>

namespace twapp {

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
