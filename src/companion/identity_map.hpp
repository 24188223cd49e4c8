// The driver host sits between two DSM sessions. The application's DSM
// knows the application and this bridge by its own Ids; the host's DSM
// knows the host and the driver by others. The application sees the
// driver's own identity (manufacturer, family, version, groups) under the
// bridge's Id and the presented name; the driver sees the host's session.
#pragma once

#include "twain/twain.hpp"

namespace companion {

// The suffix that tells the bridge from the driver when the application's
// DSM lists both (a driver of the application's own bitness).
inline constexpr char kIsolatedSuffix[] = " (isolated)";

// `name` with `suffix` appended, the name cut short where both would not
// fit in a TW_STR32 with its terminator; the rest zero-filled.
void SuffixName(TW_STR32& name, const char* suffix);

class IdentityMap {
 public:
  // At MSG_OPENDS: the Id the application's DSM gave the bridge, and the
  // driver's identity as the host's DSM opened it.
  void Bind(TW_UINT32 bridgeId, const TW_IDENTITY& driver, bool isolated);
  void Clear() { *this = IdentityMap{}; }
  bool Bound() const { return bound_; }

  // An identity of the driver, as the application is to see it
  // (PresentedIdentity under the bridge's Id).
  TW_IDENTITY ToApp(const TW_IDENTITY& driverSide) const;
  // The driver's identity for one the application names, which must be
  // the bridge's; false for any other.
  bool ToDriver(const TW_IDENTITY& appSide, TW_IDENTITY& out) const;
  // True when `origin` (a notification's) is the bound driver.
  bool IsDriver(const TW_IDENTITY* origin) const;
  const TW_IDENTITY& Driver() const { return driver_; }

 private:
  bool bound_ = false;
  bool isolated_ = false;
  TW_UINT32 bridgeId_ = 0;
  TW_IDENTITY driver_{};
};

// The identity enumeration presents for the cached one: `id` as the
// DSM's, the presented name, and DF_DS2 (the bridge is a TWAIN 2 source
// even for a 1.x driver).
TW_IDENTITY PresentedIdentity(const TW_IDENTITY& cached, TW_UINT32 id, bool isolated);

}  // namespace companion
