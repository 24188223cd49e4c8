// The system services that the data source's logic calls, one function per
// service. win32_platform*.cpp implements them over kernel32 and user32, one
// line where it can be; tests/support/platform_host*.cpp is the native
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

}  // namespace platform
