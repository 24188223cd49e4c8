/*
 * Makes the setup tool's decisions from plain strings and flags, without system calls and without
 * state kept between calls. A driver's product name, cut from its TW_IDENTITY, becomes a bridge's
 * folder name, and one comparison without case serves both command-line names and device names. A
 * companion's captured output is split into lines and collected in a map, which then stands in for
 * a settings file so that the identity is built by the Ferrox.ini reader.
 */
#include "setup/bridge_logic.hpp"

#include <cctype>
#include <cstring>
#include <map>

#include "companion/ferrox_ini.hpp"

namespace setup {

namespace {

bool Reserved(char c) {
  // The cast keeps bytes above 0x7F, negative where char is signed, from counting as control
  // codes. A zero byte also stops here, before strchr, which would match it to the string's own
  // terminator.
  return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension ("NUL.txt").
bool IsDeviceName(const std::string& name) {
  const std::string stem = name.substr(0, name.find('.'));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : kDevices)
    if (SameText(stem, device)) return true;
  // COM1 and LPT9 match; COM0 and COM10 do not.
  return stem.size() == 4 && (SameText(stem.substr(0, 3), "COM") || SameText(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string ProductOf(const TW_IDENTITY& identity) {
  return std::string(identity.ProductName, strnlen(identity.ProductName, sizeof identity.ProductName));
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string FolderName(const std::string& product) {
  std::string name;
  for (char c : product) name += Reserved(c) ? '_' : c;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  // Tested after the trimming: ".." is empty by now, while "A/B: " has become "A_B_".
  if (name.empty()) return "Driver";
  if (IsDeviceName(name)) name += '_';
  return name;
}

bool IsBridge(bool hasBridgeModule, bool settingsNameDriver) { return hasBridgeModule && settingsNameDriver; }

// A fault outranks an error= line, and both outrank an identity, whatever the exit code. The last
// line of each kind counts.
IdentityAnswer ParseIdentityAnswer(const std::string& output, unsigned long exitCode) {
  std::map<std::string, std::string> values;
  bool section = false;
  std::string error, fault;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = Trimmed(output.substr(start, end - start));
    start = end + 1;
    const size_t faultAt = line.find("fault: ");
    if (faultAt != std::string::npos) {
      // "fault: " is 7 characters and may stand anywhere in the line: "x fault: stack overflow:
      // companion ends" leaves "stack overflow".
      fault = line.substr(faultAt + 7);
      const std::string tail = ": companion ends";
      if (fault.size() > tail.size() && fault.compare(fault.size() - tail.size(), tail.size(), tail) == 0)
        fault.resize(fault.size() - tail.size());
    }
    if (line == "[identity]") {
      section = true;
    } else if (line.rfind("error=", 0) == 0) {
      error = line.substr(6);
    } else if (section) {
      // Splits at the first '=', so a value may contain more of them; a repeated key keeps its
      // last value.
      const size_t equals = line.find('=');
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  IdentityAnswer answer;
  if (!fault.empty()) {
    answer.error = "it crashed (" + fault + ")";
    return answer;
  }
  if (!error.empty()) {
    answer.error = error;
    return answer;
  }
  // The answer is the [identity] section of Ferrox.ini: read with the
  // same code as the file, its product standing for the driver's.
  const auto product = values.find("product");
  if (exitCode == 0 && section && product != values.end()) {
    const companion::ini::Lookup lookup = [&](const char* group, const char* key) -> std::optional<std::string> {
      if (std::strcmp(group, "driver") == 0)
        return std::strcmp(key, "product") == 0 ? std::optional<std::string>(product->second) : std::nullopt;
      const auto found = values.find(key);
      return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    const auto driver = companion::ini::ReadHostedDriver(lookup);
    if (driver && driver->identity) {
      answer.identity = driver->identity;
      return answer;
    }
  }
  answer.error = exitCode == 0 ? "its answer cannot be read"
                               : "the companion ended with status " + std::to_string(exitCode) + " and no answer";
  return answer;
}

bool NameMatches(const std::string& name, const std::string& product, const std::string& file) {
  // A driver that gave no identity is passed with an empty product, which an empty name would
  // match.
  if (name.empty()) return false;
  if (SameText(name, product) || SameText(name, file)) return true;
  const std::string base = BaseName(file);
  if (SameText(name, base)) return true;
  // For "acme\scan.ds" the names "acme\scan.ds", "scan.ds" and "scan" all match.
  return base.size() > 3 && SameText(name, base.substr(0, base.size() - 3));
}

}  // namespace setup
