// The TWAIN thread: the companion's main thread. It owns a hidden top-level
// window (the parent a hosted driver gets; message-only without a display),
// a real message loop and the backend. Requests reach it as a private message to that window, so that a
// driver's windows, timers and modal loops are serviced between requests as
// well as during them; a request that arrives while a driver's own modal
// loop runs is served from that loop's dispatch.
#pragma once

#include <windows.h>

#include <cstdint>

#include "companion/server/serve.hpp"

namespace companion {

// One request handed to the TWAIN thread; `done` is set once `response`
// holds the answer of `responseLength` bytes.
struct Handover {
  const uint8_t* request;
  uint32_t length;
  uint8_t* response;
  uint32_t responseLength;
  HANDLE done;
};

// The window, on the calling thread, serving requests with `companion`;
// NULL on failure.
HWND CreateTwainWindow(Companion& companion);
// Queues `handover` for the window's thread; false when it cannot.
bool HandOver(HWND window, Handover& handover);
// The message loop: every message is offered to the backend first, then
// translated and dispatched. Returns when the thread's queue ends.
void RunTwainLoop(HWND window, Backend& backend);

}  // namespace companion
