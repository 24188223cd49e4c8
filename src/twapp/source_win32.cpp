/*
 * Drives one source through the DSM. identity_ is handed over at opening for the DSM to complete,
 * and the same record then addresses the source in Call. Notifications reach sink_ through a
 * callback slot or through ProcessEvent, and delivery_ records which path Listen settled on. slot_
 * outlives StopListening, because the registration at the DSM does too.
 */
#include "twapp/source_win32.hpp"

namespace twapp {

TW_UINT16 Source::Open(const TW_IDENTITY& wanted) {
  if (open_) return TWRC_FAILURE;
  identity_ = wanted;
  const TW_UINT16 rc = dsm_.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity_);
  open_ = rc == TWRC_SUCCESS;
  return rc;
}

TW_UINT16 Source::Close() {
  if (!open_) return TWRC_SUCCESS;
  // The DSM forgets the callback with the source; until the close has
  // returned, the source may still notify, so the slot is freed after it.
  const TW_UINT16 rc = dsm_.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &identity_);
  // Runs even when the close was refused: the sink is detached while the slot stays claimed, so a
  // later Listen can redirect it.
  StopListening();
  // A source that refused to close is still open at the DSM.
  open_ = rc != TWRC_SUCCESS;
  if (!open_) {
    ReleaseCallbackSlot(slot_);
    slot_ = -1;
  }
  return rc;
}

void Source::Forget() {
  StopListening();
  ReleaseCallbackSlot(slot_);
  slot_ = -1;
  open_ = false;
}

bool Source::IsTwain2() const {
  return dsm_.IsTwain2() && (identity_.SupportedGroups & DF_DS2) != 0;
}

TW_UINT16 Source::Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return dsm_.Call(&identity_, dg, dat, msg, data);
}

std::string Source::Describe(const std::string& what, TW_UINT16 rc) {
  return dsm_.Describe(what, rc, &identity_);
}

Delivery Source::Listen(Sink& sink, bool callbackWanted) {
  StopListening();
  if (!open_) return Delivery::None;
  sink_ = &sink;
  if (slot_ >= 0) {  // registered earlier in this session
    RedirectCallbackSlot(slot_, &sink);
    return delivery_ = Delivery::Callback;
  }
  // Event is the fallback, set up front so that each early return below and a refused registration
  // leave it in force.
  delivery_ = Delivery::Event;
  if (!callbackWanted || !IsTwain2()) return delivery_;
  TWAIN_CALLBACK proc = nullptr;
  // Claimed before registering, because the claim supplies the procedure the DSM is given.
  slot_ = ClaimCallbackSlot(sink, proc);
  if (slot_ < 0) return delivery_;
  TW_CALLBACK callback{};
  callback.CallBackProc = proc;
  TW_UINT16 rc = Call(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback);
  if (rc != TWRC_SUCCESS) {
    TW_CALLBACK2 callback2{};
    callback2.CallBackProc = proc;
    rc = Call(DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, &callback2);
  }
  if (rc == TWRC_SUCCESS) {
    delivery_ = Delivery::Callback;
  } else {
    ReleaseCallbackSlot(slot_);
    slot_ = -1;
  }
  return delivery_;
}

void Source::StopListening() {
  RedirectCallbackSlot(slot_, nullptr);
  sink_ = nullptr;
  delivery_ = Delivery::None;
}

bool Source::ProcessEvent(MSG& message) {
  if (!open_) return false;
  TW_EVENT event{&message, MSG_NULL};
  if (Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) != TWRC_DSEVENT) return false;
  // MSG_NULL means the source consumed the message without raising a notification; the result is
  // still true.
  if (event.TWMessage != MSG_NULL && sink_) sink_->OnSourceMessage(identity_.Id, event.TWMessage);
  return true;
}

}  // namespace twapp
