// Ferrox.ini's values: arbitrary text for each key. Reading never fails
// half-way: a cached identity has every string terminated and, written
// back with IdentityEntries, reads back the same.
//
// Input: the values of [driver] product and file, then of the nine
// [identity] keys, separated by newlines; a key whose line is "-" or
// missing is absent.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "companion/backends/driver_host/ferrox_ini.hpp"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

constexpr const char* kKeys[] = {"driver.product",    "driver.file",      "identity.manufacturer",
                                 "identity.family",   "identity.product", "identity.version",
                                 "identity.info",     "identity.protocol", "identity.groups",
                                 "identity.language", "identity.country"};

using File = std::map<std::string, std::string>;

companion::ini::Lookup Over(const File& file) {
  return [&file](const char* section, const char* key) -> std::optional<std::string> {
    auto at = file.find(std::string(section) + "." + key);
    if (at == file.end()) return std::nullopt;
    return at->second;
  };
}

bool Terminated(const char* text, size_t capacity) { return std::memchr(text, 0, capacity); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  File file;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (const char* key : kKeys) {
    if (at > input.size()) break;
    const size_t end = std::min(input.find('\n', at), input.size());
    const std::string value = input.substr(at, end - at);
    if (value != "-") file[key] = value;
    at = end + 1;
  }
  const auto driver = companion::ini::ReadHostedDriver(Over(file));
  Check(driver.has_value() == (file.count("driver.product") && !file["driver.product"].empty()));
  if (!driver || !driver->identity) return 0;
  const TW_IDENTITY& id = *driver->identity;
  Check(Terminated(id.Manufacturer, 34) && Terminated(id.ProductFamily, 34) &&
        Terminated(id.ProductName, 34) && Terminated(id.Version.Info, 34));
  Check(driver->product == id.ProductName);
  File written{{"driver.product", driver->product}};
  for (const auto& [key, value] : companion::ini::IdentityEntries(id))
    written[std::string("identity.") + key] = value;
  const auto again = companion::ini::ReadHostedDriver(Over(written));
  Check(again && again->identity && std::memcmp(&*again->identity, &id, sizeof id) == 0);
  return 0;
}
