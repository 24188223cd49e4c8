// The platform layer of the session and the relay, over kernel32 and user32.
#include <windows.h>

#include "ds/platform.hpp"

namespace platform {

namespace {
const wchar_t* W(const Char16* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* W(Char16* text) { return reinterpret_cast<wchar_t*>(text); }
}  // namespace

Handle CurrentProcess() { return GetCurrentProcess(); }

bool HandleDuplicate(Handle sourceProcess, Handle source, Handle targetProcess, Handle* target,
                     uint32_t access, bool inherit, uint32_t options) {
  return DuplicateHandle(sourceProcess, source, targetProcess, target, access, inherit, options) !=
         FALSE;
}

bool ProcessCreate(const ProcessLaunch& launch, Handle* process, Handle* mainThread) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = launch.startupFlags;
  startup.StartupInfo.hStdInput = launch.stdInput;
  startup.StartupInfo.hStdOutput = launch.stdOutput;
  startup.StartupInfo.hStdError = launch.stdError;
  // One attribute's list is a few dozen bytes; the buffer is checked anyway.
  alignas(16) unsigned char list[256];
  SIZE_T listBytes = sizeof list;
  DWORD flags = launch.creationFlags;
  if (launch.inheritedCount != 0) {
    const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list);
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &listBytes)) return false;
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   const_cast<Handle*>(launch.inherited),
                                   launch.inheritedCount * sizeof(Handle), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(attributes);
      return false;
    }
    startup.lpAttributeList = attributes;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION created{};
  const BOOL ok = CreateProcessW(W(launch.application), W(launch.commandLine), nullptr, nullptr,
                                 launch.inheritHandles, flags, nullptr, W(launch.currentDirectory),
                                 &startup.StartupInfo, &created);
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  *process = created.hProcess;
  *mainThread = created.hThread;
  return ok != FALSE;
}

bool ProcessTerminate(Handle process, uint32_t exitCode) {
  return TerminateProcess(process, exitCode) != FALSE;
}
bool ProcessClose(Handle process) { return CloseHandle(process) != FALSE; }

uint32_t WaitObject(Handle object, uint32_t milliseconds) {
  return WaitForSingleObject(object, milliseconds);
}

bool PipeCreate(Handle* readEnd, Handle* writeEnd, uint32_t bufferBytes) {
  return CreatePipe(readEnd, writeEnd, nullptr, bufferBytes) != FALSE;
}
bool PipeClose(Handle pipeEnd) { return CloseHandle(pipeEnd) != FALSE; }

Handle ThreadCreate(ThreadProc proc, uint32_t flags, uint32_t* threadId) {
  DWORD id = 0;
  // uint32_t(void*) and DWORD WINAPI(LPVOID) are the same function on x64.
  const HANDLE thread =
      CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(proc)),
                   nullptr, flags, &id);
  *threadId = id;
  return thread;
}
uint32_t ThreadResume(Handle thread) { return ResumeThread(thread); }
bool ThreadTerminate(Handle thread, uint32_t exitCode) {
  return TerminateThread(thread, exitCode) != FALSE;
}
bool ThreadClose(Handle thread) { return CloseHandle(thread) != FALSE; }
uint32_t CurrentThreadId() { return GetCurrentThreadId(); }
uint32_t LastError() { return GetLastError(); }

bool ThreadQueueExit(Handle thread, uint32_t exitCode) {
  // ExitThread(DWORD) takes its argument where an APC routine gets its
  // ULONG_PTR.
  const auto exitThread = reinterpret_cast<PAPCFUNC>(reinterpret_cast<void*>(&ExitThread));
  return QueueUserAPC(exitThread, thread, exitCode) != 0;
}

void ThreadPark() {
  // The pseudo-handle as a constant: a call of GetCurrentProcess would
  // return here from system code.
  const HANDLE self = reinterpret_cast<HANDLE>(intptr_t(-1));
  for (;;) WaitForSingleObjectEx(self, INFINITE, TRUE);
}

bool ThreadOutsideModule(Handle thread, Handle module) {
  const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(static_cast<const char*>(module) + dos->e_lfanew);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(module);
  const uintptr_t end = begin + nt->OptionalHeader.SizeOfImage;
  if (SuspendThread(thread) == DWORD(-1)) return false;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  const bool seen = GetThreadContext(thread, &context) != FALSE;
  ResumeThread(thread);
  return seen && (context.Rip < begin || context.Rip >= end);
}

Handle FileOpen(const Char16* path, uint32_t access, uint32_t share, bool inherit,
                uint32_t disposition, uint32_t flags) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inherit};
  const HANDLE file = CreateFileW(W(path), access, share, &attributes, disposition, flags, nullptr);
  // The system's failure value, whatever its bits, is handed on as ours.
  return file == INVALID_HANDLE_VALUE ? reinterpret_cast<Handle>(kInvalidHandleValue) : file;
}
uint32_t FileSeek(Handle file, int32_t distance, uint32_t method) {
  return SetFilePointer(file, distance, nullptr, method);
}
bool FileWrite(Handle file, const void* bytes, uint32_t count, uint32_t* written) {
  DWORD done = 0;
  const BOOL ok = WriteFile(file, bytes, count, &done, nullptr);
  *written = done;
  return ok != FALSE;
}
bool FileClose(Handle file) { return CloseHandle(file) != FALSE; }

uint32_t EnvironmentVariable(const Char16* name, Char16* out, uint32_t capacity) {
  return GetEnvironmentVariableW(W(name), W(out), capacity);
}
uint32_t CurrentDirectory(uint32_t capacity, Char16* out) {
  return GetCurrentDirectoryW(capacity, W(out));
}
uint32_t ModuleFileName(Handle module, Char16* out, uint32_t capacity) {
  return GetModuleFileNameW(static_cast<HMODULE>(module), W(out), capacity);
}
uint32_t FullPath(const Char16* path, uint32_t capacity, Char16* out, Char16** filePart) {
  return GetFullPathNameW(W(path), capacity, W(out), reinterpret_cast<wchar_t**>(filePart));
}

bool MessagePeek(uint32_t first, uint32_t last, uint32_t removeFlags) {
  MSG message;
  return PeekMessageA(&message, nullptr, first, last, removeFlags) != FALSE;
}
bool ThreadPost(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return PostThreadMessageA(threadId, message, wParam, lParam) != FALSE;
}

Handle LibraryLoad(const char* name) { return LoadLibraryA(name); }
void* LibraryProc(Handle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
bool LibraryFree(Handle library) { return FreeLibrary(static_cast<HMODULE>(library)) != FALSE; }
bool WindowFlash(void* window, bool invert) {
  return FlashWindow(static_cast<HWND>(window), invert) != FALSE;
}

}  // namespace platform
