// The driver host sits between two DSM sessions. The application's DSM
// knows the application and this bridge by its own Ids; the host's DSM
// knows the host and the driver by others. The application sees the
// driver's own identity (manufacturer, family, version, groups) under the
// bridge's Id and the presented name; the driver sees the host's session.
#pragma once

#include <cstddef>
#include <string>

#include "twain/twain.hpp"

namespace companion {

// The suffix that tells the bridge from the driver when the application's
// DSM lists both (a driver of the application's own bitness).
inline constexpr char kIsolatedSuffix[] = " (isolated)";
// The suffix of a 32-bit driver's bridge when a 64-bit source of the same
// name is installed (the setup tool writes the name into Ferrox.ini).
inline constexpr char kTwinSuffix[] = " (32-bit)";

// A TWAIN name holds 32 characters: a DSM drops what comes after.
inline constexpr size_t kNameCapacity = 32;

// `name` with `suffix` appended, the name cut short where both would not
// fit in kNameCapacity characters; the rest zero-filled.
void SuffixName(TW_STR32& name, const char* suffix);

class IdentityMap {
 public:
  // At MSG_OPENDS: the Id the application's DSM gave the bridge, whether
  // the bridge's name needs the suffix, and the name Ferrox.ini gives the
  // bridge (empty: none).
  void Bind(TW_UINT32 bridgeId, bool isolated, const std::string& name);
  void Clear() { *this = IdentityMap{}; }

  // An identity of the driver as the host's DSM knows it (any Id of that
  // session), as the application is to see it: PresentedIdentity under the
  // bridge's Id.
  TW_IDENTITY ToApp(const TW_IDENTITY& driverSide) const;

 private:
  bool isolated_ = false;
  TW_UINT32 bridgeId_ = 0;
  std::string name_;
};

// The identity enumeration presents for the cached one: `id` as the
// DSM's, the presented name (`name` when not empty, cut to kNameCapacity;
// else the driver's, with the suffix when `isolated`), and DF_DS2 (the
// bridge is a TWAIN 2 source even for a 1.x driver).
TW_IDENTITY PresentedIdentity(const TW_IDENTITY& cached, TW_UINT32 id, bool isolated, const std::string& name);

}  // namespace companion
