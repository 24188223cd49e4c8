// What the companion needs of the host process for image bytes: the
// section of each memory transfer (a handle of the host) mapped here, and
// each native answer's section placed there. Win32 does it through the
// host process handle; unit tests use an in-memory stand-in.
#pragma once

#include <cstdint>

namespace companion {

class HostLink {
 public:
  virtual ~HostLink() = default;
  // This process's view of the first `bytes` bytes of the host's section
  // `hostHandle`, or NULL.
  virtual void* MapHostSection(uint64_t hostHandle, uint32_t bytes) = 0;
  virtual void UnmapHostSection(void* view) = 0;
  // A new section holding `count` bytes from `bytes`, placed in the host:
  // its handle value there, or 0 on failure (the section is then gone).
  virtual uint32_t PlaceSectionInHost(const uint8_t* bytes, uint32_t count) = 0;

  // A section of this process, mapped whole, that the backend fills as
  // the block of a native image, so that the image reaches the host with no
  // copy here. NULL on failure; `section` identifies it afterwards.
  virtual void* CreateLocalSection(uint32_t bytes, void*& section) = 0;
  // Unmaps it and moves it into the host: its handle value there, or 0 (the
  // section is then gone).
  virtual uint32_t MoveLocalSectionToHost(void* section, void* view) = 0;
  virtual void DiscardLocalSection(void* section, void* view) = 0;
};

}  // namespace companion
