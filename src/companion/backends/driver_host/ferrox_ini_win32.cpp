#include "companion/backends/driver_host/ferrox_ini_win32.hpp"

#include <windows.h>

#include <string_view>

#include "companion/backends/driver_host/system_folders_win32.hpp"
#include "version/file_names.h"

namespace companion::ini {

namespace {

// A value no file can hold (the profile functions end values at a line
// end): what the lookup gets for a key that is not there.
constexpr wchar_t kAbsent[] = L"\n";
constexpr DWORD kValueCapacity = 1024;

}  // namespace

std::wstring SettingFilePath() {
  std::wstring folder = ProgramFolder();
  return folder.empty() ? folder : folder + L"" ORVALE_NAME_SETTINGS;
}

std::optional<HostedDriver> ReadSettingFile(const std::wstring& path) {
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  const Lookup lookup = [&path](const char* section, const char* key) -> std::optional<std::string> {
    wchar_t value[kValueCapacity];
    const DWORD length = GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), kAbsent,
                                                  value, kValueCapacity, path.c_str());
    if (length == 1 && value[0] == L'\n') return std::nullopt;
    // A value that filled the buffer was cut: no key of ours is that long.
    if (length >= kValueCapacity - 1) return std::nullopt;
    return Narrow(value);
  };
  return ReadHostedDriver(lookup);
}

bool WriteIdentity(const std::wstring& path, const TW_IDENTITY& identity) {
  std::wstring product;
  for (const auto& [key, value] : IdentityEntries(identity)) {
    if (std::string_view(key) == "product") product = Wide(value);
    if (!WritePrivateProfileStringW(L"identity", Wide(key).c_str(), Wide(value).c_str(), path.c_str()))
      return false;
  }
  return WritePrivateProfileStringW(L"driver", L"product", product.c_str(), path.c_str()) != FALSE;
}

}  // namespace companion::ini
