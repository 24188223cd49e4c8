// The worker holds a reference to the module it runs in and leaves through
// FreeLibraryAndExitThread: the DSM may unload the standalone source (at
// MSG_CLOSEDS, even from inside the application's callback on this very
// thread) while the worker still waits or delivers.
#include <windows.h>

#include <new>

#include "vscanner/shared.hpp"

namespace vscanner {

namespace {

struct Job {
  SharedScanner* shared;
  uint32_t delayMs;
  uint32_t session;
  HMODULE module;
};

DWORD WINAPI RaiseLaterThread(void* parameter) {
  const Job job = *static_cast<Job*>(parameter);
  delete static_cast<Job*>(parameter);
  Sleep(job.delayMs);
  bool raised;
  {
    std::lock_guard<ScannerLock> hold(job.shared->lock);
    raised = RaiseDeferred(job.shared->scanner, job.session);
  }
  if (raised && job.shared->raised) job.shared->raised(*job.shared);
  FreeLibraryAndExitThread(job.module, 0);
}

}  // namespace

static_assert(sizeof(ScannerLock::state) == sizeof(SRWLOCK));
void ScannerLock::lock() { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state)); }
void ScannerLock::unlock() { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&state)); }

bool RaiseLater(SharedScanner& shared, uint32_t delayMs, uint32_t session) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&RaiseLaterThread), &module))
    return false;
  Job* job = new (std::nothrow) Job{&shared, delayMs, session, module};
  const HANDLE thread = job ? CreateThread(nullptr, 0, RaiseLaterThread, job, 0, nullptr) : nullptr;
  if (!thread) {
    delete job;
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}

}  // namespace vscanner
