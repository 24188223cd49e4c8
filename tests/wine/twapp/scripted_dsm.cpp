// A DSM for the core's tests, loaded by path: a TWAIN 1.x DSM (no DF_DSM2,
// no DAT_ENTRYPOINT, no callbacks) or a TWAIN 2 DSM that refuses some of
// DAT_CALLBACK and DAT_CALLBACK2, as ScriptedDsm_Set says. It opens one
// source, "Scripted", a TWAIN 2 source that does nothing (and refuses
// MSG_CLOSEDS after ScriptedDsm_RefuseClose), records every triplet it is
// given, and calls the registered callback on request.
#include <windows.h>

#include <cstring>

#include "twain/twain.hpp"

namespace {

struct Received {
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
};

constexpr int kMaxReceived = 64;
constexpr TW_UINT32 kSourceId = 7;

int Twain2;  // 0: a TWAIN 1.x DSM
int RefusesCallback, RefusesCallback2, RefusesClose;
Received Log[kMaxReceived];
int LogCount;
TWAIN_CALLBACK Registered;
TW_IDENTITY App;

TW_IDENTITY Source() {
  TW_IDENTITY id{};
  id.Id = kSourceId;
  id.ProtocolMajor = 2;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
  std::strcpy(id.ProductName, "Scripted");
  return id;
}

TW_UINT16 Control(TW_IDENTITY* origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  switch (dat) {
    case DAT_PARENT:
      if (msg == MSG_OPENDSM) {
        origin->Id = 1;
        if (Twain2) origin->SupportedGroups |= DF_DSM2;
        App = *origin;
      }
      return TWRC_SUCCESS;
    case DAT_IDENTITY:
      if (msg == MSG_OPENDS || msg == MSG_GETFIRST || msg == MSG_GETDEFAULT) {
        *static_cast<TW_IDENTITY*>(data) = Source();
        return TWRC_SUCCESS;
      }
      if (msg == MSG_CLOSEDS) return RefusesClose ? TWRC_FAILURE : TWRC_SUCCESS;
      return TWRC_ENDOFLIST;
    case DAT_CALLBACK:
      if (!Twain2 || RefusesCallback) return TWRC_FAILURE;
      Registered = static_cast<TW_CALLBACK*>(data)->CallBackProc;
      return TWRC_SUCCESS;
    case DAT_CALLBACK2:
      if (!Twain2 || RefusesCallback2) return TWRC_FAILURE;
      Registered = static_cast<TW_CALLBACK2*>(data)->CallBackProc;
      return TWRC_SUCCESS;
    case DAT_STATUS:
      *static_cast<TW_STATUS*>(data) = {TWCC_BADPROTOCOL, 0};
      return TWRC_SUCCESS;
    default:
      return TWRC_FAILURE;
  }
}

}  // namespace

extern "C" TW_UINT16 TW_CALLINGSTYLE DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY*, TW_UINT32 dg,
                                              TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (LogCount < kMaxReceived) Log[LogCount++] = {dg, dat, msg};
  return dg == DG_CONTROL && origin ? Control(origin, dat, msg, data) : TWRC_FAILURE;
}

extern "C" void ScriptedDsm_Set(int twain2, int refusesCallback, int refusesCallback2) {
  Twain2 = twain2;
  RefusesCallback = refusesCallback;
  RefusesCallback2 = refusesCallback2;
  RefusesClose = 0;
  LogCount = 0;
  Registered = nullptr;
}

extern "C" void ScriptedDsm_RefuseClose(int refuses) { RefusesClose = refuses; }

// The triplets received since the last ScriptedDsm_Set, oldest first.
extern "C" int ScriptedDsm_Log(Received* out, int max) {
  const int n = LogCount < max ? LogCount : max;
  std::memcpy(out, Log, n * sizeof(Received));
  return n;
}

// Calls the registered callback as a DSM does for a source's DAT_NULL.
extern "C" TW_UINT16 ScriptedDsm_Raise(TW_UINT16 msg) {
  if (!Registered) return TWRC_FAILURE;
  TW_IDENTITY source = Source();
  return Registered(&source, &App, DG_CONTROL, DAT_NULL, msg, nullptr);
}
