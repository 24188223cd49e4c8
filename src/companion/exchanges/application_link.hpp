// What the companion needs of the application's process for image bytes:
// the section of each memory transfer (a handle of the application's)
// mapped here, and each native answer's section placed there. Win32 does
// it through the application's process handle; unit tests use an
// in-memory stand-in.
#pragma once

#include <cstdint>

namespace companion {

class ApplicationLink {
 public:
  virtual ~ApplicationLink() = default;
  // This process's view of the first `bytes` bytes of the application's section
  // `applicationHandle`, or NULL.
  virtual void* MapApplicationSection(uint64_t applicationHandle, uint32_t bytes) = 0;
  virtual void UnmapApplicationSection(void* view) = 0;
  // A new section holding `count` bytes from `bytes`, placed in the
  // application's process:
  // its handle value there, or 0 on failure (the section is then gone).
  virtual uint32_t PlaceSectionInApplication(const uint8_t* bytes, uint32_t count) = 0;

  // A section of this process, mapped whole, that the backend fills as
  // the block of a native image, so that the image reaches the application with no
  // copy here. NULL on failure; `section` identifies it afterwards.
  virtual void* CreateLocalSection(uint32_t bytes, void*& section) = 0;
  // Unmaps it and moves it into the application's process: its handle value there, or 0 (the
  // section is then gone).
  virtual uint32_t MoveLocalSectionToApplication(void* section, void* view) = 0;
  virtual void DiscardLocalSection(void* section, void* view) = 0;
};

}  // namespace companion
