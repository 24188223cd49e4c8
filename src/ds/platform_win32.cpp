// The platform layer over kernel32 and user32.
#include <windows.h>

#include "ds/platform.hpp"

namespace platform {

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
