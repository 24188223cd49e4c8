// The TWAIN thread: the companion's main thread. It owns a hidden top-level
// window (the parent a hosted driver gets; message-only without a display),
// a real message loop and the backend. A request reaches it through an
// event its loop waits on together with its messages, so that a driver's
// windows, timers and modal loops are serviced between requests as well as
// during them. A request not taken within a moment (a driver's own modal
// loop holds the thread) is also posted as a private message to the
// window, and served from that loop's dispatch. After each response the
// loop looks for the next request for up to a millisecond before it blocks
// again, so that a call that follows at once is taken without a wake-up
// through the server (the application's calls come one after another).
// The TWAIN thread writes
// each response to the pipe itself and then lets the request's
// notifications go; the pipe thread learns of it through a condition
// variable, which under Wine wakes a thread without the server.
#pragma once

#include <windows.h>

#include <cstdint>

#include "companion/loop.hpp"
#include "companion/notifications.hpp"

namespace companion {

// One request handed to the TWAIN thread. `finished` is set under the
// hand-over's lock once its response is written to `responses` (or could
// not be, `written` false), `notifications` having ended the request just
// before the write.
struct Handover {
  const uint8_t* request;
  uint32_t length;
  uint8_t* response;
  HANDLE responses;
  Notifications* notifications;
  bool finished, written;
};

// The event requests arrive by; false when it cannot be made. Called once,
// before any request is handed over.
bool PrepareHandover();
// The window, on the calling thread, serving requests with `companion`;
// NULL on failure.
HWND CreateTwainWindow(Companion& companion);
// Gives `handover` to the TWAIN thread; false when it cannot.
bool HandOver(Handover& handover);
// Waits up to `ms` for `handover` to finish; when the TWAIN thread has
// not even taken it by then, posts it to `window` as a message too. The
// pipe thread stays out of the server while a short request is served.
void RemindUnlessTaken(Handover& handover, HWND window, DWORD ms);
// Marks a request the TWAIN thread never had as finished.
void Finish(Handover& handover, bool written);
// A request's one answer: ExpectAnswer as it arrives; TakeAnswer before its
// response is written, true for the first taker only, so that the fault
// filter's answer and the response never both go out.
void ExpectAnswer();
bool TakeAnswer();
// Whether `handover` is finished; with `wait`, once it is.
bool Finished(Handover& handover, bool wait);
// The message loop: a request first, then one message at a time, offered
// to the backend, then translated and dispatched. Returns at WM_QUIT.
void RunTwainLoop(HWND window, Companion& companion);

}  // namespace companion
