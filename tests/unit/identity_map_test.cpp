// The driver host's identities between the application's DSM session and
// its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "companion/backends/driver_host/identity_map.hpp"

namespace companion {
namespace {

// The struct starts zeroed and the copy stops one byte short of the array, so even an overlong
// name stays terminated.
TW_IDENTITY Driver(const char* name, TW_UINT32 id) {
  TW_IDENTITY identity{};
  identity.Id = id;
  identity.Version = {3, 7, 13, 1, "3.7 build 12"};
  identity.ProtocolMajor = 2;
  identity.ProtocolMinor = 4;
  identity.SupportedGroups = DF_DS2 | DG_CONTROL | DG_IMAGE;
  std::strcpy(identity.Manufacturer, "Maker");
  std::strcpy(identity.ProductFamily, "Family");
  std::strncpy(identity.ProductName, name, sizeof identity.ProductName - 1);
  return identity;
}

TEST(IdentityMap, SuffixFitsTheNameWithItsTerminator) {
  struct Case {
    std::string name, expected;
    const char* suffix = kIsolatedSuffix;
  };
  const Case table[] = {
      {"Scanner", "Scanner (isolated)"},
      {"", " (isolated)"},
      // A DSM keeps 32 characters of a name: a long one is cut to 21 so
      // that the whole, suffix included, is 32.
      {std::string(33, 'A'), std::string(21, 'A') + " (isolated)"},
      {std::string(22, 'B'), std::string(21, 'B') + " (isolated)"},
      {std::string(21, 'C'), std::string(21, 'C') + " (isolated)"},
      {std::string(24, 'D'), std::string(23, 'D') + " (32-bit)", kTwinSuffix},
      {std::string(23, 'E'), std::string(23, 'E') + " (32-bit)", kTwinSuffix},
  };
  for (const Case& c : table) {
    TW_STR32 name;
    std::memset(name, 0x7F, sizeof name);
    std::memcpy(name, c.name.c_str(), std::min(c.name.size() + 1, sizeof name));
    name[sizeof name - 1] = '\0';
    SuffixName(name, c.suffix);
    EXPECT_EQ(std::string(name), c.expected);
    EXPECT_LE(std::string(name).size(), kNameCapacity);
    for (size_t i = c.expected.size(); i < sizeof name; ++i) EXPECT_EQ(name[i], 0) << "byte " << i;
  }
}

TEST(IdentityMap, ApplicationSeesTheDriverUnderTheBridgesId) {
  IdentityMap map;
  const TW_IDENTITY driver = Driver("Scanner", 5);
  map.Bind(42, true, "");

  const TW_IDENTITY seen = map.ToApp(driver);
  EXPECT_EQ(TW_UINT32(seen.Id), 42u);
  EXPECT_STREQ(seen.ProductName, "Scanner (isolated)");
  EXPECT_STREQ(seen.Manufacturer, "Maker");
  EXPECT_STREQ(seen.ProductFamily, "Family");
  EXPECT_STREQ(seen.Version.Info, "3.7 build 12");
  EXPECT_EQ(TW_UINT16(seen.Version.MajorNum), 3);
  EXPECT_EQ(TW_UINT32(seen.SupportedGroups), TW_UINT32(driver.SupportedGroups));

  // A later identity of the driver (DAT_IDENTITY / MSG_GET while open) is
  // mapped the same way, whatever Id the driver host's DSM gave it.
  TW_IDENTITY later = driver;
  later.Id = 77;
  EXPECT_EQ(TW_UINT32(map.ToApp(later).Id), 42u);

  map.Clear();
  map.Bind(50, true, "");
  EXPECT_EQ(TW_UINT32(map.ToApp(driver).Id), 50u) << "a new session, a new Id";
}

TEST(IdentityMap, DriversOfTheOtherBitnessKeepTheirNames) {
  IdentityMap map;
  TW_IDENTITY driver = Driver("Old Scanner", 2);
  driver.ProtocolMajor = 1;
  driver.ProtocolMinor = 9;
  driver.SupportedGroups = DG_CONTROL | DG_IMAGE;  // a TWAIN 1.x driver
  map.Bind(9, false, "");
  const TW_IDENTITY seen = map.ToApp(driver);
  EXPECT_STREQ(seen.ProductName, "Old Scanner");
  EXPECT_EQ(TW_UINT32(seen.SupportedGroups), DG_CONTROL | DG_IMAGE | DF_DS2)
      << "the bridge is a TWAIN 2 source";
  EXPECT_EQ(TW_UINT16(seen.ProtocolMajor), 1) << "the rest is the driver's";
  const TW_IDENTITY enumerated = PresentedIdentity(driver, 17, false, "");
  EXPECT_EQ(TW_UINT32(enumerated.Id), 17u);
  EXPECT_STREQ(enumerated.ProductName, "Old Scanner");
  EXPECT_STREQ(PresentedIdentity(driver, 17, true, "").ProductName, "Old Scanner (isolated)");
}

// A 32-bit driver with a 64-bit twin: Ferrox.ini names the bridge apart,
// in enumeration and in every identity of the open driver.
TEST(IdentityMap, TheNameFerroxIniGivesTheBridgeStandsForTheDriversName) {
  const TW_IDENTITY driver = Driver("Scanner", 2);
  EXPECT_STREQ(PresentedIdentity(driver, 17, false, "Scanner (32-bit)").ProductName, "Scanner (32-bit)");
  const TW_IDENTITY cut = PresentedIdentity(driver, 17, true, std::string(40, 'N'));
  EXPECT_EQ(std::string(cut.ProductName), std::string(32, 'N'));
  EXPECT_EQ(cut.ProductName[32], 0);
  EXPECT_EQ(cut.ProductName[33], 0);
  IdentityMap map;
  map.Bind(9, false, "Scanner (32-bit)");
  EXPECT_STREQ(map.ToApp(driver).ProductName, "Scanner (32-bit)");
  EXPECT_STREQ(map.ToApp(driver).Manufacturer, "Maker");
}

}  // namespace
}  // namespace companion
