// twscan and the source's own dialog: the small window of twscan's that
// stands as the dialog's parent while it is up, the settings-only session
// (--ui-only), and the source's settings kept in a file (--load-settings,
// --save-settings: the bytes of DAT_CUSTOMDSDATA as the source gave them).
#pragma once

#include <windows.h>

#include <string>

#include "twapp/source_win32.hpp"
#include "twapp/wait_win32.hpp"
#include "twscan/options.hpp"
#include "twscan/report.hpp"

namespace twscan {

// A visible top-level window in the middle of the screen, saying which
// source's dialog it waits for: drivers centre their dialogs on it and
// disable it while they are up. Where no window can be shown (no display)
// the session's hidden window stands in (Or).
class DialogParent {
 public:
  DialogParent() = default;
  DialogParent(const DialogParent&) = delete;
  DialogParent& operator=(const DialogParent&) = delete;
  ~DialogParent() { if (window_) DestroyWindow(window_); }

  void Create(const char* sourceName);
  HWND Or(HWND hidden) const { return window_ ? window_ : hidden; }

 private:
  HWND window_ = nullptr;
};

// DAT_CUSTOMDSDATA / MSG_SET with the file's bytes (state 4).
bool LoadSettings(twapp::Source& source, const std::string& file, std::string& error);
// DAT_CUSTOMDSDATA / MSG_GET into the file, written whole or not at all.
bool SaveSettings(twapp::Source& source, const std::string& file, std::string& error);

// --ui-only: MSG_ENABLEDSUIONLY with twscan's window as the parent, until
// the dialog's OK (MSG_CLOSEDSOK: Done, the settings saved when asked) or
// its Cancel (MSG_CLOSEDSREQ: Cancelled); then MSG_DISABLEDS.
Outcome ShowSettingsOnly(twapp::Source& source, twapp::Waiter& waiter, const Options& options,
                         std::string& error);

}  // namespace twscan
