// What the companion drives: a TWAIN source behind one interface. The
// virtual scanner is linked in and is the default; a driver hosted through
// the DSM of the companion's bitness is the other kind.
//
// Every call but NotifySink::Notify is made on the TWAIN thread, the one
// that owns the companion's window and message loop, one at a time.
#pragma once

#include <memory>

#include "twain/twain.hpp"

namespace companion {

// Where a backend's notifications (MSG_XFERREADY, MSG_CLOSEDSREQ,
// MSG_CLOSEDSOK, MSG_DEVICEEVENT) go: to the relay thread at once, or
// just before the response of the request in flight. Callable from any
// thread at any time: a driver's worker thread, a timer, a modal loop.
class NotifySink {
 public:
  virtual void Notify(TW_UINT16 message) = 0;

 protected:
  ~NotifySink() = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // For the trace.
  virtual const char* Name() const = 0;

  // Whether every block the backend hands back came from the companion's
  // entry point functions and is never locked any other way, so that large
  // blocks may be sections (see entry_point.hpp).
  virtual bool SectionBlocks() const = 0;

  // DAT_IDENTITY / MSG_GET: the source's identity, for a DSM enumerating
  // sources. Opens and loads nothing.
  virtual TW_UINT16 Identify(TW_IDENTITY& source) = 0;

  // MSG_OPENDS for the application `app`: fills `source` (its Id is the
  // one the application's DSM gave) with the identity of the source opened.
  virtual TW_UINT16 Open(const TW_IDENTITY& app, TW_IDENTITY& source) = 0;
  // MSG_CLOSEDS: the source's own answer. A source that refuses stays
  // open and may be asked again, as in process.
  virtual TW_UINT16 Close() = 0;

  // Every other triplet, on native structures of this process. `origin` is
  // the application's identity, or NULL when the request carried none.
  // DAT_ENTRYPOINT never arrives: the loop answers the application's DSM
  // itself, and a backend that needs the companion's own entry point
  // (CompanionEntryPoint: its DSM_Entry takes DAT_NULL notifications to the
  // sink, its memory functions are the block allocator the loop frees
  // blocks with) gives it to its source at Open.
  virtual TW_UINT16 Call(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                         TW_MEMREF data) = 0;

  // Offered every message the TWAIN thread's loop takes (a Windows MSG*)
  // before it is translated and dispatched; true when the backend consumed
  // it (a hosted driver's DAT_EVENT / MSG_PROCESSEVENT in states 5 to 7).
  virtual bool OfferMessage(void* windowsMessage) = 0;
};

// Routes one triplet the loop carries to the backend call that takes it:
// DAT_IDENTITY's MSG_GET, MSG_OPENDS and MSG_CLOSEDS to their own, every
// other triplet to Call.
TW_UINT16 Forward(Backend& backend, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                  TW_MEMREF data);

// The ProductName the bridge presents for a backend's: a DSM selects
// sources by name, so it must differ from the backend's own.
void BridgeProductName(TW_STR32& name);

// The built-in virtual scanner. It notifies through the DSM_Entry of the
// entry point it is given, which hands the notification to the sink the
// companion installed there (UseNotifySink, entry_point.hpp).
std::unique_ptr<Backend> MakeVirtualScannerBackend();

}  // namespace companion
