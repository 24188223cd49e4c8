// The pipe thread: reads one request at a time from the request pipe, hands
// it to the TWAIN thread, writes its response in one piece, then lets the
// notifications the request raised go. It ends the whole process as soon as
// the request pipe ends, even while the TWAIN thread is stuck inside the
// backend: nothing else would ever end it.
#pragma once

#include <windows.h>

#include "companion/server/notifications.hpp"
#include "companion/trace/trace.hpp"

namespace companion {

struct PipeThreadStart {
  HANDLE requests;
  HANDLE responses;
  HWND twainWindow;
  Notifications* notifications;
  Trace* trace;
  // Set by the TWAIN thread between requests; read once the pipe ended
  // between two of them, so that the end line tells a normal end (the
  // source closed, the data source unloaded) from an application gone away.
  const bool* sourceOpen;
};

// Starts the thread; false when it cannot. `start` must outlive it.
bool StartPipeThread(PipeThreadStart& start);

// For the fault filter: answers the request in flight, when its response
// has not been written, with TWRC_FAILURE and `fault` in the header; the
// pipe thread then writes nothing more. False when there was nothing to
// answer. Fixed buffers only.
bool AnswerRequestWithFault(const char* fault);

}  // namespace companion
