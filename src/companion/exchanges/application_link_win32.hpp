// The host link over the host process handle from the command line.
#pragma once

#include <windows.h>

#include "companion/exchanges/application_link.hpp"

namespace companion {

class Win32HostLink final : public HostLink {
 public:
  explicit Win32HostLink(HANDLE hostProcess) : host_(hostProcess) {}
  void* MapHostSection(uint64_t hostHandle, uint32_t bytes) override;
  void UnmapHostSection(void* view) override;
  uint32_t PlaceSectionInHost(const uint8_t* bytes, uint32_t count) override;
  void* CreateLocalSection(uint32_t bytes, void*& section) override;
  uint32_t MoveLocalSectionToHost(void* section, void* view) override;
  void DiscardLocalSection(void* section, void* view) override;

 private:
  HANDLE host_;
};

}  // namespace companion
