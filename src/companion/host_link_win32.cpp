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
  if (count == 0) return 0;
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, count, nullptr);
  if (!section) return 0;
  void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, count);
  if (!view) {
    CloseHandle(section);
    return 0;
  }
  std::memcpy(view, bytes, count);
  UnmapViewOfFile(view);
  HANDLE remote = nullptr;
  // The source handle is closed whatever the outcome.
  if (!DuplicateHandle(GetCurrentProcess(), section, host_, &remote, 0, FALSE,
                       DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE))
    return 0;
  return uint32_t(uintptr_t(remote));
}

}  // namespace companion
