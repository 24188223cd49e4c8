/*
 * Builds the identity an application gives the DSM, and reads text fields from identities without
 * running past their fixed size.
 */
#include "twapp/identity.hpp"

#include <cstring>

#include "version/version.h"

namespace twapp {
namespace {

void Put(TW_STR32& field, const char* text) {
  // The reference keeps the array type, so sizeof is the whole field. Copying one byte less leaves
  // the last zero in place, and a null text gives an empty field.
  std::memset(field, 0, sizeof field);
  if (text) std::strncpy(field, text, sizeof field - 1);
}

}  // namespace

TW_IDENTITY MakeAppIdentity(const AppDescription& d) {
  TW_IDENTITY id{};
  id.Version.MajorNum = d.versionMajor;
  id.Version.MinorNum = d.versionMinor;
  id.Version.Language = d.language;
  id.Version.Country = d.country;
  Put(id.Version.Info, d.info);
  id.ProtocolMajor = d.protocolMajor;
  id.ProtocolMinor = d.protocolMinor;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  Put(id.Manufacturer, d.manufacturer);
  Put(id.ProductFamily, d.family);
  Put(id.ProductName, d.product);
  return id;
}

TW_IDENTITY ProjectAppIdentity(const char* family, const char* product, const char* info,
                               TW_UINT16 protocolMinor) {
  // Language and country are left out, so AppDescription's defaults apply.
  return MakeAppIdentity({"Orvale", family, product, info, ORVALE_VERSION_MAJOR, ORVALE_VERSION_MINOR, 2,
                          protocolMinor});
}

std::string Text(const TW_STR32& field) { return std::string(field, strnlen(field, sizeof field)); }

bool HasProductName(const TW_IDENTITY& identity, const std::string& name) {
  // The whole name must match, case included.
  return Text(identity.ProductName) == name;
}

}  // namespace twapp
