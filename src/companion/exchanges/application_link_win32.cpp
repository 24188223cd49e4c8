#include "companion/exchanges/application_link_win32.hpp"

#include <cstring>

namespace companion {

namespace {

// A multiple of every Windows allocation granularity (64 KiB), as a view's
// offset must be.
constexpr uint32_t kPlacingWindow = 4u << 20;

// Moves `section` into the application's process: its handle value there, or 0. Our handle
// is closed whatever the outcome.
uint32_t HandToApplication(HANDLE application, HANDLE section) {
  HANDLE remote = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), section, application, &remote, 0, FALSE,
                       DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE))
    return 0;
  return uint32_t(uintptr_t(remote));
}

}  // namespace

// Kernel handle values fit in 32 bits on both widths of Windows, so the
// application's values are valid as this build's HANDLE whatever its width.
void* Win32ApplicationLink::MapApplicationSection(uint64_t applicationHandle, uint32_t bytes) {
  HANDLE local = nullptr;
  if (bytes == 0 || !DuplicateHandle(application_, reinterpret_cast<HANDLE>(uintptr_t(applicationHandle)),
                                     GetCurrentProcess(), &local, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  void* view = MapViewOfFile(local, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  CloseHandle(local);  // the view keeps the section alive
  return view;
}

void Win32ApplicationLink::UnmapApplicationSection(void* view) { UnmapViewOfFile(view); }

// The bytes go in through a window that moves along the section, so that a
// 32-bit companion never holds a second whole copy of a page beside the
// driver's block (a 600 dpi colour page is over 100 MB).
uint32_t Win32ApplicationLink::PlaceSectionInApplication(const uint8_t* bytes, uint32_t count) {
  if (count == 0) return 0;
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, count, nullptr);
  if (!section) return 0;
  for (uint32_t at = 0; at < count;) {
    const uint32_t length = count - at < kPlacingWindow ? count - at : kPlacingWindow;
    void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, at, length);
    if (!view) {
      CloseHandle(section);
      return 0;
    }
    std::memcpy(view, bytes + at, length);
    UnmapViewOfFile(view);
    at += length;
  }
  return HandToApplication(application_, section);
}

void* Win32ApplicationLink::CreateLocalSection(uint32_t bytes, void*& section) {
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

uint32_t Win32ApplicationLink::MoveLocalSectionToApplication(void* section, void* view) {
  UnmapViewOfFile(view);
  return HandToApplication(application_, section);
}

void Win32ApplicationLink::DiscardLocalSection(void* section, void* view) {
  UnmapViewOfFile(view);
  CloseHandle(section);
}

}  // namespace companion
