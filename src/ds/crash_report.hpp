// What ended the companion when a fault that nothing handled did: the
// application hears only TWCC_OPERATIONERROR from DAT_STATUS, and asks
// DAT_STATUSUTF8 for the words.
#pragma once

#include <cstdint>

namespace ds {

// Module-wide, zero at load: no report.
struct CrashReportState {
  char fault[160];  // "exception 0xC0000005 in DRIVER.ds+0x1234", or empty
};
extern CrashReportState CrashReport;

// At each session's start: a new companion has crashed in nothing yet.
void ClearCrashReport();
// The fault a response named, in words (cut to fit).
void NoteFault(const char* fault);
// The companion's exit code, when it ended without answering a call with
// its fault: an exception's code is kept in words.
void NoteCompanionExit(uint32_t code);

// DAT_STATUSUTF8 / MSG_GET: for TWCC_OPERATIONERROR after a crash, "the
// driver crashed (FAULT); see the log" in a new movable block the
// application frees; TWRC_FAILURE for anything else.
uint16_t AnswerStatusUtf8(void* pData);

}  // namespace ds
