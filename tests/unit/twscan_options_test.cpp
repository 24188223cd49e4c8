// twscan's command line.
#include <gtest/gtest.h>

#include "twscan/options.hpp"

namespace twscan {
namespace {

ParsedOptions Parse(std::vector<std::string> args) { return ParseOptions(args); }

TEST(TwscanOptions, AcceptsBothSpellingsOfEachOption) {
  struct Case { std::vector<std::string> args; };
  const Case table[] = {
      {{"-d", "Virtual Scanner", "--mode", "Gray", "--resolution", "150", "-o", "a.png"}},
      {{"--device-name=Virtual Scanner", "--mode=gray", "--resolution=150", "--output-file=a.png"}},
      {{"-dVirtual Scanner", "--mode", "GRAY", "--resolution", "150", "-oa.png"}},
  };
  for (const Case& c : table) {
    const ParsedOptions parsed = Parse(c.args);
    ASSERT_EQ(parsed.error, "") << c.args[0];
    EXPECT_EQ(parsed.options.device, "Virtual Scanner");
    EXPECT_EQ(parsed.options.mode, Mode::Gray);
    EXPECT_EQ(parsed.options.resolution, 150.0);
    EXPECT_EQ(parsed.options.output, "a.png");
    EXPECT_EQ(parsed.options.format, Format::Png) << "the format follows the file name";
    EXPECT_EQ(parsed.options.action, Action::Scan);
  }
}

TEST(TwscanOptions, ChoosesActionsTransfersAndArea) {
  const ParsedOptions parsed = Parse({"-l", "10", "-t", "20.5", "-x", "100", "-y", "50",
                                      "--transfer", "memory", "-p", "--no-callback",
                                      "--dsm=twain_32.dll"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.left, 10.0);
  EXPECT_EQ(parsed.options.top, 20.5);
  EXPECT_EQ(parsed.options.width, 100.0);
  EXPECT_EQ(parsed.options.height, 50.0);
  EXPECT_EQ(parsed.options.transfer, Transfer::Memory);
  EXPECT_TRUE(parsed.options.progress);
  EXPECT_TRUE(parsed.options.noCallback);
  EXPECT_EQ(parsed.options.dsm, "twain_32.dll");
  EXPECT_EQ(parsed.options.format, Format::Pnm) << "pnm when nothing says otherwise";

  struct ActionCase { const char* flag; Action action; };
  const ActionCase actions[] = {{"-L", Action::List}, {"--list-devices", Action::List},
                                {"-A", Action::AllOptions}, {"--all-options", Action::AllOptions},
                                {"--diagnose", Action::Diagnose}, {"--help", Action::Help},
                                {"-h", Action::Help}, {"--version", Action::Version}};
  for (const ActionCase& c : actions) EXPECT_EQ(Parse({c.flag}).options.action, c.action) << c.flag;
}

TEST(TwscanOptions, BatchNamesEveryPage) {
  ParsedOptions parsed = Parse({"--batch", "--format", "png"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.batch);
  EXPECT_EQ(parsed.options.batchPattern, "out%d.png");
  EXPECT_EQ(parsed.options.batchCount, 0);

  parsed = Parse({"--batch=scan-%03d.tif", "--batch-count", "3"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.format, Format::Tiff);
  EXPECT_EQ(parsed.options.batchCount, 3);

  parsed = Parse({"--batch-count=2"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.batch) << "a page count means a batch";

  struct Name { const char* pattern; int page; const char* expected; };
  const Name names[] = {{"out%d.pnm", 7, "out7.pnm"}, {"p%03d.png", 7, "p007.png"},
                        {"p%3d", 12, "p 12"}, {"100%%-%d.bmp", 2, "100%-2.bmp"},
                        {"%d", 1234, "1234"}};
  for (const Name& n : names) EXPECT_EQ(BatchFileName(n.pattern, n.page), n.expected) << n.pattern;
}

TEST(TwscanOptions, RefusesWhatCannotWorkWithAReason) {
  struct Case { std::vector<std::string> args; const char* mentions; };
  const Case table[] = {
      {{"--mode", "Sepia"}, "--mode"},
      {{"--resolution", "0"}, "--resolution"},
      {{"--resolution", "300dpi"}, "--resolution"},
      {{"-x", "-5"}, "-x"},
      {{"--format", "jpeg"}, "--format"},
      {{"--transfer", "carrier-pigeon"}, "--transfer"},
      {{"--batch-count", "0"}, "--batch-count"},
      {{"--batch-count", "2.5"}, "--batch-count"},
      {{"--batch=page.png"}, "%d"},
      {{"--batch=page%s%d.png"}, "%d"},
      {{"--batch=%d-%d.png"}, "%d"},
      {{"--batch", "-o", "a.png"}, "--batch"},
      {{"-d"}, "needs a value"},
      {{"--progress=yes"}, "takes no value"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"stray"}, "stray"},
      {{"-d", "a-name-longer-than-thirty-three-chars"}, "33"},
  };
  for (const Case& c : table) {
    const ParsedOptions parsed = Parse(c.args);
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos)
        << c.args[0] << " gave: '" << parsed.error << "'";
  }
}

}  // namespace
}  // namespace twscan
