// What the companion keeps between requests: the backend it drives, the
// application's process it answers into, the trace, and the little state
// that spans triplets (the condition held for DAT_STATUS, the image in
// progress, a transfer ended at the source).
#pragma once

#include "companion/exchanges/application_link.hpp"
#include "companion/exchanges/backend.hpp"
#include "companion/exchanges/file_redirection.hpp"
#include "companion/exchanges/held_condition.hpp"
#include "companion/trace/image_summary.hpp"
#include "companion/trace/trace.hpp"
#include "twain/twain.hpp"

namespace companion {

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
  ApplicationLink* application;
  Trace* trace;
  HeldCondition held{};  // for the application's next DAT_STATUS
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

}  // namespace companion
