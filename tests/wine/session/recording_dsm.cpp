// A TWAINDSM.dll stand-in that writes down every DSM_Entry call, one line
// each, into the file named by ORVALE_DSM_RECORD, and can hand DAT_NULL
// calls to a callback the test application registers, as a DSM does for an
// application that registered one.
#include <windows.h>

#include <cstdio>

#include "twain/twain.hpp"

namespace {

using Callback = void (*)(TW_UINT16 msg);
Callback registered;

void Record(const char* line) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"ORVALE_DSM_RECORD", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, DWORD(strlen(line)), &written, nullptr);
  CloseHandle(file);
}

void Describe(char* out, size_t size, const TW_IDENTITY* identity) {
  if (!identity)
    snprintf(out, size, "null");
  else
    snprintf(out, size, "%lu:%.34s", static_cast<unsigned long>(identity->Id), identity->ProductName);
}

}  // namespace

extern "C" TW_UINT16 TW_CALLINGSTYLE DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* destination,
                                              TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                              TW_MEMREF pData) {
  char from[64], to[64], line[256];
  Describe(from, sizeof from, origin);
  Describe(to, sizeof to, destination);
  snprintf(line, sizeof line, "thread=%lu origin=%s destination=%s dg=%lu dat=%u msg=0x%04x data=0x%llx\n",
           GetCurrentThreadId(), from, to, static_cast<unsigned long>(dg), dat, msg,
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pData)));
  Record(line);
  if (dg == DG_CONTROL && dat == DAT_NULL && registered) registered(msg);
  return TWRC_SUCCESS;
}

extern "C" void RecordingDsm_SetCallback(Callback callback) { registered = callback; }
