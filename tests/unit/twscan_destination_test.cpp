// Where sheets go: files opened before their sheet, complete files only,
// an older file kept when its replacement fails, one file for a batch of a
// multi-page format.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "twscan/destination.hpp"

namespace twscan {
namespace {

namespace fs = std::filesystem;

// Runs Destination against a real folder and checks what is left on disk. The fixture gives each
// test an empty temporary folder, named by process id so that parallel runs stay apart, and
// removes it afterwards. The tests keep to the order of a scan: Prepare opens the file before the
// sheet, Take writes the page, and Finish ends the batch. Written lists the completed files, while
// Files lists the folder itself, where a ".part" name is a file in the making.
class TwscanDestination : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("twscan-destination-" + std::to_string(getpid()));
    // Leftovers of an earlier run with the same process id would show up in Files.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& leaf) const { return (dir_ / leaf).string(); }
  // Sorted because a directory iterator promises no order. Folders are listed too, which is why
  // p7.pgm counts in the first test.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static Page Grey(uint8_t level) {
    Page page;
    // ShapePage has to come before the fill, which covers whatever size pixels has by then. An
    // ASSERT cannot be used here, since the function returns a value.
    EXPECT_TRUE(ShapePage(page, 40, 30, 8));
    std::fill(page.pixels.begin(), page.pixels.end(), level);
    page.xDpi = page.yDpi = 100;
    return page;
  }
  static Options Batch(const std::string& pattern, Format format) {
    Options options;
    options.batch = true;
    options.batchPattern = pattern;
    options.format = format;
    return options;
  }

  fs::path dir_;
};

TEST_F(TwscanDestination, AFilePerSheetStopsBeforeASheetWhoseNameCannotBeWritten) {
  Options options = Batch(Path("p%d.pgm"), Format::Pnm);
  // Sheet 1 is numbered 5 and sheet 2 is numbered 5 + 2 = 7.
  options.batchStart = 5;
  options.batchIncrement = 2;
  fs::create_directory(Path("p7.pgm"));  // sheet 2's name is a folder
  Destination destination(options);
  std::string error;
  ASSERT_TRUE(destination.Prepare(1, error)) << error;
  ASSERT_TRUE(destination.Take(1, Grey(9), error)) << error;
  EXPECT_FALSE(destination.Prepare(2, error));
  EXPECT_NE(error.find("p7.pgm: it is a folder"), std::string::npos) << error;
  // A refused Prepare does not spoil the batch: sheet 1 was complete and stays.
  EXPECT_TRUE(destination.Finish(error));
  EXPECT_EQ(destination.Written(), std::vector<std::string>{Path("p5.pgm")});
  EXPECT_EQ(Files(), (std::vector<std::string>{"p5.pgm", "p7.pgm"})) << "no partial file";
  // The header "P5", "40 30", "255" with its line ends takes 13 bytes, and each of the 1200 pixels
  // one more.
  EXPECT_EQ(fs::file_size(Path("p5.pgm")), 13 + 40 * 30u);

  // A missing folder is not created; the refusal comes from Prepare, before there is a page to
  // lose.
  Destination missing(Batch(Path("nodir/p%d.pgm"), Format::Pnm));
  EXPECT_FALSE(missing.Prepare(1, error));
  EXPECT_NE(error.find("nodir/p1.pgm: No such file or directory"), std::string::npos) << error;
}

TEST_F(TwscanDestination, OneFileHoldsEveryPageOfAMultiPageBatch) {
  for (const char* leaf : {"all.tif", "all.pdf"}) {
    Destination destination(Batch(Path(leaf), *FormatOfFileName(leaf)));
    std::string error;
    for (int sheet = 1; sheet <= 3; ++sheet) {
      ASSERT_TRUE(destination.Prepare(sheet, error)) << error;
      // Between sheets only the part file exists. The final name appears once Finish has
      // succeeded, so a broken-off batch cannot pass for a complete one.
      EXPECT_EQ(Files(), std::vector<std::string>{std::string(leaf) + ".part"}) << "in the making";
      ASSERT_TRUE(destination.Take(sheet, Grey(uint8_t(sheet)), error)) << error;
    }
    ASSERT_TRUE(destination.Finish(error)) << error;
    EXPECT_EQ(destination.Written(), std::vector<std::string>{Path(leaf)});
    EXPECT_EQ(destination.Sheets(), 3);
    EXPECT_EQ(Files(), std::vector<std::string>{leaf});
    // Clears the folder for the next format and for the check at the end that nothing is left.
    fs::remove(Path(leaf));
  }
  // Opened for a first sheet that never came: nothing is left.
  Destination unused(Batch(Path("none.pdf"), Format::Pdf));
  std::string error;
  ASSERT_TRUE(unused.Prepare(1, error));
  EXPECT_TRUE(unused.Finish(error));
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(unused.Written().empty());
}

TEST_F(TwscanDestination, AWriteThatFailsLeavesTheOlderFileAndNoPart) {
  const std::string name = Path("page.pgm");
  std::ofstream(name) << "older";
  Options options;
  options.output = name;
  Destination destination(options);
  std::string error;
  ASSERT_TRUE(destination.Prepare(1, error));
  // The file size limit makes the write fail as a full disk does.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails with EFBIG, the "File too large" expected below.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Less than the 1213 bytes of the page's file. Only the soft limit is lowered, so the process
  // may raise it again.
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool taken = destination.Take(1, Grey(7), error);
  // Limit and handler are restored before the checks, so that a failed one cannot leave them in
  // force for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(taken);
  EXPECT_NE(error.find("cannot write " + name + ": File too large"), std::string::npos) << error;
  EXPECT_EQ(Files(), std::vector<std::string>{"page.pgm"});
  std::ifstream in(name);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "older");
  EXPECT_TRUE(destination.Written().empty());
}

}  // namespace
}  // namespace twscan
