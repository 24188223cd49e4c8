// The setup tool's decisions: bridge folder names, and which driver a name
// on the command line means.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

TW_IDENTITY Identity(const char* product, const char* manufacturer) {
  TW_IDENTITY id{};
  std::strncpy(id.ProductName, product, sizeof id.ProductName - 1);
  std::strncpy(id.Manufacturer, manufacturer, sizeof id.Manufacturer - 1);
  id.Version.MajorNum = 2;
  id.Version.MinorNum = 1;
  return id;
}

TEST(SetupTwins, SameProductAndManufacturerWhereBothGiveOne) {
  const struct {
    const char *product32, *maker32, *product64, *maker64;
    bool twin;
  } cases[] = {
      {"Acme Flatbed", "Acme", "Acme Flatbed", "Acme", true},
      {"Acme Flatbed", "Acme", "ACME FLATBED", "acme", true},  // applications match names without case
      {"Acme Flatbed", "", "Acme Flatbed", "Acme", true},
      {"Acme Flatbed", "Acme", "Acme Flatbed", "", true},
      {"Acme Flatbed", "Acme", "Acme Flatbed", "Other", false},
      {"Acme Flatbed", "Acme", "Acme Flatbed 2", "Acme", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsTwin(Identity(c.product32, c.maker32), Identity(c.product64, c.maker64)), c.twin)
        << c.product32 << "/" << c.maker32 << " against " << c.product64 << "/" << c.maker64;
}

TEST(SetupTwins, ABridgeBesideASourceOfItsNameGetsANameOfItsOwnWithin32Characters) {
  const std::vector<TW_IDENTITY> none;
  const std::vector<TW_IDENTITY> sources = {Identity("Other", "X"), Identity("acme flatbed", "Someone else")};
  EXPECT_EQ(BridgeName(Identity("Acme Flatbed", "Acme"), none), "");
  EXPECT_EQ(BridgeName(Identity("Acme Flatbed 3000", "Acme"), sources), "") << "no source of that name";
  // Another maker's source of the same name is no twin, but the names
  // would still clash.
  EXPECT_EQ(BridgeName(Identity("Acme Flatbed", "Acme"), sources), "Acme Flatbed (32-bit)");
  const std::string longest(32, 'L');
  const std::string name = BridgeName(Identity(longest.c_str(), ""), {Identity(longest.c_str(), "")});
  EXPECT_EQ(name, std::string(23, 'L') + " (32-bit)");
  EXPECT_EQ(name.size(), 32u);
}

TEST(SetupCommandLine, SaysWhatIsWrong) {
  using Args = std::vector<std::string>;
  const struct {
    Args args;
    const char* error;
  } wrong[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "no command \"frobnicate\""},
      {{"add"}, "add needs the name of a driver, or --all"},
      {{"add", ""}, "add needs the name of a driver, or --all"},
      {{"remove"}, "remove needs the name of a bridge, or --all"},
      {{"add", "Acme", "Flatbed"}, "add takes one name, not \"Flatbed\" after it (put a name with blanks in quotes)"},
      {{"add", "--al"}, "add knows no option --al (only --all)"},
      {{"list", "extra"}, "list takes nothing after it, not \"extra\""},
      {{"list", "--choices"}, "list --choices needs the file to write the choices to"},
      {{"status", "x"}, "status takes nothing after it, not \"x\""},
      {{"--help", "add"}, "--help takes nothing after it"},
  };
  for (const auto& c : wrong) EXPECT_EQ(ParseCommandLine(c.args).error, c.error) << c.error;

  const Command add = ParseCommandLine({"add", "Acme Flatbed"});
  EXPECT_EQ(add.error, "");
  EXPECT_EQ(add.kind, Command::kAdd);
  EXPECT_EQ(add.name, "Acme Flatbed");
  EXPECT_EQ(ParseCommandLine({"remove", "--all"}).name, "--all");
  const Command list = ParseCommandLine({"list", "--choices", "C:\\t\\c.ini"});
  EXPECT_EQ(list.kind, Command::kList);
  EXPECT_EQ(list.choices, "C:\\t\\c.ini");
  EXPECT_EQ(ParseCommandLine({"-h"}).kind, Command::kHelp);
  EXPECT_EQ(ParseCommandLine({"status"}).kind, Command::kStatus);
}

TEST(SetupChoices, FoundDriversAreChosenTwinsAndSilentOnesLeftOutWithWhy) {
  const Driver found{"Acme\\flat32.ds", {Identity("Acme Flatbed", "Acme"), ""}};
  const Driver silent{"Broken\\hangs.ds", {std::nullopt, "it did not answer within 30 s (it hangs)"}};

  const Choice chosen = ChoiceOf(found, "", "");
  EXPECT_EQ(chosen.state, Choice::kChosen);
  EXPECT_EQ(chosen.driver, "Acme\\flat32.ds");
  EXPECT_EQ(chosen.label, "Acme Flatbed (Acme, version 2.1): Acme\\flat32.ds");
  EXPECT_EQ(chosen.note, "");

  const Choice twin = ChoiceOf(found, "", "Acme\\flat64.ds");
  EXPECT_EQ(twin.state, Choice::kLeftOut);
  EXPECT_EQ(twin.note, "left out: its 64-bit twin is installed (twain_64\\Acme\\flat64.ds), which applications "
                       "use directly; bridged anyway, it is listed as \"Acme Flatbed (32-bit)\"");

  const Choice failed = ChoiceOf(silent, "", "");
  EXPECT_EQ(failed.state, Choice::kLeftOut);
  EXPECT_EQ(failed.label, "Broken\\hangs.ds");
  EXPECT_EQ(failed.note, "left out: it did not answer within 30 s (it hangs)");

  // A driver bridged already is kept, its twin notwithstanding.
  EXPECT_EQ(ChoiceOf(found, "Acme Flatbed (32-bit)", "Acme\\flat64.ds").state, Choice::kBridged);
}

TEST(SetupChoices, TheFileHoldsEachChoiceOnLinesOfItsOwn) {
  Choice odd;
  odd.state = Choice::kLeftOut;
  odd.driver = "x.ds";
  odd.label = "\"Quoted\"\nname";
  odd.note = "left out: it crashed";
  EXPECT_EQ(ChoicesFile({}), "[choices]\r\ncount=0\r\n");
  EXPECT_EQ(ChoicesFile({odd}),
            "[choices]\r\ncount=1\r\n[1]\r\ndriver=x.ds\r\nlabel='Quoted' name\r\nstate=left out\r\n"
            "note=left out: it crashed\r\n");
}

}  // namespace
}  // namespace setup
