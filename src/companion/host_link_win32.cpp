#include "companion/host_link_win32.hpp"

#include <cstring>

namespace companion {

// Kernel handle values fit in 32 bits on both widths of Windows, so the
// host's values are valid as this build's HANDLE whatever its width.
void* Win32HostLink::MapHostSection(uint64_t hostHandle, uint32_t bytes) {
  HANDLE local = nullptr;
  if (bytes == 0 || !DuplicateHandle(host_, reinterpret_cast<HANDLE>(uintptr_t(hostHandle)),
                                     GetCurrentProcess(), &local, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  void* view = MapViewOfFile(local, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  CloseHandle(local);  // the view keeps the section alive
  return view;
}

void Win32HostLink::UnmapHostSection(void* view) { UnmapViewOfFile(view); }

uint32_t Win32HostLink::PlaceSectionInHost(const uint8_t* bytes, uint32_t count) {
  void* section = nullptr;
  void* view = CreateLocalSection(count, section);
  if (!view) return 0;
  std::memcpy(view, bytes, count);
  return MoveLocalSectionToHost(section, view);
}

void* Win32HostLink::CreateLocalSection(uint32_t bytes, void*& section) {
  if (bytes == 0) return nullptr;
  HANDLE made = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
  if (!made) return nullptr;
  void* view = MapViewOfFile(made, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  if (!view) {
    CloseHandle(made);
    return nullptr;
  }
  section = made;
  return view;
}

uint32_t Win32HostLink::MoveLocalSectionToHost(void* section, void* view) {
  UnmapViewOfFile(view);
  HANDLE remote = nullptr;
  // The source handle is closed whatever the outcome.
  if (!DuplicateHandle(GetCurrentProcess(), section, host_, &remote, 0, FALSE,
                       DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE))
    return 0;
  return uint32_t(uintptr_t(remote));
}

void Win32HostLink::DiscardLocalSection(void* section, void* view) {
  UnmapViewOfFile(view);
  CloseHandle(section);
}

}  // namespace companion
