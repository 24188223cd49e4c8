// The stand-in of the platform's dialog functions: a few windows, each
// with its thread, process and enabled state, the foreground, the one
// watch, and the calls made, so that a test sees what the data source did
// to the application's window.
#pragma once

#include <string>
#include <vector>

#include "ds/platform.hpp"

namespace native::dialog {

struct Window {
  uint32_t thread;
  uint32_t process;
  bool enabled = true;
  bool shown = true;
  void* root = nullptr;  // NULL: itself
};

// Forgets every window and call; `process` is the data source's from then
// on (its thread is the session stand-in's SetCurrentThread).
void Reset(uint32_t process, uint32_t companionProcess);
void* AddWindow(const Window& window);
Window& WindowOf(void* window);
void* Foreground();
void SetForeground(void* window);
void ClearCalls();
bool Watching();
// Delivers an event to the watch, as the window's thread would.
void Send(platform::WindowEvent event);
// Each call as "Name" or "Name window", in order.
const std::vector<std::string>& Calls();
std::string NameOf(void* window);

}  // namespace native::dialog
