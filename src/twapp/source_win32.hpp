// One source opened through a Dsm: MSG_OPENDS and MSG_CLOSEDS, calls to
// it with their status in words, and the path its notifications take to
// the application's sink: a DSM callback, or DAT_EVENT on the messages the
// application's own loop offers to ProcessEvent.
#pragma once

#include <windows.h>

#include <string>

#include "twain/twain.hpp"
#include "twapp/dsm_win32.hpp"
#include "twapp/notify.hpp"

namespace twapp {

enum class Delivery {
  None,      // not listening
  Callback,  // the DSM calls our callback, on any thread
  Event,     // the notification comes back from DAT_EVENT in ProcessEvent
};

class Source {
 public:
  explicit Source(Dsm& dsm) : dsm_(dsm) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() { Close(); }

  // MSG_OPENDS for `wanted`: an identity from the list, or one with only a
  // ProductName, or all zero for the DSM's default source. The DSM's
  // condition tells why it failed (Dsm::Describe with NULL).
  TW_UINT16 Open(const TW_IDENTITY& wanted);
  // MSG_CLOSEDS, then stops the notifications; its return code. A source
  // that refuses stays open (the DSM keeps it, and its callback, whose
  // slot therefore stays taken) and may be closed again.
  TW_UINT16 Close();
  // For a source the DSM closed itself (its MSG_CLOSEDSM closes and unloads
  // every source still open, one that refused MSG_CLOSEDS too): counts it
  // closed and frees its callback slot, without a call.
  void Forget();

  bool IsOpen() const { return open_; }
  TW_IDENTITY& Identity() { return identity_; }
  Dsm& Link() { return dsm_; }
  // The source says DF_DS2 and the DSM DF_DSM2: a callback may be asked.
  bool IsTwain2() const;

  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  // "what failed: TWRC_FAILURE, TWCC_PAPERJAM", the source's condition.
  std::string Describe(const std::string& what, TW_UINT16 rc);

  // Where the source's notifications go from now on. With `callbackWanted`
  // and both sides TWAIN 2, a callback is registered (DAT_CALLBACK, or
  // DAT_CALLBACK2 when the DSM refuses that); otherwise, or when that
  // fails, the application's loop must offer its messages to
  // ProcessEvent. A DSM keeps a callback until the source closes and has
  // no way to withdraw it, so once one is registered every later Listen
  // of this session takes the callback path, wanted or not. The sink must
  // outlive the listening, which Close or StopListening ends.
  Delivery Listen(Sink& sink, bool callbackWanted);
  // From here on nothing reaches the sink; what the source raises
  // meanwhile is dropped.
  void StopListening();
  Delivery Path() const { return delivery_; }

  // DAT_EVENT / MSG_PROCESSEVENT with one message of the application's
  // loop (states 5 to 7). True when the message was the source's: the
  // loop must then neither translate nor dispatch it. A notification it
  // carried goes to the sink.
  bool ProcessEvent(MSG& message);

 private:
  Dsm& dsm_;
  TW_IDENTITY identity_{};
  bool open_ = false;
  Delivery delivery_ = Delivery::None;
  Sink* sink_ = nullptr;
  int slot_ = -1;
};

}  // namespace twapp
