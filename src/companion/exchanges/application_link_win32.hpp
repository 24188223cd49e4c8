// The link to the application's process over its handle from the command
// line.
#pragma once

#include <windows.h>

#include "companion/exchanges/application_link.hpp"

namespace companion {

class Win32ApplicationLink final : public ApplicationLink {
 public:
  explicit Win32ApplicationLink(HANDLE applicationProcess) : application_(applicationProcess) {}
  void* MapApplicationSection(uint64_t applicationHandle, uint32_t bytes) override;
  void UnmapApplicationSection(void* view) override;
  uint32_t PlaceSectionInApplication(const uint8_t* bytes, uint32_t count) override;
  void* CreateLocalSection(uint32_t bytes, void*& section) override;
  uint32_t MoveLocalSectionToApplication(void* section, void* view) override;
  void DiscardLocalSection(void* section, void* view) override;

 private:
  HANDLE application_;
};

}  // namespace companion
