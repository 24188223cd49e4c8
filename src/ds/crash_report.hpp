// What ended the companion when a fault that nothing handled did: the
// application hears only TWCC_OPERATIONERROR from DAT_STATUS, and asks
// DAT_STATUSUTF8 for the words.
#pragma once

#include <cstdint>

#include "ds/module_state.hpp"

namespace ds {

// At each session's start: a new companion has crashed in nothing yet.
void ClearCrashReport(CrashReport& report);
// The fault a response named, in words (cut to fit).
void NoteFault(CrashReport& report, const char* fault);
// The companion's exit code, when it ended without answering a call with
// its fault: an exception's code is kept in words.
void NoteCompanionExit(CrashReport& report, uint32_t code);

// DAT_STATUSUTF8 / MSG_GET: for TWCC_OPERATIONERROR after a crash, "the
// driver crashed (FAULT); see the log" in a new movable block the
// application frees; TWRC_FAILURE for anything else.
uint16_t AnswerStatusUtf8(const CrashReport& report, void* pData);

}  // namespace ds
