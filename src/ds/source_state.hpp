// The source as the application sees it: open and enabled, the identities
// kept at its open, the parent window of its user interface, and the
// condition held for the next DAT_STATUS. Also the local answers that
// stand in for the companion once the session has ended (the routing
// table's afterEnd column in entry.cpp).
#pragma once

#include <cstdint>

#include "ds/module_state.hpp"
#include "twain/twain.hpp"

namespace ds {

bool SourceOpen(const SourceState& source);
bool SourceEnabled(const SourceState& source);

// Follows the result of a DG_CONTROL call that opens, enables, disables or
// closes the source.
void NoteSourceAnswer(SourceState& source, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 result);

// The identities are kept only after an open that the companion answered
// with a whole-zero return code.
void CaptureIdentities(SourceState& source, const TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                       TW_UINT16 msg, const void* pData, uint32_t returnCode);

// The parent window follows every DAT_USERINTERFACE call, whatever its
// outcome, so the relay knows which window to flash.
void FollowUserInterface(SourceState& source, TW_UINT16 msg, void* hParent);

// The one place the held condition is kept and cleared: `code` answers
// the next DAT_STATUS / MSG_GET, in place of the companion.
void HoldStatus(SourceState& source, TW_UINT16 code);
// DAT_STATUS / MSG_GET while a condition is held: true, with it written
// and cleared and `result` TWRC_SUCCESS; false when none is held.
bool AnswerHeldStatus(SourceState& source, void* pData, TW_UINT16& result);

// Once the session has ended. The application cannot learn why everything
// fails unless DAT_STATUS succeeds and says so. A DSM that sees
// MSG_CLOSEDS fail keeps the source loaded and counts it open for good:
// with nothing left to disable or close, both succeed.
TW_UINT16 ReportCompanionGone(SourceState& source, void* pData);
TW_UINT16 DisableWithoutCompanion(SourceState& source, void* pData);
TW_UINT16 CloseWithoutCompanion(SourceState& source, void* pData);

}  // namespace ds
