// The setup tool's decisions: bridge folder names, the companion's
// identity answer, and which driver a name on the command line means.
#include <gtest/gtest.h>

#include <string>

#include "setup/bridge_logic.hpp"

namespace setup {
namespace {

// Feeds fixed inputs to the setup tool's decision functions and compares the results with the
// expected ones. The folder tests check exact names first, then properties that must hold for
// hostile-looking paths. The identity tests share one complete answer text: one parses it whole,
// the other cuts it short, adds a fault line or pairs it with a failing exit code. No test depends
// on another having run.
TEST(SetupFolderName, IsSafeForAPathAndKeepsOrdinaryNames) {
  // Trailing dots and spaces go, as Windows drops them from folder names, and a name with nothing
  // left becomes Driver. Device names are reserved even with an extension, so "nul.scanner" gets
  // an underscore, while COM10 and Console only begin like one and stay.
  const struct {
    const char* product;
    const char* folder;
  } cases[] = {
      {"Acme Flatbed 3000", "Acme Flatbed 3000"},
      {"Acme/Flatbed\\3000", "Acme_Flatbed_3000"},
      {"..\\..\\system32", ".._.._system32"},
      {"..", "Driver"},
      {"", "Driver"},
      {"   ", "Driver"},
      {"Scan: \"A\" <B> | C? *", "Scan_ _A_ _B_ _ C_ _"},
      {"Name. . ", "Name"},
      {"Tab\there", "Tab_here"},
      {"CON", "CON_"},
      {"nul.scanner", "nul.scanner_"},
      {"COM1", "COM1_"},
      {"COM10", "COM10"},
      {"Console", "Console"},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderName(c.product), c.folder) << c.product;
}

TEST(SetupFolderName, NeverLeavesTheFolderItIsMadeIn) {
  for (const char* product : {"..", "../x", "a\\..\\..\\b", "C:\\Windows", "\\\\server\\share", "x/"}) {
    const std::string folder = FolderName(product);
    EXPECT_EQ(folder.find_first_of("\\/:"), std::string::npos) << product;
    EXPECT_NE(folder, "..");
    EXPECT_NE(folder, ".");
    EXPECT_FALSE(folder.empty());
  }
}

TEST(SetupBridge, OnlyOurModuleWithADriverSettingCounts) {
  EXPECT_TRUE(IsBridge(true, true));
  EXPECT_FALSE(IsBridge(true, false));   // the virtual-scanner bridge, or a broken one
  EXPECT_FALSE(IsBridge(false, true));   // someone else's folder with a Ferrox.ini
}

// The groups line must stay after the product and protocol lines: the failure test cuts the text
// at "groups" to get an incomplete answer.
constexpr char kAnswer[] =
    "[identity]\r\nmanufacturer=Acme\r\nfamily=Flatbeds\r\nproduct=Acme Flatbed 3000\r\nversion=3.12\r\n"
    "info=3.12 build 7\r\nprotocol=1.9\r\ngroups=0x00000003\r\nlanguage=13\r\ncountry=1\r\n";

TEST(SetupIdentityAnswer, ReadsTheIdentitySection) {
  const IdentityAnswer answer = ParseIdentityAnswer(kAnswer, 0);
  // ASSERT rather than EXPECT, because the lines below dereference the identity.
  ASSERT_TRUE(answer.identity) << answer.error;
  EXPECT_EQ(ProductOf(*answer.identity), "Acme Flatbed 3000");
  EXPECT_STREQ(answer.identity->Manufacturer, "Acme");
  // The unary plus makes a temporary value, so EXPECT_EQ does not bind a reference to a field that
  // may be unaligned.
  EXPECT_EQ(+answer.identity->Version.MajorNum, 3);
  EXPECT_EQ(+answer.identity->Version.MinorNum, 12);
  EXPECT_EQ(+answer.identity->ProtocolMajor, 1);
  EXPECT_EQ(+answer.identity->ProtocolMinor, 9);
  EXPECT_EQ(+answer.identity->SupportedGroups, 3u);
  EXPECT_EQ(+answer.identity->Id, 0u);
}

TEST(SetupIdentityAnswer, GivesTheReasonWhenThereIsNone) {
  const std::string incomplete = std::string(kAnswer).substr(0, std::string(kAnswer).find("groups"));
  const std::string longName = "[identity]\nproduct=" + std::string(40, 'x') + "\n";
  // The exit code matters as much as the text: a complete answer with status 1 is still refused.
  // For a fault, the error keeps only what stands between "fault: " and ": companion ends",
  // without the leading time.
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

TEST(SetupNames, MatchProductOrFileWithoutRegardToCase) {
  const char* product = "Acme Flatbed 3000";
  const char* file = "Acme\\acmeflat32.ds";
  for (const char* name : {"Acme Flatbed 3000", "acme flatbed 3000", "acmeflat32", "ACMEFLAT32.DS", "acme\\acmeflat32.ds"})
    EXPECT_TRUE(NameMatches(name, product, file)) << name;
  // Partial names must not match: "acmeflat" is only the start of the file name, and a folder,
  // when given, has to agree too.
  for (const char* name : {"", "Acme", "acmeflat", "acmeflat32.d", "Flatbed 3000", "other\\acmeflat32.ds"})
    EXPECT_FALSE(NameMatches(name, product, file)) << name;
}

}  // namespace
}  // namespace setup
