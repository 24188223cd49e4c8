#include "ds/source_state.hpp"

#include <atomic>
#include <cstring>

namespace ds {

namespace {

std::atomic_ref<uint32_t> Flag(uint32_t& word) { return std::atomic_ref<uint32_t>(word); }
std::atomic_ref<uint32_t> Flag(const uint32_t& word) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word));
}

}  // namespace

bool SourceOpen(const SourceState& source) { return Flag(source.open).load() != 0; }
bool SourceEnabled(const SourceState& source) { return Flag(source.enabled).load() != 0; }

void NoteSourceAnswer(SourceState& source, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 result) {
  if (dg != DG_CONTROL || result != TWRC_SUCCESS) return;
  if (dat == DAT_IDENTITY && msg == MSG_OPENDS) Flag(source.open).store(1);
  if (dat == DAT_IDENTITY && msg == MSG_CLOSEDS) CloseWithoutCompanion(source, nullptr);
  if (dat == DAT_USERINTERFACE && (msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY))
    Flag(source.enabled).store(1);
  if (dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS) Flag(source.enabled).store(0);
}

void CaptureIdentities(SourceState& source, const TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                       TW_UINT16 msg, const void* pData, uint32_t returnCode) {
  if (dg != DG_CONTROL || dat != DAT_IDENTITY || msg != MSG_OPENDS || returnCode != 0) return;
  std::memcpy(&source.source, pData, sizeof source.source);
  if (origin)
    std::memcpy(&source.app, origin, sizeof source.app);
  else
    source.app = {};
}

void FollowUserInterface(SourceState& source, TW_UINT16 msg, void* hParent) {
  source.parentWindow = msg == MSG_DISABLEDS ? nullptr : hParent;
}

void HoldStatus(SourceState& source, TW_UINT16 code) { source.held = {true, code}; }

bool AnswerHeldStatus(SourceState& source, void* pData, TW_UINT16& result) {
  if (!source.held.flag) return false;
  const TW_STATUS status{source.held.code, 0};
  std::memcpy(pData, &status, sizeof status);
  source.held = {};
  result = TWRC_SUCCESS;
  return true;
}

TW_UINT16 ReportCompanionGone(SourceState&, void* pData) {
  const TW_STATUS status{TWCC_OPERATIONERROR, 0};
  std::memcpy(pData, &status, sizeof status);
  return TWRC_SUCCESS;
}

TW_UINT16 DisableWithoutCompanion(SourceState& source, void*) {
  source.parentWindow = nullptr;
  Flag(source.enabled).store(0);
  return TWRC_SUCCESS;
}

TW_UINT16 CloseWithoutCompanion(SourceState& source, void*) {
  Flag(source.enabled).store(0);
  Flag(source.open).store(0);
  return TWRC_SUCCESS;
}

}  // namespace ds
