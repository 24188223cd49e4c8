// The platform layer over kernel32 and user32.
#include <windows.h>

#include "ds/platform.hpp"

namespace platform {

// The logic passes these through untranslated: each must be the system's
// own. INVALID_HANDLE_VALUE is a pointer cast, which no constant
// expression may hold: FileOpen hands it on as kInvalidHandleValue.
static_assert(kBlockMoveable == GMEM_MOVEABLE);
static_assert(kBlockZeroInit == GMEM_ZEROINIT);
static_assert(kBoxIconError == MB_ICONERROR);
static_assert(kProcessDupHandle == PROCESS_DUP_HANDLE);
static_assert(kDuplicateCloseSource == DUPLICATE_CLOSE_SOURCE);
static_assert(kDuplicateSameAccess == DUPLICATE_SAME_ACCESS);
static_assert(kCreateSuspended == CREATE_SUSPENDED);
static_assert(kCreateNoWindow == CREATE_NO_WINDOW);
static_assert(kStartUseStdHandles == STARTF_USESTDHANDLES);
static_assert(kErrorInternalError == ERROR_INTERNAL_ERROR);
static_assert(kWaitObject0 == WAIT_OBJECT_0);
static_assert(kWaitTimeout == WAIT_TIMEOUT);
static_assert(kWaitInfinite == INFINITE);
static_assert(kGenericWrite == GENERIC_WRITE);
static_assert(kFileShareRead == FILE_SHARE_READ);
static_assert(kOpenExisting == OPEN_EXISTING);
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(kFileFlagSequentialScan == FILE_FLAG_SEQUENTIAL_SCAN);
static_assert(kFileEnd == FILE_END);
static_assert(kWmNull == WM_NULL);
static_assert(kWmQuit == WM_QUIT);
static_assert(kWmUser == WM_USER);
static_assert(kPmNoRemove == PM_NOREMOVE);
static_assert(sizeof(Lock) == sizeof(SRWLOCK));
static_assert(sizeof(Handle) == sizeof(HANDLE) && sizeof(Block) == sizeof(HGLOBAL));
static_assert(sizeof(Char16) == sizeof(wchar_t));

Block BlockAlloc(uint32_t flags, size_t bytes) { return GlobalAlloc(flags, bytes); }
size_t BlockSize(Block block) { return block ? GlobalSize(block) : 0; }
void* BlockLock(Block block) { return GlobalLock(block); }
void BlockUnlock(Block block) { GlobalUnlock(block); }
void BlockFree(Block block) { GlobalFree(block); }

bool PipeWrite(Handle pipe, const void* bytes, uint32_t count, uint32_t* written) {
  DWORD done = 0;
  const BOOL ok = WriteFile(pipe, bytes, count, &done, nullptr);
  *written = done;
  return ok != FALSE;
}

bool PipeRead(Handle pipe, void* buffer, uint32_t capacity, uint32_t* read) {
  DWORD done = 0;
  const BOOL ok = ReadFile(pipe, buffer, capacity, &done, nullptr);
  *read = done;
  return ok != FALSE;
}

Handle SectionCreate(uint32_t bytes) {
  return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
}
void* SectionMap(Handle section, uint32_t bytes) {
  return MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
}
void SectionUnmap(void* view) { UnmapViewOfFile(view); }

bool HandleClose(Handle handle) { return CloseHandle(handle) != FALSE; }

int ShowMessageBox(const char* text, const char* caption, uint32_t flags) {
  return MessageBoxA(nullptr, text, caption, flags);
}

uint32_t FullPathA(const char* name, uint32_t capacity, char* out) {
  return GetFullPathNameA(name, capacity, out, nullptr);
}

}  // namespace platform
