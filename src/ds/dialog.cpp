#include "ds/dialog.hpp"

#include <atomic>

#include "ds/platform.hpp"

namespace ds {

namespace {

// Zero at load. Written on the application window's thread; the relay
// reads only `window` (to wake that thread). It stands apart from the
// module state (module_state.hpp) because the window's watch, which
// reaches it from a hook, carries no context; nothing outside this file
// touches it.
struct DialogWindows {
  void* window;      // the application's top-level window while the dialog may be up
  uint32_t thread;   // its thread
  uint32_t companion;  // the companion's process
  void* watch;
  bool disabled;     // by us: enabled again at the end
};
DialogWindows Dialog;

std::atomic_ref<void*> WindowWord() { return std::atomic_ref<void*>(Dialog.window); }

// Back to the application's window: enabled, unwatched, and active unless
// another program has taken the foreground meanwhile.
void Release() {
  void* const window = WindowWord().exchange(nullptr);
  if (Dialog.watch) platform::WindowWatchStop(Dialog.watch);
  if (window && Dialog.disabled) platform::WindowEnable(window, true);
  if (window) {
    void* const front = platform::ForegroundWindow();
    uint32_t owner = 0;
    if (front) platform::WindowThread(front, &owner);
    if (!front || front == window || owner == Dialog.companion) platform::WindowToFront(window);
  }
  Dialog = {};
}

void BringDialogForward() {
  if (void* dialog = platform::ProcessShownWindow(Dialog.companion)) platform::WindowToFront(dialog);
}

void Watch(platform::WindowEvent event) {
  if (event == platform::WindowEvent::Woken) Release();
  else BringDialogForward();
}

// On the window's thread the end is handled at once; from another thread
// (the relay's) that thread is asked, so nothing here waits on it.
void EndFromAnyThread() {
  void* const window = WindowWord().load();
  if (!window) return;
  if (platform::CurrentThreadId() == Dialog.thread) Release();
  else platform::WindowWake(window);
}

}  // namespace

void DialogBeforeUserInterface(TW_UINT16 msg, const TW_USERINTERFACE& ui, void* companionProcess) {
  const bool shows = msg == MSG_ENABLEDSUIONLY || (msg == MSG_ENABLEDS && ui.ShowUI);
  if (!shows) return;
  if (WindowWord().load()) Release();  // an enable that ended without a word
  const uint32_t companion = platform::ProcessIdOf(companionProcess);
  if (!companion) return;
  // The application holds the foreground; the companion's dialog may take
  // it only by its leave.
  platform::ForegroundAllow(companion);
  void* const window = platform::WindowRoot(ui.hParent);
  uint32_t owner = 0;
  const uint32_t thread = window ? platform::WindowThread(window, &owner) : 0;
  // A window of another process, or of another thread than this call's,
  // is left as it is: its thread may be the one waiting here.
  if (!thread || owner != platform::CurrentProcessId() || thread != platform::CurrentThreadId())
    return;
  Dialog.thread = thread;
  Dialog.companion = companion;
  Dialog.disabled = platform::WindowEnabled(window);
  if (Dialog.disabled) platform::WindowEnable(window, false);
  Dialog.watch = platform::WindowWatchStart(thread, window, Watch);
  WindowWord().store(window);
}

void DialogAfterUserInterface(TW_UINT16 msg, TW_UINT16 rc) {
  const bool enable = msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY;
  if ((enable && rc == TWRC_FAILURE) || msg == MSG_DISABLEDS) EndFromAnyThread();
}

void DialogNotified(TW_UINT16 msg) {
  if (msg == MSG_CLOSEDSREQ || msg == MSG_CLOSEDSOK) EndFromAnyThread();
}

void DialogCompanionEnded() { EndFromAnyThread(); }

void DialogUnload() {
  if (!WindowWord().load()) return;
  if (platform::CurrentThreadId() == Dialog.thread) return Release();
  // Another thread unloads us: the window's own thread must not be sent
  // anything now, but the watch must not outlive its procedure.
  if (Dialog.watch) platform::WindowWatchStop(Dialog.watch);
  Dialog.watch = nullptr;
}

}  // namespace ds
