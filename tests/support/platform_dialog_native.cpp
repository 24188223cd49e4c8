/*
 * Keeps a small desktop in one static World and answers the platform's window calls from it. A
 * test resets it, adds windows and picks the foreground; the calls under test then read and change
 * that state, and those that act on it also log a line for the test to compare. Nothing here
 * locks, so the World is for one thread at a time.
 */
#include "platform_dialog_native.hpp"

#include <map>
#include <memory>

namespace native::dialog {

namespace {

struct World {
  std::map<void*, Window> windows;
  // Allocated one by one so that an address, which serves as the handle, stays put when the vector
  // grows.
  std::vector<std::unique_ptr<int>> names;  // each window's address
  std::vector<std::string> calls;
  uint32_t process = 0, companion = 0;
  void* foreground = nullptr;
  platform::WindowWatch watch = nullptr;
  void* watched = nullptr;
  int watchToken = 0;
};
World& W() {
  static World world;
  return world;
}
void Record(const char* name, void* window = nullptr) {
  W().calls.push_back(window ? std::string(name) + " " + NameOf(window) : name);
}

}  // namespace

void Reset(uint32_t process, uint32_t companionProcess) {
  // Frees the integers behind the old handles, so none may be kept across a reset.
  W() = World{};
  W().process = process;
  W().companion = companionProcess;
}
void* AddWindow(const Window& window) {
  // The value is the window's number: the first one added holds 1 and is logged as "w1".
  W().names.push_back(std::make_unique<int>(int(W().names.size()) + 1));
  void* handle = W().names.back().get();
  W().windows[handle] = window;
  return handle;
}
Window& WindowOf(void* window) { return W().windows.at(window); }
void* Foreground() { return W().foreground; }
void SetForeground(void* window) { W().foreground = window; }
void ClearCalls() { W().calls.clear(); }
bool Watching() { return W().watch != nullptr; }
void Send(platform::WindowEvent event) {
  if (W().watch) W().watch(event);
}
const std::vector<std::string>& Calls() { return W().calls; }
std::string NameOf(void* window) {
  const auto found = W().windows.find(window);
  // The lookup comes first, so an unknown pointer gives "?" and is never dereferenced.
  return found == W().windows.end() ? "?" : "w" + std::to_string(*static_cast<int*>(window));
}

}  // namespace native::dialog

namespace platform {

using native::dialog::W;

// Any handle but NULL stands for the companion's process.
uint32_t ProcessIdOf(Handle process) { return process ? W().companion : 0; }
uint32_t CurrentProcessId() { return W().process; }
bool ForegroundAllow(uint32_t processId) {
  native::dialog::Record(("ForegroundAllow " + std::to_string(processId)).c_str());
  return true;
}
void* WindowRoot(void* window) {
  const auto found = W().windows.find(window);
  if (found == W().windows.end()) return nullptr;
  return found->second.root ? found->second.root : window;
}
uint32_t WindowThread(void* window, uint32_t* processId) {
  const auto found = W().windows.find(window);
  if (processId) *processId = found == W().windows.end() ? 0 : found->second.process;
  return found == W().windows.end() ? 0 : found->second.thread;
}
bool WindowEnabled(void* window) { return W().windows.at(window).enabled; }
void WindowEnable(void* window, bool enable) {
  native::dialog::Record(enable ? "Enable" : "Disable", window);
  W().windows.at(window).enabled = enable;
}
void* ForegroundWindow() { return W().foreground; }
bool WindowToFront(void* window) {
  native::dialog::Record("ToFront", window);
  W().foreground = window;
  return true;
}
void* ProcessShownWindow(uint32_t processId) {
  // The map is ordered by address, so among several matches the one returned need not be the first
  // added.
  for (auto& [handle, window] : W().windows)
    if (window.process == processId && window.shown && window.enabled && !window.root) return handle;
  return nullptr;
}
void* WindowWatchStart(uint32_t threadId, void* window, WindowWatch watch) {
  native::dialog::Record(("Watch " + std::to_string(threadId)).c_str(), window);
  // One watch at a time: a second start is logged but refused until the first is stopped.
  if (W().watch) return nullptr;
  W().watch = watch;
  W().watched = window;
  return &W().watchToken;
}
bool WindowWatchStop(void* watch) {
  native::dialog::Record("Unwatch");
  if (watch != &W().watchToken || !W().watch) return false;
  W().watch = nullptr;
  W().watched = nullptr;
  return true;
}
bool WindowWake(void* window) {
  native::dialog::Record("Wake", window);
  return true;
}

}  // namespace platform
