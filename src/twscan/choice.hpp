// Which source `-d` names: a name in any case, a position in -L's list, or
// a source's file. Sources of the same name can then all be reached, and
// -L marks them.
#pragma once

#include <string>
#include <vector>

namespace twscan {

enum class ChoiceKind { Default, Name, Position, File };

struct DeviceChoice {
  ChoiceKind kind = ChoiceKind::Default;
  std::string text;  // the name or the file
  int position = 0;  // from 1, for ChoiceKind::Position
};

// What the text of -d asks for: a file when it ends in .ds, a position
// when it is a number (and no source has that name), else a name.
DeviceChoice ReadDeviceChoice(const std::string& text);


// The index in `names` (the DSM's list, in its order) of the source the
// choice names, or -1: the first of that name as written, else the first
// of that name in any case. A position past the list, or a name no source has,
// finds nothing; a number that is also a source's name is that name.
// `alike` receives how many sources share the found one's name.
int FindSource(const std::vector<std::string>& names, const DeviceChoice& choice, int& alike);

// For each listed source, the position (from 1) of the first one before it
// with the same name; 0 when it is the first of its name.
std::vector<int> EarlierNamesakes(const std::vector<std::string>& names);

}  // namespace twscan
