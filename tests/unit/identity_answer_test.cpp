// The reader of a companion's --identify answer, which the driver host and
// the setup tool take a driver's identity from.
#include <gtest/gtest.h>

#include <string>

#include "companion/backends/driver_host/identity_answer.hpp"

namespace companion {
namespace {

constexpr char kAnswer[] =
    "[identity]\r\nmanufacturer=Acme\r\nfamily=Flatbeds\r\nproduct=Acme Flatbed 3000\r\nversion=3.12\r\n"
    "info=3.12 build 7\r\nprotocol=1.9\r\ngroups=0x00000003\r\nlanguage=13\r\ncountry=1\r\n";

TEST(DriverHostIdentityAnswer, ReadsTheIdentitySection) {
  const IdentityAnswer answer = ParseIdentityAnswer(kAnswer, 0);
  ASSERT_TRUE(answer.identity) << answer.error;
  EXPECT_STREQ(answer.identity->ProductName, "Acme Flatbed 3000");
  EXPECT_STREQ(answer.identity->Manufacturer, "Acme");
  EXPECT_EQ(+answer.identity->Version.MajorNum, 3);
  EXPECT_EQ(+answer.identity->Version.MinorNum, 12);
  EXPECT_EQ(+answer.identity->ProtocolMajor, 1);
  EXPECT_EQ(+answer.identity->ProtocolMinor, 9);
  EXPECT_EQ(+answer.identity->SupportedGroups, 3u);
  EXPECT_EQ(+answer.identity->Id, 0u);
}

TEST(DriverHostIdentityAnswer, GivesTheReasonWhenThereIsNone) {
  const std::string incomplete = std::string(kAnswer).substr(0, std::string(kAnswer).find("groups"));
  const std::string longName = "[identity]\nproduct=" + std::string(40, 'x') + "\n";
  const struct {
    std::string output;
    unsigned long exitCode;
    const char* error;
  } cases[] = {
      {"error=it does not load (Windows error 193)\n", 1, "it does not load (Windows error 193)"},
      {"19:01:02.003 fault: access violation reading 0x0 at bad.ds+0x10 on thread 9: companion ends\n", 3,
       "it crashed (access violation reading 0x0 at bad.ds+0x10 on thread 9)"},
      // A fault while the answer was being written: the fault wins.
      {std::string(kAnswer) + "fault: stack overflow: companion ends\n", 3, "it crashed (stack overflow)"},
      {incomplete, 0, "its answer cannot be read"},
      {longName, 0, "its answer cannot be read"},
      {"", 0, "its answer cannot be read"},
      {"", 2, "the companion ended with status 2 and no answer"},
      {kAnswer, 1, "the companion ended with status 1 and no answer"},
  };
  for (const auto& c : cases) {
    const IdentityAnswer answer = ParseIdentityAnswer(c.output, c.exitCode);
    EXPECT_FALSE(answer.identity) << c.output;
    EXPECT_EQ(answer.error, c.error) << c.output;
  }
}

}  // namespace
}  // namespace companion
