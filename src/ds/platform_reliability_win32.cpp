// The platform layer of the data source's reliability, over kernel32,
// user32 and ntdll.
#include <windows.h>

#include "ds/platform.hpp"

// Not in the SDK's headers: the size of a section, from ntdll.
namespace {
struct SectionBasicInformation {
  void* baseAddress;
  ULONG attributes;
  LARGE_INTEGER size;
};
constexpr int kSectionBasicInformation = 0;
}  // namespace
extern "C" LONG NTAPI NtQuerySection(HANDLE section, int informationClass, void* information,
                                     SIZE_T informationBytes, SIZE_T* returnedBytes);

namespace platform {

void LockAcquire(Lock* lock) { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock)); }
void LockRelease(Lock* lock) { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock)); }

bool ThreadCancelIo(uint32_t threadId) {
  const HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, threadId);
  if (!thread) return false;
  const bool cancelled = CancelSynchronousIo(thread) != FALSE;
  CloseHandle(thread);
  return cancelled;
}
void Pause(uint32_t milliseconds) { Sleep(milliseconds); }
Handle ThreadOpen(uint32_t threadId) {
  return OpenThread(SYNCHRONIZE | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, threadId);
}

bool SectionSize(Handle handle, uint64_t* bytes) {
  SectionBasicInformation information{};
  if (NtQuerySection(handle, kSectionBasicInformation, &information, sizeof information, nullptr) < 0)
    return false;
  *bytes = static_cast<uint64_t>(information.size.QuadPart);
  return true;
}

Handle JobCreateKillOnClose() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job && !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}
bool JobAssign(Handle job, Handle process) { return AssignProcessToJobObject(job, process) != FALSE; }
bool JobClose(Handle job) { return CloseHandle(job) != FALSE; }

bool ProcessExitCode(Handle process, uint32_t* code) {
  DWORD value = 0;
  const BOOL ok = GetExitCodeProcess(process, &value);
  *code = value;
  return ok != FALSE;
}

uint32_t MessageWaitOr(Handle object, uint32_t milliseconds) {
  return MsgWaitForMultipleObjects(object ? 1 : 0, &object, FALSE, milliseconds, QS_POSTMESSAGE);
}
void MessageWaitSent(uint32_t milliseconds) {
  MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, QS_SENDMESSAGE, 0);
  MSG sent;
  PeekMessageW(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}
bool MessageTake(ThreadMessage* message, uint32_t first, uint32_t last) {
  MSG taken{};
  const BOOL got = PeekMessageA(&taken, reinterpret_cast<HWND>(intptr_t(-1)), first, last, PM_REMOVE);
  *message = {taken.message, taken.wParam, taken.lParam};
  return got != FALSE;
}

Handle ModuleHold(const void* address) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address),
                            &module)
             ? module
             : nullptr;
}
bool ModuleReleaseOnNewThread(Handle module) {
  // FreeLibrary(HMODULE) takes its argument where a thread routine gets its
  // parameter; its BOOL becomes the thread's exit code.
  const auto freeLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(&FreeLibrary));
  const HANDLE thread = CreateThread(nullptr, 0, freeLibrary, module, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}
void ModuleReleaseAndExitThread(Handle module, uint32_t exitCode) {
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), exitCode);
}

TimeOfDay LocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace platform
