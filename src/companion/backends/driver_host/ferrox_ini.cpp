#include "companion/backends/driver_host/ferrox_ini.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace companion::ini {

namespace {

bool IsDigit(char c, int base) {
  return (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Whole-string numbers only: "12x", "", " 1" and out-of-range values fail.
bool ParseNumber(const std::string& text, int base, uint64_t limit, uint64_t& out) {
  if (text.empty() || !IsDigit(text[0], base)) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || value > limit) return false;
  out = value;
  return true;
}

// Decimal, or hexadecimal after "0x" (never octal: "010" is ten).
bool ParseGroups(const std::string& text, TW_UINT32& out) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  uint64_t value;
  if (!ParseNumber(hex ? text.substr(2) : text, hex ? 16 : 10, UINT32_MAX, value)) return false;
  out = TW_UINT32(value);
  return true;
}

bool ParseU16(const std::string& text, TW_UINT16& out) {
  uint64_t value;
  if (!ParseNumber(text, 10, 0xFFFF, value)) return false;
  out = TW_UINT16(value);
  return true;
}

// A TW_STR32 holds 33 bytes and its terminator; a longer text would be cut.
bool CopyText(const std::string& text, TW_STR32& out) {
  if (text.size() >= sizeof(TW_STR32) || text.find('\0') != std::string::npos) return false;
  std::memset(out, 0, sizeof(TW_STR32));
  std::memcpy(out, text.data(), text.size());
  return true;
}

std::optional<TW_IDENTITY> ReadIdentity(const Lookup& lookup, const std::string& product) {
  auto get = [&](const char* key) { return lookup("identity", key); };
  const auto manufacturer = get("manufacturer"), family = get("family"), name = get("product"),
             version = get("version"), info = get("info"), protocol = get("protocol"),
             groups = get("groups"), language = get("language"), country = get("country");
  if (!manufacturer || !family || !name || !version || !info || !protocol || !groups ||
      !language || !country || *name != product)
    return std::nullopt;
  // The structure is packed: its numbers go through locals.
  TW_IDENTITY id{};
  TW_UINT16 versionMajor, versionMinor, protocolMajor, protocolMinor, languageCode, countryCode;
  TW_UINT32 groupBits;
  if (!CopyText(*manufacturer, id.Manufacturer) || !CopyText(*family, id.ProductFamily) ||
      !CopyText(*name, id.ProductName) || !CopyText(*info, id.Version.Info) ||
      !ParseVersion(*version, versionMajor, versionMinor) ||
      !ParseVersion(*protocol, protocolMajor, protocolMinor) || !ParseGroups(*groups, groupBits) ||
      !ParseU16(*language, languageCode) || !ParseU16(*country, countryCode))
    return std::nullopt;
  id.Version.MajorNum = versionMajor;
  id.Version.MinorNum = versionMinor;
  id.Version.Language = languageCode;
  id.Version.Country = countryCode;
  id.ProtocolMajor = protocolMajor;
  id.ProtocolMinor = protocolMinor;
  id.SupportedGroups = groupBits;
  return id;
}

std::string Text(const char* field) { return std::string(field, strnlen(field, sizeof(TW_STR32) - 1)); }

std::string Pair(unsigned a, unsigned b) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u", a, b);
  return text;
}

}  // namespace

bool ParseVersion(const std::string& text, TW_UINT16& major, TW_UINT16& minor) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  return ParseU16(text.substr(0, dot), major) && ParseU16(text.substr(dot + 1), minor);
}

std::optional<HostedDriver> ReadHostedDriver(const Lookup& lookup) {
  const auto product = lookup("driver", "product");
  if (!product || product->empty()) return std::nullopt;
  HostedDriver driver;
  driver.product = *product;
  driver.file = lookup("driver", "file").value_or("");
  driver.name = lookup("driver", "name").value_or("");
  driver.identity = ReadIdentity(lookup, driver.product);
  return driver;
}

std::vector<std::pair<const char*, std::string>> IdentityEntries(const TW_IDENTITY& id) {
  char groups[16];
  std::snprintf(groups, sizeof groups, "0x%08X", unsigned(id.SupportedGroups));
  return {
      {"manufacturer", Text(id.Manufacturer)},
      {"family", Text(id.ProductFamily)},
      {"product", Text(id.ProductName)},
      {"version", Pair(id.Version.MajorNum, id.Version.MinorNum)},
      {"info", Text(id.Version.Info)},
      {"protocol", Pair(id.ProtocolMajor, id.ProtocolMinor)},
      {"groups", groups},
      {"language", std::to_string(id.Version.Language)},
      {"country", std::to_string(id.Version.Country)},
  };
}

}  // namespace companion::ini
