// twscan's command line.
#include <gtest/gtest.h>

#include "twain/twain.hpp"
#include "twscan/options.hpp"

namespace twscan {
namespace {

// Parses argument lists and checks the options or the error that come back; an empty error means
// that the options can be used. Parse takes its list by value so that a test can write it in
// braces. The accepted command lines come first, with BatchNumber and BatchFileName turning parsed
// batch options into file names. The last test lists what has to be refused, and the text each
// refusal must contain.
ParsedOptions Parse(std::vector<std::string> args) { return ParseOptions(args); }

TEST(TwscanOptions, AcceptsBothSpellingsOfEachOption) {
  struct Case { std::vector<std::string> args; };
  // All three rows have to give the same options. A value may be the next argument, follow an
  // equals sign, or be attached to a short flag's letter. A space within an argument belongs to
  // the value, and the mode is matched in any letter case.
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
  // Without a pattern of its own, --batch gets "out%d" with the extension of the format. A
  // batchCount of 0 means that no count was given, which is why an explicit 0 is refused in the
  // last test.
  ParsedOptions parsed = Parse({"--batch", "--format", "png"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.batch);
  EXPECT_EQ(parsed.options.batchPattern, "out%d.png");
  EXPECT_EQ(parsed.options.batchCount, 0);

  // No --format is given here, so the extension of the pattern decides, as it does for an output
  // file.
  parsed = Parse({"--batch=scan-%03d.tif", "--batch-count", "3"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.format, Format::Tiff);
  EXPECT_EQ(parsed.options.batchCount, 3);

  parsed = Parse({"--batch-count=2"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.batch) << "a page count means a batch";

  struct Name { const char* pattern; int page; const char* expected; };
  // The number may have a width and zero padding as in printf: 7 in %03d gives 007, and 12 in %3d
  // gives a space and 12. A doubled percent sign stands for a single one and does not count as the
  // place of the number.
  const Name names[] = {{"out%d.pnm", 7, "out7.pnm"}, {"p%03d.png", 7, "p007.png"},
                        {"p%3d", 12, "p 12"}, {"100%%-%d.bmp", 2, "100%-2.bmp"},
                        {"%d", 1234, "1234"}};
  for (const Name& n : names) EXPECT_EQ(BatchFileName(n.pattern, n.page), n.expected) << n.pattern;
}

TEST(TwscanOptions, BundledFlagsAndBatchNumbering) {
  // Short flags can share one dash. One that takes a value has to come last, because anything
  // after it in the same argument is its value, as in -oa.png; in "-po" nothing follows, so the
  // next argument is taken.
  ParsedOptions parsed = Parse({"-pL"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.progress);
  EXPECT_EQ(parsed.options.action, Action::List);
  parsed = Parse({"-po", "x.jpg", "--jpeg-quality=90"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.progress);
  EXPECT_EQ(parsed.options.output, "x.jpg");
  EXPECT_EQ(parsed.options.format, Format::Jpeg);
  EXPECT_EQ(parsed.options.jpegQuality, 90);

  parsed = Parse({"--batch=s%02d.png", "--batch-start=3", "--batch-double", "--batch-print"});
  // Doubling makes the numbers go up by 2 from the start: sheet 2 is 3 + (2 - 1) * 2 = 5, which
  // %02d writes as 05.
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.batchPrint);
  EXPECT_FALSE(SingleFileBatch(parsed.options));
  const int expected[] = {3, 5, 7};
  for (int sheet = 1; sheet <= 3; ++sheet) EXPECT_EQ(BatchNumber(parsed.options, sheet), expected[sheet - 1]);
  EXPECT_EQ(BatchFileName(parsed.options.batchPattern, BatchNumber(parsed.options, 2)), "s05.png");

  // TIFF and PDF can hold many pages, so a name without %d means one file for the whole batch. The
  // extension is recognised in capitals too.
  for (const char* one : {"--batch=scan.pdf", "--batch=scan.TIF"}) {
    parsed = Parse({one, "--batch-count=3"});
    ASSERT_EQ(parsed.error, "") << one;
    EXPECT_TRUE(SingleFileBatch(parsed.options)) << one;
  }
  parsed = Parse({"--batch=p%d.tif"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_FALSE(SingleFileBatch(parsed.options)) << "a multi-page format with %d: a file per sheet";
    parsed = Parse({"--batch-prompt"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.batch) << "every batch option means a batch";
  EXPECT_EQ(Parse({"-o", "page", "--format", "bmp"}).options.format, Format::Bmp)
      << "a name without extension takes --format";
}

TEST(TwscanOptions, SettingsByNameBecomeCapabilities) {
  const ParsedOptions parsed =
      Parse({"--source", "flatbed", "--duplex", "--paper-size=legal", "--orientation", "landscape",
             "--brightness=-20", "--contrast", "15", "--threshold", "90", "--cap", "GAMMA=2.2",
             "--cap=ICAP_UNITS=centimeters"});
  ASSERT_EQ(parsed.error, "");
  struct Expect { uint16_t cap; const char* value; };
  // The settings must come in the order of the options, since they are compared by index. A named
  // option is translated: flatbed turns the feeder off, landscape becomes ROT270. A value given by
  // --cap is kept as typed, such as "centimeters". The capability's prefix may be left out, so
  // GAMMA finds ICAP_GAMMA, and in --cap=ICAP_UNITS=centimeters the first equals sign ends the
  // option and the second splits name from value.
  const Expect expect[] = {{CAP_FEEDERENABLED, "FALSE"}, {CAP_DUPLEXENABLED, "TRUE"},
                           {ICAP_SUPPORTEDSIZES, "USLEGAL"}, {ICAP_ORIENTATION, "ROT270"},
                           {ICAP_BRIGHTNESS, "-20"},        {ICAP_CONTRAST, "15"},
                           {ICAP_THRESHOLD, "90"},          {ICAP_GAMMA, "2.2"},
                           {ICAP_UNITS, "centimeters"}};
  // An ASSERT, because the loop indexes both lists by the length of this one.
  ASSERT_EQ(parsed.options.capSettings.size(), std::size(expect));
  for (size_t i = 0; i < std::size(expect); ++i) {
    EXPECT_EQ(parsed.options.capSettings[i].cap, expect[i].cap) << i;
    EXPECT_EQ(parsed.options.capSettings[i].value, expect[i].value) << i;
  }
  // If the list were empty, at() would throw and fail the test, where [] would read past the end.
  EXPECT_EQ(Parse({"--paper-size", "A4"}).options.capSettings.at(0).value, "A4");
}

TEST(TwscanOptions, RefusesWhatCannotWorkWithAReason) {
  struct Case { std::vector<std::string> args; const char* mentions; };
  // The second column has to appear in the error, so a message must name the option or the reason.
  // With start 1, increment -1 and 3 sheets the numbers are 1, 0, -1, and the last is refused. An
  // increment of 0 would give each sheet one and the same name. In "-pX" the bad letter is
  // reported as a flag of its own, -X. The device name has 37 characters, while a TWAIN product
  // name holds 33.
  const Case table[] = {
      {{"--mode", "Sepia"}, "--mode"},
      {{"--resolution", "0"}, "--resolution"},
      {{"--resolution", "300dpi"}, "--resolution"},
      {{"-x", "-5"}, "-x"},
      {{"--format", "gif"}, "--format"},
      {{"-x", "0"}, "above 0"},
      {{"-y", "0", "-o", "a.png"}, "above 0"},
      {{"-o", "inf.txt"}, "cannot tell the format of 'inf.txt'"},
      {{"--format", "png", "-o", "mism.tif"}, "--format png contradicts the file name 'mism.tif'"},
      {{"--format=pdf", "--batch=p%d.jpg"}, "contradicts"},
      {{"--batch-double", "--batch-increment=3"}, "--batch-double"},
      {{"--batch=p%d.png", "--batch-increment=0"}, "same file name"},
      {{"--batch=p%d.png", "--batch-start=1", "--batch-increment=-1", "--batch-count=3"}, "negative"},
      {{"--jpeg-quality", "101"}, "--jpeg-quality"},
      {{"-pX"}, "-X"},
      {{"--source", "drum"}, "--source"},
      {{"--paper-size", "b0"}, "--paper-size"},
      {{"--orientation", "sideways"}, "--orientation"},
      {{"--brightness", "5000"}, "--brightness"},
      {{"--threshold", "-1"}, "--threshold"},
      {{"--cap", "NOSUCH=1"}, "no capability is named 'NOSUCH'"},
      {{"--cap", "ICAP_GAMMA"}, "NAME=VALUE"},
      {{"--transfer", "carrier-pigeon"}, "--transfer"},
      {{"--batch-count", "0"}, "--batch-count"},
      {{"--batch-count", "2.5"}, "--batch-count"},
      {{"--batch=page.png"}, "only a TIFF or PDF file holds every sheet"},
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
    // Arguments that are wrongly accepted leave the error empty; the text is then not found, and
    // the row is reported by its first argument.
    const ParsedOptions parsed = Parse(c.args);
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos)
        << c.args[0] << " gave: '" << parsed.error << "'";
  }
}

}  // namespace
}  // namespace twscan
