/*
 * Sorts the text of -d into a kind by its form alone, then finds the source it means in a list of
 * names. The parser never sees that list, so digits that are also a source's name are settled in
 * the lookup, which needs the text kept beside the position.
 */
#include "twscan/choice.hpp"

#include "twain/names.hpp"

namespace twscan {
namespace {

bool EndsWithDs(const std::string& text) {
  return text.size() > 3 && twain::SameText(text.substr(text.size() - 3), ".ds");
}

bool AllDigits(const std::string& text) {
  // Six digits at most keep std::stoi within int; a longer run of digits is taken as a name.
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

DeviceChoice ReadDeviceChoice(const std::string& text) {
  DeviceChoice choice;
  choice.text = text;
  if (text.empty()) return choice;
  if (EndsWithDs(text)) {
    choice.kind = ChoiceKind::File;
  } else if (AllDigits(text)) {
    choice.kind = ChoiceKind::Position;
    choice.position = std::stoi(text);
  } else {
    choice.kind = ChoiceKind::Name;
  }
  return choice;
}

int FindSource(const std::vector<std::string>& names, const DeviceChoice& choice, int& alike) {
  alike = 0;
  int found = -1;
  if (choice.kind == ChoiceKind::Name || choice.kind == ChoiceKind::Position) {
    // The exact pass covers the whole list first: with "Scan", "SCAN" listed, the text "SCAN"
    // finds index 1, not 0.
    for (size_t i = 0; i < names.size() && found < 0; ++i)
      if (names[i] == choice.text) found = static_cast<int>(i);
    for (size_t i = 0; i < names.size() && found < 0; ++i)
      if (twain::SameText(names[i], choice.text)) found = static_cast<int>(i);
  }
  // Position 3 becomes index 2. "0" counts as digits but finds nothing.
  if (found < 0 && choice.kind == ChoiceKind::Position && choice.position >= 1 &&
      static_cast<size_t>(choice.position) <= names.size())
    found = choice.position - 1;
  if (found < 0) return -1;
  // The found source counts itself, so `alike` is at least 1 here and stays 0 when nothing is
  // found.
  for (const std::string& name : names) alike += twain::SameText(name, names[found]) ? 1 : 0;
  return found;
}

std::vector<int> EarlierNamesakes(const std::vector<std::string>& names) {
  std::vector<int> earlier(names.size(), 0);
  // The names "A", "B", "a" give 0, 0, 1.
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < i && earlier[i] == 0; ++j)
      if (twain::SameText(names[i], names[j])) earlier[i] = static_cast<int>(j) + 1;
  return earlier;
}

}  // namespace twscan
