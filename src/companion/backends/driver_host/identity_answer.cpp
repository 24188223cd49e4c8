#include "companion/backends/driver_host/identity_answer.hpp"

#include <cstring>
#include <map>

#include "companion/backends/driver_host/ferrox_ini.hpp"

namespace companion {

namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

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
    const ini::Lookup lookup = [&](const char* group, const char* key) -> std::optional<std::string> {
      if (std::strcmp(group, "driver") == 0)
        return std::strcmp(key, "product") == 0 ? std::optional<std::string>(product->second) : std::nullopt;
      const auto found = values.find(key);
      return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    const auto driver = ini::ReadHostedDriver(lookup);
    if (driver && driver->identity) {
      answer.identity = driver->identity;
      return answer;
    }
  }
  answer.error = exitCode == 0 ? "its answer cannot be read"
                               : "the companion ended with status " + std::to_string(exitCode) + " and no answer";
  return answer;
}

}  // namespace companion
