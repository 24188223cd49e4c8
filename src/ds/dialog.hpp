// The source's dialog, which the companion shows, as the application's
// own: before an enable that shows it, the companion may take the
// foreground and the application's window is disabled and watched; while
// it is up, activating or clicking that window brings the dialog back to
// the front; when it ends (MSG_DISABLEDS, MSG_CLOSEDSREQ, MSG_CLOSEDSOK,
// a failed enable, the companion's end, the unload) the window is enabled
// and active again. Every change to the application's window is made on
// its own thread, in this process: nothing in the companion touches it, and
// no input queue is shared with the companion. With ShowUI FALSE nothing
// here acts.
#pragma once

#include <cstdint>

#include "twain/twain.hpp"

namespace ds {

// Hooks, each a single call from the place named.
// DS_Entry, before DAT_USERINTERFACE is forwarded (the caller's structure,
// and the session's companion process).
void DialogBeforeUserInterface(TW_UINT16 msg, const TW_USERINTERFACE& ui, void* companionProcess);
// DS_Entry, once DAT_USERINTERFACE has its answer (forwarded or local).
void DialogAfterUserInterface(TW_UINT16 msg, TW_UINT16 rc);
// The relay, for each notification it delivers.
void DialogNotified(TW_UINT16 msg);
// The relay, when the companion's process has ended.
void DialogCompanionEnded();
// The module's detach: the watch's procedure is about to go.
void DialogUnload();

}  // namespace ds
