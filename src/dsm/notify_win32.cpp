// A source's DAT_NULL messages reach the application either through its
// registered callback, synchronously on the source's thread, or through one
// slot per source that the application's next PROCESSEVENT empties; the
// parent window gets a WM_NULL so that the application's loop wakes.
#include "dsm/state_win32.hpp"

namespace dsm {

TW_UINT16 DeliverNotification(OpenSource& source, TW_IDENTITY* app, TW_UINT16 msg) {
  if (source.callback) {
    source.callback(&source.identity, app, DG_CONTROL, DAT_NULL, msg,
                    reinterpret_cast<TW_MEMREF>(source.refCon));
    return TWRC_SUCCESS;
  }
  // A later message overwrites one not yet read.
  InterlockedExchange(&source.pendingMessage, msg);
  if (State.parent) PostMessageW(State.parent, WM_NULL, 0, 0);
  return TWRC_SUCCESS;
}

bool TakePendingMessage(OpenSource& source, TW_UINT16& msg) {
  const LONG pending = InterlockedExchange(&source.pendingMessage, 0);
  if (pending == 0) return false;
  msg = static_cast<TW_UINT16>(pending);
  return true;
}

}  // namespace dsm
