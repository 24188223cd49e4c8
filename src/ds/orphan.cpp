#include "ds/orphan.hpp"

#include <atomic>
#include <cstring>

#include "ds/entry.hpp"
#include "ds/session.hpp"

namespace ds {

SourceStateFlags SourceState;

namespace {

std::atomic_ref<uint32_t> Flag(uint32_t& word) { return std::atomic_ref<uint32_t>(word); }

constexpr TW_UINT32 Key(TW_UINT32 dg, TW_UINT16 dat) { return dg << 16 | dat; }

// The application cannot learn why everything fails unless DAT_STATUS
// succeeds and says so.
TW_UINT16 ReportCompanionGone(void* pData) {
  const TW_STATUS status{TWCC_OPERATIONERROR, 0};
  std::memcpy(pData, &status, sizeof status);
  return TWRC_SUCCESS;
}

// A DSM that sees MSG_CLOSEDS fail keeps the source loaded and counts it
// open: the application could then never open it again. With nothing left
// to disable or close, both succeed.
TW_UINT16 DisableWithoutCompanion(void*) {
  ParentWindow = nullptr;
  Flag(SourceState.enabled).store(0);
  return TWRC_SUCCESS;
}

TW_UINT16 CloseWithoutCompanion(void*) {
  Flag(SourceState.enabled).store(0);
  Flag(SourceState.open).store(0);
  return TWRC_SUCCESS;
}

struct LocalAnswer {
  TW_UINT32 key;
  TW_UINT16 msg;
  TW_UINT16 (*answer)(void* pData);
};
// Every other forwarded triplet fails.
constexpr LocalAnswer kWithoutSession[] = {
    {Key(DG_CONTROL, DAT_STATUS), MSG_GET, ReportCompanionGone},
    {Key(DG_CONTROL, DAT_USERINTERFACE), MSG_DISABLEDS, DisableWithoutCompanion},
    {Key(DG_CONTROL, DAT_IDENTITY), MSG_CLOSEDS, CloseWithoutCompanion},
};

}  // namespace

bool SourceOpen() { return Flag(SourceState.open).load() != 0; }
bool SourceEnabled() { return Flag(SourceState.enabled).load() != 0; }

void NoteSourceAnswer(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 result) {
  if (dg != DG_CONTROL || result != TWRC_SUCCESS) return;
  if (dat == DAT_IDENTITY && msg == MSG_OPENDS) Flag(SourceState.open).store(1);
  if (dat == DAT_IDENTITY && msg == MSG_CLOSEDS) CloseWithoutCompanion(nullptr);
  if (dat == DAT_USERINTERFACE && (msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY))
    Flag(SourceState.enabled).store(1);
  if (dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS) Flag(SourceState.enabled).store(0);
}

TW_UINT16 AnswerAfterEnd(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* pData) {
  for (const LocalAnswer& local : kWithoutSession)
    if (local.key == Key(dg, dat) && local.msg == msg) return local.answer(pData);
  return TWRC_FAILURE;
}

bool AnswerWithoutSession(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* pData,
                          TW_UINT16& result) {
  if (!SessionEnded()) return false;
  // Nothing of the old session is in the application's hands. Its status
  // is the old session's to tell: a new companion would know nothing of it.
  const bool status = Key(dg, dat) == Key(DG_CONTROL, DAT_STATUS);
  if (!SourceOpen() && !status && RestartProxySession()) return false;
  result = AnswerAfterEnd(dg, dat, msg, pData);
  return true;
}

}  // namespace ds
