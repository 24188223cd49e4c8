// The scanner's dialog as a window, for the owners that can show it: the
// standalone source, in the application's process, and the companion's
// built-in backend. One dialog at a time per process; it lives on the
// thread that showed it. dialog_win32.cpp is the window (dialog.rc);
// dialog_native.cpp, for the native build, can show none.
#pragma once

#include "vscanner/shared.hpp"

namespace vscanner {

// Whether this process can show windows (a desktop to show them on); a
// scanner's owner sets Scanner::dialogs from it.
bool DialogsPossible();

// Shows the dialog the last triplet asked for (TakeDialogRequest), owned
// by `parent`, centred on it, in front with the focus. `modal`: runs the
// dialog's own loop and returns once a button has answered (the TWAIN 1.x
// behaviour; the notification then waits in the scanner's queue); else
// returns at once, and a button later calls shared.raised. When nothing
// can be shown the scanner answers as without a dialog.
void ShowRequestedDialog(SharedScanner& shared, void* parent, bool modal);  // parent: an HWND

// Takes the dialog down without an answer (MSG_DISABLEDS, MSG_CLOSEDS,
// unload). From another thread than the dialog's it only asks.
void CloseScannerDialog();

}  // namespace vscanner
