#include "companion/crash_trace_win32.hpp"

#include <windows.h>

#include "companion/crash_trace.hpp"
#include "companion/host_system_win32.hpp"

namespace companion {

namespace {

Trace* CrashTrace;
// Exit status of a companion that a fault ended.
constexpr UINT kFaultExit = 3;

// The unhandled-exception filter, not a vectored handler: drivers and the
// system's own functions catch faults of their own (a probe of a pointer),
// and only one that nothing caught means the driver is unusable.
LONG WINAPI OnUnhandledFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  Fault fault{};
  fault.code = record->ExceptionCode;
  fault.thread = GetCurrentThreadId();
  std::wstring file;
  uintptr_t offset = 0;
  std::string module;
  if (ModuleOf(record->ExceptionAddress, file, offset)) {
    module = Narrow(file.substr(file.find_last_of(L"\\/") + 1));
    fault.module = module.c_str();
    fault.offset = offset;
  } else {
    fault.offset = uintptr_t(record->ExceptionAddress);
  }
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    fault.hasAccess = true;
    fault.wrote = record->ExceptionInformation[0] != 0;
    fault.accessed = record->ExceptionInformation[1];
  }
  char text[512];
  DescribeFault(fault, text, sizeof text);
  if (CrashTrace) CrashTrace->Line("fault: %s: companion ends", text);
  TerminateProcess(GetCurrentProcess(), kFaultExit);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallCrashTrace(Trace* trace) {
  CrashTrace = trace;
  SetUnhandledExceptionFilter(OnUnhandledFault);
}

}  // namespace companion
