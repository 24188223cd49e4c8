// How a source's notifications (DAT_NULL: MSG_XFERREADY, MSG_CLOSEDSREQ,
// MSG_CLOSEDSOK, MSG_DEVICEEVENT) reach the application: a sink the
// application gives, and the DSM callbacks that feed it.
//
// The DSM calls a registered callback with the source's and the
// application's identities and no context pointer of ours (a TW_CALLBACK's
// 32-bit RefCon cannot hold one, and not every DSM hands RefCon back). So
// the process has a small fixed table of callback slots, each with a
// callback function of its own: registering takes a free slot and gives
// the DSM that slot's function, which therefore knows its sink without
// looking at any Id. That works for any number of DSMs and sessions in one
// process, up to kCallbackSlots sources listening at once. The table is
// the only process-wide state, plain data, zero at load.
#pragma once

#include "twain/twain.hpp"

namespace twapp {

class Sink {
 public:
  // A message from the source whose identity Id the DSM gave (0 when it
  // gave none). Runs on whatever thread the source raised it on (its
  // worker, a bridge's relay thread, inside a call of ours) or inside
  // Source::ProcessEvent; so it only records the message and wakes its
  // owner (a posted message, not a sent one): it never calls the DSM,
  // blocks, or stops listening.
  virtual void OnSourceMessage(TW_UINT32 sourceId, TW_UINT16 msg) = 0;

 protected:
  ~Sink() = default;
};

constexpr int kCallbackSlots = 8;

// Takes a free slot for `sink`; `proc` receives the function to register
// with the DSM. -1 when every slot is taken.
int ClaimCallbackSlot(Sink& sink, TWAIN_CALLBACK& proc);

// Points the slot at another sink, or at none (what arrives is then
// dropped and the DSM told TWRC_FAILURE). Returns once no call into the
// previous sink is running, so that it may then be destroyed. A DSM keeps
// a registered callback until the source closes, so the slot stays with
// that source until then.
void RedirectCallbackSlot(int slot, Sink* sink);

// Redirects the slot to no sink and frees it for another claim.
void ReleaseCallbackSlot(int slot);

}  // namespace twapp
