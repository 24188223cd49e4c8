// DSM_Entry: the triplets meant for the DSM itself (pDest NULL), a source's
// notifications (DAT_NULL from an open source), the few triplets the DSM
// keeps between the application and a source, and everything else passed
// on to the open source.
#include <cstring>

#include "dsm/state_win32.hpp"
#include "twain/notifications.hpp"

namespace dsm {

Session State;

namespace {

TW_UINT16 Fail(TW_UINT16 condition) {
  State.condition = condition;
  return TWRC_FAILURE;
}

// ---- Memory functions handed out with DAT_ENTRYPOINT -------------------------

TW_HANDLE TW_CALLINGSTYLE MemAllocate(TW_UINT32 size) { return GlobalAlloc(GPTR, size); }
void TW_CALLINGSTYLE MemFree(TW_HANDLE handle) { GlobalFree(handle); }
TW_MEMREF TW_CALLINGSTYLE MemLock(TW_HANDLE handle) { return GlobalLock(handle); }
void TW_CALLINGSTYLE MemUnlock(TW_HANDLE handle) { GlobalUnlock(handle); }

}  // namespace
}  // namespace dsm

extern "C" TW_UINT16 TW_CALLINGSTYLE DSM_Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest,
                                               TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                               TW_MEMREF pData);

namespace dsm {
namespace {

TW_ENTRYPOINT EntryPoints() {
  TW_ENTRYPOINT points{};
  points.Size = sizeof points;
  points.DSM_Entry = DSM_Entry;
  points.DSM_MemAllocate = MemAllocate;
  points.DSM_MemFree = MemFree;
  points.DSM_MemLock = MemLock;
  points.DSM_MemUnlock = MemUnlock;
  return points;
}

OpenSource* OpenSourceById(TW_UINT32 id) {
  for (OpenSource& source : State.openSources)
    if (source.used && source.identity.Id == id) return &source;
  return nullptr;
}

void Unload(OpenSource& source) {
  FreeLibrary(source.module);
  source = {};
}

// ---- DSM triplets ------------------------------------------------------------

TW_UINT16 OpenDsm(TW_IDENTITY* app, void* pData) {
  if (State.open) return Fail(TWCC_SEQERROR);
  app->Id = kAppId;
  app->SupportedGroups |= DF_DSM2;
  State.app = *app;
  State.parent = pData ? *static_cast<HWND*>(pData) : nullptr;
  State.condition = TWCC_SUCCESS;
  FindSources(State);
  State.open = true;
  return TWRC_SUCCESS;
}

// A source still open is closed the way a well-behaved application would
// have done it; the data of each triplet is zero.
TW_UINT16 CloseDsm(TW_IDENTITY*, void*) {
  for (OpenSource& source : State.openSources) {
    if (!source.used) continue;
    TW_PENDINGXFERS pending{};
    source.entry(&State.app, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    pending = {};
    source.entry(&State.app, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    TW_USERINTERFACE ui{};
    source.entry(&State.app, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    TW_IDENTITY identity = source.identity;
    source.entry(&State.app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &identity);
    Unload(source);
  }
  State = {};
  return TWRC_SUCCESS;
}

TW_UINT16 GetFirst(TW_IDENTITY*, void* pData) {
  if (State.sourceCount == 0) return Fail(TWCC_NODS);
  State.nextSource = 1;
  *static_cast<TW_IDENTITY*>(pData) = State.sources[0].identity;
  return TWRC_SUCCESS;
}

TW_UINT16 GetNext(TW_IDENTITY*, void* pData) {
  if (State.nextSource == 0 || State.nextSource >= State.sourceCount) return TWRC_ENDOFLIST;
  *static_cast<TW_IDENTITY*>(pData) = State.sources[State.nextSource++].identity;
  return TWRC_SUCCESS;
}

TW_UINT16 GetDefault(TW_IDENTITY*, void* pData) {
  if (State.sourceCount == 0) return Fail(TWCC_NODS);
  *static_cast<TW_IDENTITY*>(pData) = State.sources[0].identity;
  return TWRC_SUCCESS;
}

TW_UINT16 OpenDs(TW_IDENTITY* app, void* pData) {
  auto* wanted = static_cast<TW_IDENTITY*>(pData);
  const FoundSource* found = FindSourceForOpen(State, *wanted);
  if (!found) return Fail(TWCC_NODS);
  if (OpenSourceById(found->identity.Id)) return Fail(TWCC_SEQERROR);
  OpenSource* slot = nullptr;
  for (OpenSource& source : State.openSources)
    if (!source.used && !slot) slot = &source;
  if (!slot) return Fail(TWCC_MAXCONNECTIONS);

  OpenSource opening{};
  opening.module = LoadLibraryExW(found->path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!opening.module) {
    ReportLoadFailure(found->path, GetLastError());
    return Fail(TWCC_OPERATIONERROR);
  }
  opening.entry = FindDsEntry(opening.module);
  if (!opening.entry) {
    FreeLibrary(opening.module);
    return Fail(TWCC_OPERATIONERROR);
  }
  if (found->identity.SupportedGroups & DF_DS2) {
    TW_ENTRYPOINT points = EntryPoints();
    if (opening.entry(app, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &points) != TWRC_SUCCESS) {
      FreeLibrary(opening.module);
      return Fail(TWCC_OPERATIONERROR);
    }
  }
  TW_IDENTITY identity = found->identity;
  const TW_UINT16 rc = opening.entry(app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity);
  if (rc != TWRC_SUCCESS) {
    // The source's reason outlives the source: DAT_STATUS to the DSM tells it.
    TW_STATUS status{};
    opening.entry(app, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    FreeLibrary(opening.module);
    State.condition = status.ConditionCode ? status.ConditionCode : TWCC_OPERATIONERROR;
    return rc;
  }
  identity.Id = found->identity.Id;
  opening.identity = identity;
  *wanted = identity;
  *slot = opening;
  slot->used = true;
  return TWRC_SUCCESS;
}

TW_UINT16 CloseDs(TW_IDENTITY* app, void* pData) {
  auto* identity = static_cast<TW_IDENTITY*>(pData);
  OpenSource* source = OpenSourceById(identity->Id);
  if (!source) return Fail(TWCC_NODS);
  const TW_UINT16 rc = source->entry(app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, identity);
  if (rc == TWRC_SUCCESS) Unload(*source);
  return rc;
}

TW_UINT16 GetStatus(TW_IDENTITY*, void* pData) {
  *static_cast<TW_STATUS*>(pData) = TW_STATUS{State.condition, 0};
  State.condition = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

TW_UINT16 GetEntryPoint(TW_IDENTITY*, void* pData) {
  auto* points = static_cast<TW_ENTRYPOINT*>(pData);
  if (points->Size != sizeof(TW_ENTRYPOINT)) return Fail(TWCC_BADVALUE);
  *points = EntryPoints();
  return TWRC_SUCCESS;
}

struct DsmRoute {
  TW_UINT16 dat;
  TW_UINT16 msg;
  bool needsOpen;  // valid only between MSG_OPENDSM and MSG_CLOSEDSM
  bool needsData;
  TW_UINT16 (*handle)(TW_IDENTITY* app, void* pData);
};

constexpr DsmRoute kDsmRoutes[] = {
    {DAT_PARENT, MSG_OPENDSM, false, false, OpenDsm},
    {DAT_PARENT, MSG_CLOSEDSM, true, false, CloseDsm},
    {DAT_IDENTITY, MSG_GETFIRST, true, true, GetFirst},
    {DAT_IDENTITY, MSG_GETNEXT, true, true, GetNext},
    {DAT_IDENTITY, MSG_GETDEFAULT, true, true, GetDefault},
    {DAT_IDENTITY, MSG_OPENDS, true, true, OpenDs},
    {DAT_IDENTITY, MSG_CLOSEDS, true, true, CloseDs},
    {DAT_STATUS, MSG_GET, false, true, GetStatus},
    {DAT_ENTRYPOINT, MSG_GET, true, true, GetEntryPoint},
};

TW_UINT16 ToDsm(TW_IDENTITY* pOrigin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* pData) {
  if (dg != DG_CONTROL) return Fail(TWCC_BADPROTOCOL);
  for (const DsmRoute& route : kDsmRoutes) {
    if (route.dat != dat || route.msg != msg) continue;
    if (route.needsOpen && !State.open) return Fail(TWCC_SEQERROR);
    if (route.needsData && !pData) return Fail(TWCC_BADVALUE);
    if (route.needsOpen && pOrigin->Id != State.app.Id) return Fail(TWCC_BADVALUE);
    return route.handle(pOrigin, pData);
  }
  return Fail(TWCC_BADPROTOCOL);
}

// ---- Between the application and a source ---------------------------------------

TW_UINT16 FromSource(OpenSource& source, TW_IDENTITY* pDest, TW_UINT16 msg) {
  if (pDest->Id != State.app.Id) return Fail(TWCC_BADDEST);
  if (!twain::IsNotification(msg)) return Fail(TWCC_BADPROTOCOL);
  return DeliverNotification(source, pDest, msg);
}

TW_UINT16 RegisterCallback(OpenSource& source, TW_UINT16 dat, void* pData) {
  if (dat == DAT_CALLBACK) {
    const auto* callback = static_cast<const TW_CALLBACK*>(pData);
    source.refCon = callback->RefCon;
    source.callback = callback->CallBackProc;
  } else {
    const auto* callback = static_cast<const TW_CALLBACK2*>(pData);
    source.refCon = callback->RefCon;
    source.callback = callback->CallBackProc;
  }
  return TWRC_SUCCESS;
}

TW_UINT16 ToSource(OpenSource& source, TW_IDENTITY* pOrigin, TW_UINT32 dg, TW_UINT16 dat,
                   TW_UINT16 msg, void* pData) {
  const bool callbackTriplet = dg == DG_CONTROL && (dat == DAT_CALLBACK || dat == DAT_CALLBACK2);
  if (callbackTriplet) {
    if (msg != MSG_REGISTER_CALLBACK) return Fail(TWCC_BADPROTOCOL);
    if (!pData) return Fail(TWCC_BADVALUE);
    return RegisterCallback(source, dat, pData);
  }
  if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT && pData) {
    TW_UINT16 pending;
    if (TakePendingMessage(source, pending)) {
      static_cast<TW_EVENT*>(pData)->TWMessage = pending;
      return TWRC_DSEVENT;
    }
  }
  return source.entry(pOrigin, dg, dat, msg, pData);
}

}  // namespace
}  // namespace dsm

extern "C" TW_UINT16 TW_CALLINGSTYLE DSM_Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest,
                                               TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                               TW_MEMREF pData) {
  using namespace dsm;
  if (!pOrigin) return Fail(TWCC_BADVALUE);
  if (!pDest) return ToDsm(pOrigin, DG, DAT, MSG, pData);
  if (!State.open) return Fail(TWCC_SEQERROR);
  if (DG == DG_CONTROL && DAT == DAT_NULL) {
    OpenSource* source = OpenSourceById(pOrigin->Id);
    if (!source) return Fail(TWCC_BADVALUE);
    return FromSource(*source, pDest, MSG);
  }
  if (pOrigin->Id != State.app.Id) return Fail(TWCC_BADVALUE);
  OpenSource* source = OpenSourceById(pDest->Id);
  if (!source) return Fail(TWCC_BADDEST);
  return ToSource(*source, pOrigin, DG, DAT, MSG, pData);
}
