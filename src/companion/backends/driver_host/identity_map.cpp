#include "companion/backends/driver_host/identity_map.hpp"

#include <algorithm>
#include <cstring>

namespace companion {

void SuffixName(TW_STR32& name, const char* suffix) {
  const size_t suffixLength = std::strlen(suffix);
  if (suffixLength > kNameCapacity) return;
  const size_t length = std::min(strnlen(name, kNameCapacity), kNameCapacity - suffixLength);
  std::memcpy(name + length, suffix, suffixLength);
  std::memset(name + length + suffixLength, 0, sizeof(TW_STR32) - length - suffixLength);
}

TW_IDENTITY PresentedIdentity(const TW_IDENTITY& cached, TW_UINT32 id, bool isolated, const std::string& name) {
  TW_IDENTITY presented = cached;
  presented.Id = id;
  // The bridge itself is a TWAIN 2 source whatever the driver is: it
  // notifies through DSM_Entry, so an application may register a callback.
  presented.SupportedGroups = cached.SupportedGroups | DF_DS2;
  presented.ProductName[sizeof(TW_STR32) - 1] = '\0';
  if (!name.empty()) {
    std::memset(presented.ProductName, 0, sizeof(TW_STR32));
    std::memcpy(presented.ProductName, name.data(), std::min(name.size(), kNameCapacity));
  } else if (isolated) {
    SuffixName(presented.ProductName, kIsolatedSuffix);
  }
  return presented;
}

void IdentityMap::Bind(TW_UINT32 bridgeId, bool isolated, const std::string& name) {
  isolated_ = isolated;
  bridgeId_ = bridgeId;
  name_ = name;
}

TW_IDENTITY IdentityMap::ToApp(const TW_IDENTITY& driverSide) const {
  return PresentedIdentity(driverSide, bridgeId_, isolated_, name_);
}

}  // namespace companion
