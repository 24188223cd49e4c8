// A 32-bit companion's file names for its driver: the application's
// System32 reached through Sysnative, and back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "companion/exchanges/file_redirection.hpp"

namespace companion {
namespace {

constexpr char kSystem[] = "C:\\windows\\system32";
constexpr char kAlias[] = "C:\\windows\\Sysnative";

struct Case {
  const char* name;
  const char* driver;  // what the driver gets
};

TEST(FileRedirection, NamesInsideTheSystemFolderGoThroughTheAlias) {
  const Case cases[] = {
      {"C:\\windows\\system32\\page.bmp", "C:\\windows\\Sysnative\\page.bmp"},
      {"c:\\WINDOWS\\System32\\sub\\page.tif", "C:\\windows\\Sysnative\\sub\\page.tif"},
      {"C:\\windows\\system32/page.bmp", "C:\\windows\\Sysnative/page.bmp"},
      {"C:\\windows\\system32", "C:\\windows\\Sysnative"},
      // Not inside the folder: as given.
      {"C:\\windows\\system32x\\page.bmp", "C:\\windows\\system32x\\page.bmp"},
      {"C:\\windows\\syswow64\\page.bmp", "C:\\windows\\syswow64\\page.bmp"},
      {"D:\\scans\\page.bmp", "D:\\scans\\page.bmp"},
      {"page.bmp", "page.bmp"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[256] = {};
    std::strcpy(name, c.name);
    ASSERT_TRUE(MoveIntoFolder(name, sizeof name, kSystem, kAlias));
    EXPECT_STREQ(name, c.driver);
    // The driver's answer goes back to the application's folder.
    ASSERT_TRUE(MoveIntoFolder(name, sizeof name, kAlias, kSystem));
    if (std::strncmp(c.driver, kAlias, sizeof kAlias - 1) == 0)
      EXPECT_EQ(std::string(name), std::string(kSystem) + (c.driver + sizeof kAlias - 1));
    else
      EXPECT_STREQ(name, c.name);
  }
}

// The alias is one character longer: a name that would no longer fit is
// refused and left as it was, never cut short.
TEST(FileRedirection, ANameThatWouldNotFitIsRefusedUntouched) {
  char name[256];
  const std::string full = std::string(kSystem) + "\\" + std::string(255 - sizeof kSystem, 'a');
  ASSERT_EQ(full.size(), 255u);
  std::strcpy(name, full.c_str());
  EXPECT_FALSE(MoveIntoFolder(name, sizeof name, kSystem, kAlias));
  EXPECT_EQ(std::string(name), full);
  name[254] = '\0';  // one shorter fits exactly
  EXPECT_TRUE(MoveIntoFolder(name, sizeof name, kSystem, kAlias));
  EXPECT_EQ(std::strlen(name), 255u);
}

TEST(FileRedirection, NoRedirectionChangesNothing) {
  char name[256] = "C:\\windows\\system32\\page.bmp";
  EXPECT_TRUE(MoveIntoFolder(name, sizeof name, nullptr, nullptr));
  EXPECT_STREQ(name, "C:\\windows\\system32\\page.bmp");
}

}  // namespace
}  // namespace companion
