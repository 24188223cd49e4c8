// One request in, one response out: the request's body is unpacked into
// native TWAIN structures in this process's memory, the backend's entry is
// called (on the TWAIN thread), and its results are packed into the answer. Blocks the backend
// hands back are freed once packed. Nothing here knows the pointer width
// of the build: the wire formats are fixed, the structures native.
#pragma once

#include <cstdint>

#include "companion/exchanges/backend.hpp"
#include "companion/exchanges/file_redirection.hpp"
#include "companion/server/application_link.hpp"
#include "companion/trace/trace.hpp"
#include "twain/twain.hpp"

namespace companion {

// The images of a session as the trace summarises them.
struct ImageProgress {
  uint32_t number;        // images completed so far
  bool inProgress;
  uint32_t strips;
  uint64_t bytes;
  uint64_t startTicks;    // steady clock, microseconds
  TW_IMAGEINFO info;      // the last DAT_IMAGEINFO answer
  bool haveInfo;
  uint32_t width, height;  // as the transfer showed them
  // An image the current request finished: its summary follows the
  // request's own trace line.
  const char* finishedBy;  // the mechanism, or NULL
  double finishedMillis;
  char fileName[256];      // of a file transfer, for its summary
};

// What stands for the application's window as the parent of a backend's
// dialog: a window of the companion's own, placed over the application's,
// so that a dialog centred on its parent appears where the application is
// (parent_stand_in_win32.cpp). A window of the application's process as
// the parent would tie the two input queues together.
class ParentStandIn {
 public:
  // The window to give as hParent, placed over `applicationWindow` (an
  // HWND of the application's process); NULL when there is none.
  virtual void* PlaceOver(void* applicationWindow) = 0;
  // After an enable that may have shown a dialog: it takes the front.
  virtual void DialogMayShow() = 0;

 protected:
  ~ParentStandIn() = default;
};

struct Companion {
  Backend* backend;
  HostLink* host;
  Trace* trace;
  // A failure's condition code, read from the backend for the trace, held
  // for the application's next DAT_STATUS.
  bool statusHeld = false;
  TW_UINT16 heldCondition = TWCC_SUCCESS;
  ImageProgress image{};
  bool traceStrips = false;  // a line for each memory strip, not only their sum
  bool sourceOpen = false;   // between a successful MSG_OPENDS and MSG_CLOSEDS
  FileRedirection files{};   // a 32-bit companion's System32 on 64-bit Windows
  // A transfer answer the application was told FAILURE of, whose transfer
  // the companion ended at the source: the source's MSG_ENDXFER answer,
  // for the application's own MSG_ENDXFER that follows.
  bool transferEnded = false;
  TW_PENDINGXFERS endedPending{};
  ParentStandIn* parents = nullptr;  // NULL: a backend's dialog gets no parent
};

// Serves one request of `length` bytes; writes the response into `response`
// (kMessageLimit bytes) and returns its length. A malformed request is
// traced and answered with TWRC_FAILURE.
uint32_t ServeRequest(Companion& companion, const uint8_t* request, uint32_t length,
                      uint8_t* response);

// The ProductName the bridge presents for a backend's: a DSM selects
// sources by name, so it must differ from the backend's own.
void BridgeProductName(TW_STR32& name);

}  // namespace companion
