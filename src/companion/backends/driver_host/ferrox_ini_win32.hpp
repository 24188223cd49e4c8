// Ferrox.ini through the system's profile functions.
#pragma once

#include <optional>
#include <string>

#include "companion/backends/driver_host/ferrox_ini.hpp"

namespace companion::ini {

// Ferrox.ini beside this program.
std::wstring SettingFilePath();

// The hosted driver the file names, or nothing (no file, no [driver]).
std::optional<HostedDriver> ReadSettingFile(const std::wstring& path);

// Writes the [identity] section, then the [driver] product it names, so
// that the file reads back with this identity cached; false when the file
// cannot be written (a folder the user may not write to). A write cut short
// leaves the two products apart, which reads as no identity cached: the
// driver is asked again.
bool WriteIdentity(const std::wstring& path, const TW_IDENTITY& identity);

}  // namespace companion::ini
