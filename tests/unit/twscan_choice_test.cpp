// Which source -d names, and the marks -L puts on sources of the same name.
#include <gtest/gtest.h>

#include "twscan/choice.hpp"

namespace twscan {
namespace {

TEST(TwscanChoice, ReadsNamesPositionsAndFiles) {
  struct Case { const char* text; ChoiceKind kind; int position; };
  const Case table[] = {
      {"", ChoiceKind::Default, 0},
      {"Virtual Scanner", ChoiceKind::Name, 0},
      {"2", ChoiceKind::Position, 2},
      {"12a", ChoiceKind::Name, 0},
      {"C:\\Windows\\twain_64\\Scan\\scan.DS", ChoiceKind::File, 0},
      {"scan.ds", ChoiceKind::File, 0},
      {".ds", ChoiceKind::Name, 0},
  };
  for (const Case& c : table) {
    const DeviceChoice choice = ReadDeviceChoice(c.text);
    EXPECT_EQ(choice.kind, c.kind) << c.text;
    EXPECT_EQ(choice.position, c.position) << c.text;
    EXPECT_EQ(choice.text, c.text);
  }
}

TEST(TwscanChoice, FindsByNameInAnyCaseOrByPosition) {
  const std::vector<std::string> names = {"Virtual Scanner", "GPhoto2 Camera", "virtual scanner", "7"};
  struct Case { const char* text; int index; int alike; };
  const Case table[] = {
      {"VIRTUAL SCANNER", 0, 2},  // the first of two, as a DSM opens by name
      {"virtual scanner", 2, 2},  // the name as written comes first
      {"gphoto2 camera", 1, 1},
      {"3", 2, 2},                // the second of the namesakes by its place
      {"7", 3, 1},                // a source named by a number is that source
      {"1", 0, 2},
      {"5", -1, 0},
      {"0", -1, 0},
      {"Virtual", -1, 0},
  };
  for (const Case& c : table) {
    int alike = -1;
    EXPECT_EQ(FindSource(names, ReadDeviceChoice(c.text), alike), c.index) << c.text;
    EXPECT_EQ(alike, c.alike) << c.text;
  }
}

TEST(TwscanChoice, MarksEachLaterNamesake) {
  EXPECT_EQ(EarlierNamesakes({"A", "B", "a", "C", "A", "b"}), (std::vector<int>{0, 0, 1, 0, 1, 2}));
  EXPECT_EQ(EarlierNamesakes({}), std::vector<int>{});
}

}  // namespace
}  // namespace twscan
