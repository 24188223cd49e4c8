// Writes the setup program's include: the version, the files' names (the
// DSM's too) and the setup tool's exit statuses, from their one definition
// in the code. scripts/installer compiles it natively and runs it before
// makensis, so that the script never holds a copy of a rule.
#include <cstdio>

#include "setup/bridge_logic.hpp"
#include "twain/twain.hpp"
#include "version/file_names.h"
#include "version/version.h"

namespace {

struct Text {
  const char* name;
  const char* value;
};
constexpr Text kTexts[] = {
    {"ORVALE_VERSION", ORVALE_VERSION_TEXT},
    {"DATA_SOURCE_FILE", ORVALE_NAME_DATA_SOURCE},
    {"COMPANION_FILE", ORVALE_NAME_COMPANION},
    {"SETUP_TOOL_FILE", ORVALE_NAME_SETUP_TOOL},
    {"TWSCAN_FILE", ORVALE_NAME_TWSCAN},
    {"VSCANNER64_FILE", ORVALE_NAME_VSCANNER64},
    {"VSCANNER32_FILE", ORVALE_NAME_VSCANNER32},
    {"DSM_FILE", TW_DSM_FILE},
};

struct Number {
  const char* name;
  int value;
};
constexpr Number kNumbers[] = {
    {"TOOL_EXIT_OK", setup::kExitOk},
    {"TOOL_EXIT_FAILED", setup::kExitFailed},
    {"TOOL_EXIT_USAGE", setup::kExitUsage},
    {"TOOL_EXIT_NO_SUCH_DRIVER", setup::kExitNoSuchDriver},
    {"TOOL_EXIT_NOT_WRITABLE", setup::kExitNotWritable},
};

}  // namespace

int main() {
  std::printf("; Written by src/installer/nsis_include.cpp from the code's definitions.\n");
  for (const Text& text : kTexts) std::printf("!define %s \"%s\"\n", text.name, text.value);
  for (const Number& number : kNumbers) std::printf("!define %s %d\n", number.name, number.value);
  return std::ferror(stdout) ? 1 : 0;
}
