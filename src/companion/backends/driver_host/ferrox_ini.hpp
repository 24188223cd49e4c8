// Ferrox.ini, beside Ferrox.exe: the driver this bridge hosts and the
// identity cached for enumeration. Users and the setup tool write it, so
// its keys and their forms stay as the README documents them:
//
//   [driver]
//   product=<the driver's ProductName>
//   file=<its .ds file: absolute, or relative to the DSM's source folder>
//   name=<the name applications list the bridge under, when not the driver's>
//   [identity]
//   manufacturer=, family=, product=, info=   text, at most 33 bytes
//   version=, protocol=                      major.minor
//   groups=                                  SupportedGroups, decimal or 0x hex
//   language=, country=                      TWLG / TWCY codes
//
// This part reads and writes values; the system's profile functions do
// the file (ferrox_ini_win32.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "twain/twain.hpp"

namespace companion::ini {

// One key's value, or nothing when the file lacks it.
using Lookup = std::function<std::optional<std::string>(const char* section, const char* key)>;

struct HostedDriver {
  std::string product;
  std::string file;  // empty when not given
  std::string name;  // empty when not given
  // The [identity] section, when every key is there and valid and its
  // product is the driver's; its Id is 0.
  std::optional<TW_IDENTITY> identity;
};

// Nothing without a non-empty [driver] product: the bridge then keeps its
// virtual scanner.
std::optional<HostedDriver> ReadHostedDriver(const Lookup& lookup);

// The [identity] keys and values that describe `identity`, in the order
// the section lists them.
std::vector<std::pair<const char*, std::string>> IdentityEntries(const TW_IDENTITY& identity);

// "major.minor" with both parts decimal numbers below 65536.
bool ParseVersion(const std::string& text, TW_UINT16& major, TW_UINT16& minor);

}  // namespace companion::ini
