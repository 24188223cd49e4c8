// The pipe thread: reads one request at a time from the request pipe, hands
// it to the TWAIN thread, writes its response in one piece, then lets the
// notifications the request raised go. It ends the whole process as soon as
// the request pipe ends, even while the TWAIN thread is stuck inside the
// backend: nothing else would ever end it.
#pragma once

#include <windows.h>

#include "companion/notifications.hpp"
#include "companion/trace.hpp"

namespace companion {

struct PipeThreadStart {
  HANDLE requests;
  HANDLE responses;
  HWND twainWindow;
  Notifications* notifications;
  Trace* trace;
};

// Starts the thread; false when it cannot. `start` must outlive it.
bool StartPipeThread(PipeThreadStart& start);

}  // namespace companion
