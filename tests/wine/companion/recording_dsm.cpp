// A DSM that records the notifications the data source's relay thread
// delivers. Loaded by the test under the name TWAINDSM.dll before the data
// source, so the relay's load of that name finds this module.
#include <windows.h>

#include "twain/twain.hpp"

namespace {
CRITICAL_SECTION Lock;
TW_UINT16 Recorded[64];
LONG RecordedCount;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&Lock);
  return TRUE;
}

extern "C" TW_UINT16 TW_CALLINGSTYLE DSM_Entry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat,
                                               TW_UINT16 msg, TW_MEMREF) {
  if (dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
  EnterCriticalSection(&Lock);
  if (RecordedCount < 64) Recorded[RecordedCount++] = msg;
  LeaveCriticalSection(&Lock);
  return TWRC_SUCCESS;
}

// Moves the recorded messages into `out`; returns how many.
extern "C" int TakeRecorded(TW_UINT16* out, int capacity) {
  EnterCriticalSection(&Lock);
  int n = 0;
  for (; n < RecordedCount && n < capacity; ++n) out[n] = Recorded[n];
  RecordedCount = 0;
  LeaveCriticalSection(&Lock);
  return n;
}
