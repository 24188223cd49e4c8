// twscan's options for the source's own dialog and its settings files.
#include <gtest/gtest.h>

#include "twscan/options.hpp"

namespace twscan {
namespace {

// --ui leaves the action at Scan and sets a flag, while --ui-only changes the action and leaves
// that flag false, so code that asks whether the dialog opens has to look at both. A value may
// follow as the next argument or after "=".
TEST(TwscanDialogOptions, UiScansThroughTheDialogAndUiOnlySetsOnly) {
  ParsedOptions parsed = ParseOptions({"--ui", "-o", "a.png", "--load-settings", "in.dat",
                                       "--save-settings=out.dat"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.ui);
  EXPECT_EQ(parsed.options.action, Action::Scan);
  EXPECT_EQ(parsed.options.loadSettings, "in.dat");
  EXPECT_EQ(parsed.options.saveSettings, "out.dat");

  parsed = ParseOptions({"--ui-only", "--save-settings", "mine.dat"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.action, Action::UiOnly);
  EXPECT_FALSE(parsed.options.ui);
  EXPECT_EQ(parsed.options.saveSettings, "mine.dat");
}

// Each refusal is reported through the error text, of which only a telling part is matched.
TEST(TwscanDialogOptions, RefusesWhatCannotWork) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // An empty value after "=" and a missing last argument are different errors with different
  // texts.
  const Case table[] = {
      {{"--ui-only", "-o", "a.png"}, "--ui-only scans nothing"},
      {{"--ui-only", "--batch"}, "--ui-only scans nothing"},
      {{"--save-settings="}, "--save-settings needs a file name"},
      {{"--load-settings"}, "needs a value"},
      {{"--ui=yes"}, "takes no value"},
  };
  for (const Case& c : table) {
    const ParsedOptions parsed = ParseOptions(c.args);
    EXPECT_NE(parsed.error.find(c.says), std::string::npos) << c.args[0] << ": " << parsed.error;
  }
}

}  // namespace
}  // namespace twscan
