#include "companion/process/crash_trace_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "companion/process/crash_trace.hpp"

namespace companion {

namespace {

HANDLE CrashLog;
bool (*AnswerInFlight)(const char* fault);

// The unhandled-exception filter, not a vectored handler: drivers and the
// system's own functions catch faults of their own (a probe of a pointer),
// and only one that nothing caught means the driver is unusable.
LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  Fault fault{};
  fault.code = record->ExceptionCode;
  fault.thread = GetCurrentThreadId();
  // Fixed buffers only: the heap may be what the driver broke.
  HMODULE module = nullptr;
  char path[MAX_PATH] = "";
  fault.offset = uintptr_t(record->ExceptionAddress);
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(record->ExceptionAddress), &module) &&
      GetModuleFileNameA(module, path, MAX_PATH) > 0) {
    path[MAX_PATH - 1] = '\0';
    fault.module = path;
    for (const char* at = path; *at; ++at)
      if (*at == '\\' || *at == '/') fault.module = at + 1;
    fault.offset -= uintptr_t(module);
  }
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    fault.hasAccess = true;
    fault.wrote = record->ExceptionInformation[0] != 0;
    fault.accessed = record->ExceptionInformation[1];
  }
  char text[512];
  DescribeFault(fault, text, sizeof text);
  if (CrashLog) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char line[600];
    const int length = std::snprintf(line, sizeof line, "%02u:%02u:%02u.%03u fault: %s: companion ends\n",
                                     unsigned(now.wHour), unsigned(now.wMinute), unsigned(now.wSecond),
                                     unsigned(now.wMilliseconds), text);
    DWORD written = 0;
    if (length > 0) WriteFile(CrashLog, line, DWORD(std::min<int>(length, sizeof line - 1)), &written, nullptr);
  }
  if (AnswerInFlight) {
    char summary[128];
    SummarizeFault(fault, summary, sizeof summary);
    AnswerInFlight(summary);
  }
  // The exit code is the exception's, as a process that nothing caught
  // ends with on Windows. (Under Wine 8 the data source still reads 0 for
  // a companion that ends itself this way.)
  TerminateProcess(GetCurrentProcess(), record->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallCrashTrace(HANDLE log, bool (*answer)(const char* fault)) {
  CrashLog = log;
  AnswerInFlight = answer;
  SetUnhandledExceptionFilter(OnUnhandledFault);
}

}  // namespace companion
