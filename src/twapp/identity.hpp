// An application's TWAIN identity, and the bounded text fields of any
// identity: a TW_STR32 from a DSM or a source need not end in a NUL.
#pragma once

#include <string>

#include "twain/twain.hpp"

namespace twapp {

struct AppDescription {
  const char* manufacturer;
  const char* family;
  const char* product;
  const char* info;  // Version.Info, e.g. "twscan 0.1.0"
  TW_UINT16 versionMajor, versionMinor;
  TW_UINT16 protocolMajor, protocolMinor;
  TW_UINT16 language = TWLG_ENGLISH_USA;
  TW_UINT16 country = TWCY_USA;
};

// A TWAIN 2 application identity (DG_CONTROL | DG_IMAGE | DF_APP2), Id 0
// for the DSM to assign; texts longer than a TW_STR32 holds are cut.
TW_IDENTITY MakeAppIdentity(const AppDescription& description);

// The identity of one of the project's own applications (twscan, the bench,
// the driver host): our manufacturer, the one version (version/version.h),
// TWAIN 2.`protocolMinor`; `info` is its Version.Info.
TW_IDENTITY ProjectAppIdentity(const char* family, const char* product, const char* info,
                               TW_UINT16 protocolMinor);

// The text of a TW_STR32 field, up to its first NUL or its end.
std::string Text(const TW_STR32& field);

// True when the identity's ProductName is exactly `name`.
bool HasProductName(const TW_IDENTITY& identity, const std::string& name);

}  // namespace twapp
