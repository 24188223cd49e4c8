// Ferrox.ini's values: which driver a bridge hosts and its cached identity.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "companion/backends/driver_host/ferrox_ini.hpp"

namespace companion::ini {
namespace {

using File = std::map<std::string, std::string>;  // "section.key" -> value

// The returned lambda holds a reference to the map, so the map must outlive the Lookup; a
// temporary passed inline lasts only until the end of that full expression. A missing key gives
// nullopt, while a key stored with an empty value gives an empty string, and the tests use both.
Lookup Over(const File& file) {
  return [&file](const char* section, const char* key) -> std::optional<std::string> {
    auto at = file.find(std::string(section) + "." + key);
    if (at == file.end()) return std::nullopt;
    return at->second;
  };
}

// A baseline where every identity key is valid and identity.product equals driver.product. Tests
// copy it and change one entry, so a different result comes from that entry alone. It leaves out
// driver.name, which must then read as empty.
File Complete() {
  return {{"driver.product", "Scanner"},         {"driver.file", "Maker\\scan64.ds"},
          {"identity.manufacturer", "Maker"},    {"identity.family", "Flatbeds"},
          {"identity.product", "Scanner"},       {"identity.version", "3.12"},
          {"identity.info", "3.12 build 7"},     {"identity.protocol", "2.4"},
          {"identity.groups", "0x40000003"},     {"identity.language", "13"},
          {"identity.country", "1"}};
}

TEST(FerroxIni, ReadsTheDriverAndItsIdentity) {
  const File file = Complete();
  const auto driver = ReadHostedDriver(Over(file));
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->product, "Scanner");
  EXPECT_EQ(driver->file, "Maker\\scan64.ds");
  EXPECT_EQ(driver->name, "");
  ASSERT_TRUE(driver->identity);
  File named = file;
  named["driver.name"] = "Scanner (32-bit)";
  const auto twin = ReadHostedDriver(Over(named));
  ASSERT_TRUE(twin && twin->identity) << "the bridge's own name leaves the identity valid";
  EXPECT_EQ(twin->name, "Scanner (32-bit)");
  const TW_IDENTITY& id = *driver->identity;
  // The cast hands gtest a temporary copy, since its reference parameters should not bind to a
  // field of the packed TWAIN struct.
  EXPECT_EQ(TW_UINT32(id.Id), 0u);
  EXPECT_STREQ(id.Manufacturer, "Maker");
  EXPECT_STREQ(id.ProductFamily, "Flatbeds");
  EXPECT_STREQ(id.ProductName, "Scanner");
  EXPECT_STREQ(id.Version.Info, "3.12 build 7");
  EXPECT_EQ(id.Version.MajorNum, 3);
  EXPECT_EQ(id.Version.MinorNum, 12);
  EXPECT_EQ(id.ProtocolMajor, 2);
  EXPECT_EQ(id.ProtocolMinor, 4);
  // 0x40000003 is DF_DS2 (0x40000000) plus DG_IMAGE (2) plus DG_CONTROL (1).
  EXPECT_EQ(TW_UINT32(id.SupportedGroups), DF_DS2 | DG_CONTROL | DG_IMAGE);
  EXPECT_EQ(id.Version.Language, 13);
  EXPECT_EQ(id.Version.Country, 1);
}

// Only a non-empty driver.product selects a driver: an empty product counts as none, and a file
// path alone is not enough.
TEST(FerroxIni, NoDriverKeepsTheVirtualScanner) {
  EXPECT_FALSE(ReadHostedDriver(Over({})));
  EXPECT_FALSE(ReadHostedDriver(Over({{"driver.product", ""}})));
  EXPECT_FALSE(ReadHostedDriver(Over({{"driver.file", "x.ds"}})));
  const auto bare = ReadHostedDriver(Over({{"driver.product", "Scanner"}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->file, "");
  EXPECT_EQ(bare->name, "");
  EXPECT_FALSE(bare->identity) << "no [identity]: the driver is to be asked";
}

TEST(FerroxIni, AnIdentityWithAnyBadKeyIsNotCached) {
  struct Case {
    const char* key;
    const char* value;  // nullptr: the key is missing
  };
  // Each row spoils one key of a fresh Complete(). The numeric rows sit just past a limit, such as
  // 65536 for a 16-bit field and 0x100000000 for a 32-bit one, or carry a sign, a trailing space
  // or no digits.
  const Case table[] = {
      {"identity.manufacturer", nullptr},
      {"identity.product", "Another Scanner"},  // left from an earlier driver
      {"identity.family", "0123456789012345678901234567890123"},  // 34 bytes
      {"identity.version", "3"},
      {"identity.version", "3.x"},
      {"identity.version", "3.65536"},
      {"identity.version", "-3.1"},
      {"identity.protocol", ""},
      {"identity.groups", "0x"},
      {"identity.groups", "0x100000000"},
      {"identity.groups", "12 "},
      {"identity.language", "65536"},
      {"identity.country", "+1"},
  };
  for (const Case& c : table) {
    File file = Complete();
    if (c.value) file[c.key] = c.value; else file.erase(c.key);
    const auto driver = ReadHostedDriver(Over(file));
    // A bad identity key costs only the cached identity; the driver itself must still be returned.
    ASSERT_TRUE(driver) << c.key;
    EXPECT_FALSE(driver->identity) << c.key << "=" << (c.value ? c.value : "(missing)");
  }
  File decimal = Complete();
  decimal["identity.groups"] = "010";
  EXPECT_EQ(TW_UINT32(ReadHostedDriver(Over(decimal))->identity->SupportedGroups), 10u) << "never octal";
  // The string fields hold 34 bytes including the terminator, so 33 characters is the longest that
  // fits and the 34-character family above is refused.
  File longest = Complete();
  longest["identity.info"] = std::string(33, 'i');
  EXPECT_TRUE(ReadHostedDriver(Over(longest))->identity) << "33 bytes fit";
}

TEST(FerroxIni, WrittenIdentityReadsBackTheSame) {
  TW_IDENTITY id{};
  id.Id = 77;  // never written: Ids belong to a DSM session
  // 65535 is the largest value the 16-bit version and language fields take, so the round trip
  // covers the upper limit.
  id.Version = {65535, 0, 65535, 33, "x"};
  id.ProtocolMajor = 1;
  id.ProtocolMinor = 9;
  id.SupportedGroups = 0xFFFFFFFF;
  std::strcpy(id.Manufacturer, "M");
  std::strcpy(id.ProductFamily, "");
  // Fills all but the last byte, which id{} already zeroed, so the name stays terminated.
  std::memset(id.ProductName, 'P', 33);
  // The product must match the identity's ProductName, or the reader would drop the identity.
  File file{{"driver.product", std::string(33, 'P')}};
  for (const auto& [key, value] : IdentityEntries(id)) file[std::string("identity.") + key] = value;
  EXPECT_EQ(file["identity.groups"], "0xFFFFFFFF");
  EXPECT_EQ(file["identity.version"], "65535.0");
  const auto driver = ReadHostedDriver(Over(file));
  ASSERT_TRUE(driver && driver->identity);
  TW_IDENTITY expected = id;
  expected.Id = 0;
  // Compares whole structs, so the bytes after each string's terminator must also be zero in the
  // identity read back.
  EXPECT_EQ(0, std::memcmp(&*driver->identity, &expected, sizeof expected));
}

}  // namespace
}  // namespace companion::ini
