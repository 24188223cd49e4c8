// The system services that the data source's logic calls, one function per
// service. platform*_win32.cpp implements them over kernel32 and user32, one
// line where it can be, and checks every constant below against the
// system's headers; tests/support/platform*_native.cpp is the native
// stand-in used by the unit tests and fuzzers. This layer translates and
// decides nothing: raw results in, raw results out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using Handle = void*;  // a kernel object handle (pipe end, section, process, ...)
using Block = void*;   // a movable global memory block (HGLOBAL)

// ---- Movable global blocks ---------------------------------------------------
constexpr uint32_t kBlockMoveable = 0x0002;  // GMEM_MOVEABLE
constexpr uint32_t kBlockZeroInit = 0x0040;  // GMEM_ZEROINIT

Block BlockAlloc(uint32_t flags, size_t bytes);
size_t BlockSize(Block block);  // 0 for NULL
void* BlockLock(Block block);   // NULL when the block cannot be locked
void BlockUnlock(Block block);
void BlockFree(Block block);

// ---- Pipes -------------------------------------------------------------------
// One WriteFile / ReadFile; the byte count is reported whatever the result.
bool PipeWrite(Handle pipe, const void* bytes, uint32_t count, uint32_t* written);
bool PipeRead(Handle pipe, void* buffer, uint32_t capacity, uint32_t* read);

// ---- Sections ----------------------------------------------------------------
// A pagefile-backed, unnamed, read-write section with a handle that is not
// inherited; NULL on failure (a section of 0 bytes cannot be made).
Handle SectionCreate(uint32_t bytes);
// The first `bytes` bytes of the section with full access, or NULL (also when
// the section is shorter).
void* SectionMap(Handle section, uint32_t bytes);
void SectionUnmap(void* view);

bool HandleClose(Handle handle);

// ---- User interface ----------------------------------------------------------
constexpr uint32_t kBoxIconError = 0x00000010;  // MB_ICONERROR
// A modal message box with no owner window.
int ShowMessageBox(const char* text, const char* caption, uint32_t flags);

// ---- Files and paths ---------------------------------------------------------
// GetFullPathNameA: the absolute form of `name` against the current directory,
// into `out` of `capacity` bytes; returns what the system returns.
uint32_t FullPathA(const char* name, uint32_t capacity, char* out);

// ==== Session and relay ======================================================
// Pipes' creation, processes, threads, handle duplication, files, the
// environment, module paths, the thread message queue, library loading and
// window flashing: what the start and stop of the companion and the relay
// thread use. Text crosses as UTF-16 units.
using Char16 = char16_t;

// CreateFileW's failure value (INVALID_HANDLE_VALUE), as an integer so that
// it stays a constant.
constexpr uintptr_t kInvalidHandleValue = ~uintptr_t(0);

// ---- Processes and handles -------------------------------------------------
Handle CurrentProcess();  // the pseudo-handle
constexpr uint32_t kProcessDupHandle = 0x0040;        // PROCESS_DUP_HANDLE
constexpr uint32_t kDuplicateCloseSource = 0x00000001;  // DUPLICATE_CLOSE_SOURCE
constexpr uint32_t kDuplicateSameAccess = 0x00000002;   // DUPLICATE_SAME_ACCESS
bool HandleDuplicate(Handle sourceProcess, Handle source, Handle targetProcess, Handle* target,
                     uint32_t access, bool inherit, uint32_t options);

constexpr uint32_t kCreateSuspended = 0x00000004;   // CREATE_SUSPENDED
constexpr uint32_t kCreateNoWindow = 0x08000000;    // CREATE_NO_WINDOW
constexpr uint32_t kStartUseStdHandles = 0x00000100;  // STARTF_USESTDHANDLES
// CreateProcessW with no security attributes and the caller's environment;
// the startup information is zero apart from its size, `startupFlags` and
// the three standard handles. With `inheritedCount` not 0 the child
// inherits exactly those handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST; each
// must be inheritable), whatever else of ours is inheritable.
struct ProcessLaunch {
  const Char16* application;
  Char16* commandLine;  // writable, as CreateProcessW wants it
  bool inheritHandles;
  uint32_t creationFlags;
  const Char16* currentDirectory;
  uint32_t startupFlags;
  Handle stdInput, stdOutput, stdError;
  const Handle* inherited;
  uint32_t inheritedCount;
};
bool ProcessCreate(const ProcessLaunch& launch, Handle* process, Handle* mainThread);
// What CreateProcessW reports under Wine when the new process ended before
// it had started, its exit code 0 (its system process died); nothing of it
// is left, and a second start can succeed.
constexpr uint32_t kErrorInternalError = 1359;  // ERROR_INTERNAL_ERROR
bool ProcessTerminate(Handle process, uint32_t exitCode);
bool ProcessClose(Handle process);

constexpr uint32_t kWaitObject0 = 0;         // WAIT_OBJECT_0
constexpr uint32_t kWaitTimeout = 0x102;     // WAIT_TIMEOUT
constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;  // INFINITE
uint32_t WaitObject(Handle object, uint32_t milliseconds);

// ---- Pipes' creation -----------------------------------------------------------
// CreatePipe with no security attributes: neither end is inheritable.
bool PipeCreate(Handle* readEnd, Handle* writeEnd, uint32_t bufferBytes);
bool PipeClose(Handle pipeEnd);

// ---- Threads ---------------------------------------------------------------------
using ThreadProc = uint32_t (*)(void* parameter);
// CreateThread with no security attributes, the default stack and a NULL
// parameter; NULL on failure.
Handle ThreadCreate(ThreadProc proc, uint32_t flags, uint32_t* threadId);
uint32_t ThreadResume(Handle thread);
bool ThreadTerminate(Handle thread, uint32_t exitCode);
bool ThreadClose(Handle thread);
uint32_t CurrentThreadId();
uint32_t LastError();
// Queues ExitThread(exitCode) to `thread` as its one user APC. Queued to a
// parked thread it runs inside the park's wait, in system code, and never
// returns.
bool ThreadQueueExit(Handle thread, uint32_t exitCode);
// Waits alertably, for good, on this process by its pseudo-handle: the
// thread leaves only through ThreadQueueExit's APC. The wait names no
// handle that anyone closes, because under Wine collecting an APC repeats
// the wait with its handles. The stand-in records the call and returns.
void ThreadPark();
// Whether `thread`, suspended for the look, is executing outside `module`'s
// image (in system code); false too when it cannot be looked at.
bool ThreadOutsideModule(Handle thread, Handle module);

// ---- Files -----------------------------------------------------------------------
constexpr uint32_t kGenericWrite = 0x40000000;        // GENERIC_WRITE
constexpr uint32_t kFileShareRead = 0x00000001;       // FILE_SHARE_READ
constexpr uint32_t kOpenExisting = 3;                 // OPEN_EXISTING
constexpr uint32_t kFileAttributeNormal = 0x00000080;  // FILE_ATTRIBUTE_NORMAL
constexpr uint32_t kFileFlagSequentialScan = 0x08000000;  // FILE_FLAG_SEQUENTIAL_SCAN
constexpr uint32_t kFileEnd = 2;                      // FILE_END
// CreateFileW with an inheritable or non-inheritable handle and no template;
// kInvalidHandleValue on failure.
Handle FileOpen(const Char16* path, uint32_t access, uint32_t share, bool inherit,
                uint32_t disposition, uint32_t flags);
uint32_t FileSeek(Handle file, int32_t distance, uint32_t method);  // SetFilePointer, no high part
bool FileWrite(Handle file, const void* bytes, uint32_t count, uint32_t* written);
bool FileClose(Handle file);

// ---- Environment and paths -------------------------------------------------------
// Each returns what the system returns: the length without the terminator
// when the text fits, the size needed (terminator included) when it does
// not, 0 on failure (GetModuleFileNameW instead returns `capacity` when it
// truncates).
uint32_t EnvironmentVariable(const Char16* name, Char16* out, uint32_t capacity);
uint32_t CurrentDirectory(uint32_t capacity, Char16* out);
uint32_t ModuleFileName(Handle module, Char16* out, uint32_t capacity);
uint32_t FullPath(const Char16* path, uint32_t capacity, Char16* out, Char16** filePart);

// ---- Thread message queue ----------------------------------------------------------
struct ThreadMessage {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};
constexpr uint32_t kWmNull = 0x0000;    // WM_NULL
constexpr uint32_t kWmQuit = 0x0012;    // WM_QUIT
constexpr uint32_t kWmUser = 0x0400;    // WM_USER
constexpr uint32_t kPmNoRemove = 0x0000;  // PM_NOREMOVE
// PeekMessageA with no window; its result.
bool MessagePeek(uint32_t first, uint32_t last, uint32_t removeFlags);
bool ThreadPost(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---- Libraries and windows -----------------------------------------------------------
Handle LibraryLoad(const char* name);  // LoadLibraryA; NULL on failure
void* LibraryProc(Handle library, const char* name);  // GetProcAddress
bool LibraryFree(Handle library);
bool WindowFlash(void* window, bool invert);

// ==== Reliability ==============================================================
// What keeps the companion's failures away from the application: calls one
// at a time, the companion's end noticed and tied to ours, sections named
// by the companion checked before use.

// ---- Calls one at a time -------------------------------------------------------
// An SRWLOCK: all zero is its unlocked state, so a module-wide one is
// plain data. Exclusive, not recursive.
struct Lock {
  void* state;
};
void LockAcquire(Lock* lock);
void LockRelease(Lock* lock);

// ---- An exchange whose companion has ended ---------------------------------------
// CancelSynchronousIo on the thread `threadId`, opened for the call with
// THREAD_TERMINATE: the pipe read or write that thread is blocked in fails
// with ERROR_OPERATION_ABORTED. Only what is pending at the moment is
// cancelled, not an operation begun later; false when nothing was pending
// or the thread could not be opened.
bool ThreadCancelIo(uint32_t threadId);
// Sleep.
void Pause(uint32_t milliseconds);
// OpenThread for a wait and a look at where it runs (ThreadOutsideModule);
// NULL when the thread has gone.
Handle ThreadOpen(uint32_t threadId);

// ---- Sections named by the companion ---------------------------------------------
// The size of the section `handle` refers to (NtQuerySection); false when
// the handle is not a section of ours or cannot be queried.
bool SectionSize(Handle handle, uint64_t* bytes);

// ---- The companion's process -------------------------------------------------------
// A job object that kills its processes when its last handle closes; its
// handle is not inherited. NULL on failure.
Handle JobCreateKillOnClose();
bool JobAssign(Handle job, Handle process);
bool JobClose(Handle job);
// GetExitCodeProcess.
bool ProcessExitCode(Handle process, uint32_t* code);

// ---- The relay's wait ----------------------------------------------------------------
// MsgWaitForMultipleObjects on `object` and the thread's posted messages:
// kWaitObject0 when `object` is signalled, kWaitObject0 + 1 when a message
// was posted since the queue was last looked at.
uint32_t MessageWaitOr(Handle object, uint32_t milliseconds);
// Waits up to `milliseconds` for messages sent to this thread's windows
// (MsgWaitForMultipleObjectsEx with QS_SENDMESSAGE) and lets them through;
// posted messages stay queued.
void MessageWaitSent(uint32_t milliseconds);
// PeekMessageA with PM_REMOVE for thread messages in [first, last]; false
// when there is none.
bool MessageTake(ThreadMessage* message, uint32_t first, uint32_t last);

// ---- The module's own reference -------------------------------------------------------
// A reference to the module holding `address` (GetModuleHandleExW); NULL on
// failure.
Handle ModuleHold(const void* address);
// Drops the reference on a new thread whose start routine is FreeLibrary
// itself, so that even the last release, and the detach it brings, runs and
// ends in system code; the caller goes on at once. False when the thread
// cannot be created: the reference is then still the caller's.
bool ModuleReleaseOnNewThread(Handle module);
// FreeLibraryAndExitThread: drops the reference and ends the calling thread
// from system code, so that dropping the last reference never returns into
// the unloaded module. Returns only over the stand-in.
void ModuleReleaseAndExitThread(Handle module, uint32_t exitCode);

// ==== The companion's dialog over the application's window =====================
// What lets a dialog in the companion stand where a driver's own would:
// the foreground handed on, the application's window disabled and watched
// on its own thread (platform_dialog_win32.cpp).
uint32_t ProcessIdOf(Handle process);       // GetProcessId; 0 on failure
uint32_t CurrentProcessId();
bool ForegroundAllow(uint32_t processId);   // AllowSetForegroundWindow
void* WindowRoot(void* window);             // GetAncestor(GA_ROOT); NULL for no window
// GetWindowThreadProcessId: the thread (0 for no window) and its process.
uint32_t WindowThread(void* window, uint32_t* processId);
bool WindowEnabled(void* window);
void WindowEnable(void* window, bool enable);  // EnableWindow
void* ForegroundWindow();
// SetWindowPos(HWND_TOP, asynchronous) and SetForegroundWindow.
bool WindowToFront(void* window);
// The first visible, enabled top-level window of the process, in z-order
// (EnumWindows); NULL when it has none.
void* ProcessShownWindow(uint32_t processId);

// What the watch of a window reports, on that window's thread.
enum class WindowEvent : uint8_t {
  Activated,         // WM_ACTIVATE (not WA_INACTIVE) or WM_ACTIVATEAPP (TRUE)
  ClickedDisabled,   // WM_SETCURSOR with HTERROR for a button press
  Woken,             // the message of WindowWake
};
using WindowWatch = void (*)(WindowEvent event);
// A WH_CALLWNDPROC hook on `threadId` that reports the events of `window`
// and the windows under it to `watch`; NULL on failure. One at a time.
void* WindowWatchStart(uint32_t threadId, void* window, WindowWatch watch);
bool WindowWatchStop(void* watch);
// SendNotifyMessage of the wake message to `window`: the watch reports
// Woken on the window's thread, without the caller waiting for it.
bool WindowWake(void* window);

// ---- The log's lines -------------------------------------------------------------------
struct TimeOfDay {
  uint16_t hour, minute, second, milliseconds;
};
TimeOfDay LocalTime();

}  // namespace platform
