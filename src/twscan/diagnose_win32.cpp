#include "twscan/diagnose.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "companion/backends/driver_host/ferrox_ini.hpp"
#include "setup/bridge_logic.hpp"
#include "twscan/explain.hpp"
#include "twscan/listing.hpp"
#include "twapp/system_error_win32.hpp"
#include "version/file_names.h"
#include "version/module_file.hpp"
#include "twscan/version.hpp"
#include "twscan/session.hpp"

namespace twscan {
namespace {

constexpr char kBridgeFile[] = ORVALE_NAME_DATA_SOURCE;
constexpr char kCompanionFile[] = ORVALE_NAME_COMPANION;
constexpr char kLogFile[] = ORVALE_NAME_LOG;
constexpr int kOwnBitness = sizeof(void*) * 8;

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string FileVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return "no version information";
  std::vector<uint8_t> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info)
    return "no version information";
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16,
                info->dwFileVersionMS & 0xFFFF, info->dwFileVersionLS >> 16,
                info->dwFileVersionLS & 0xFFFF);
  return text;
}

void FindDsFiles(const std::string& folder, int depth, std::vector<std::string>& found) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (depth < 4) FindDsFiles(path, depth + 1, found);
    } else if (name.size() > 3 && _stricmp(name.c_str() + name.size() - 3, ".ds") == 0) {
      found.push_back(path);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

// What a module's PE header says of its bitness: 32, 64, or 0 for a file
// that is not a Windows module (or cannot be read).
int FileBitness(const std::string& path) {
  std::vector<uint8_t> bytes(orvale::kModuleHeaderBytes);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  const size_t got = file ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
  if (file) std::fclose(file);
  return orvale::ModuleBitness(bytes.data(), got);
}

// "64-bit, version 1.2.3.4", or "?, version ..." for a file of no bitness.
std::string ModuleWords(const std::string& path, int bitness) {
  return (bitness ? std::to_string(bitness) + "-bit" : std::string("?")) + ", version " + FileVersion(path);
}

// Whether this program can load the source and finds its entry point, as
// a DSM of our bitness would; one of another bitness is only named. A
// bridge's module starts its companion while loaded, and stops it again.
std::string LoadCheck(const std::string& path, int bitness) {
  if (bitness == 0) return "NOT A WINDOWS MODULE: no DSM can load it";
  if (bitness != kOwnBitness)
    return "for " + std::to_string(bitness) + "-bit applications (this twscan is " +
           std::to_string(kOwnBitness) + "-bit)";
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = GetLastError();
  SetErrorMode(oldMode);
  if (!module) return "DOES NOT LOAD: " + twapp::SystemErrorText(error);
  const bool entry = GetProcAddress(module, "DS_Entry") != nullptr;
  FreeLibrary(module);
  return entry ? "loads" : "LOADS BUT HAS NO DS_Entry: not a TWAIN source";
}

std::string Leaf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }
std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

std::string WindowsFolder() {
  char windows[MAX_PATH] = {};
  GetEnvironmentVariableA("WINDIR", windows, MAX_PATH);
  return windows;
}

// The driver the Ferrox.ini in `folder` names, read as the companion reads
// it; nothing without the file or a [driver] product (the virtual scanner).
std::optional<companion::ini::HostedDriver> FolderDriver(const std::string& folder) {
  const std::string settings = folder + "\\" ORVALE_NAME_SETTINGS;
  if (!Exists(settings)) return std::nullopt;
  const companion::ini::Lookup lookup = [&settings](const char* section, const char* key) {
    char value[1024];
    // "\n" cannot be a value: it stands for a key that is not there.
    const DWORD length = GetPrivateProfileStringA(section, key, "\n", value, sizeof value, settings.c_str());
    // A value that filled the buffer was cut: no key of ours is that long.
    const bool absent = (length == 1 && value[0] == '\n') || length >= sizeof value - 1;
    return absent ? std::nullopt : std::optional<std::string>(std::string(value, length));
  };
  return companion::ini::ReadHostedDriver(lookup);
}

// The bridge under twain_64 (a folder the setup tool counts as one) whose
// Ferrox.ini names the driver file `relative` (to twain_32), or "".
std::string BridgeOfDriver(const std::string& relative) {
  const std::string twain64 = WindowsFolder() + "\\twain_64";
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((twain64 + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return "";
  std::string found;
  do {
    const std::string name = data.cFileName;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == "." || name == "..") continue;
    const std::string folder = twain64 + "\\" + name;
    const auto driver = FolderDriver(folder);
    if (setup::IsBridge(Exists(folder + "\\" + setup::kBridgeModule), driver.has_value()) &&
        setup::SameText(driver->file, relative))
      found = folder;
  } while (found.empty() && FindNextFileA(find, &data));
  FindClose(find);
  return found;
}

void ShowSourceFiles() {
  const std::string folder = WindowsFolder() + "\\" TW_SOURCE_FOLDER;
  std::printf("Source folder: %s%s\n", folder.c_str(), Exists(folder) ? "" : " (missing)");
  std::vector<std::string> files;
  FindDsFiles(folder, 0, files);
  if (files.empty()) std::printf("  no .ds files\n");
  for (const std::string& file : files) {
    const int bitness = FileBitness(file);
    std::printf("  %s: %s\n", file.c_str(), ModuleWords(file, bitness).c_str());
    if (_stricmp(Leaf(file).c_str(), kBridgeFile) == 0) {
      const std::string companion = Folder(file) + "\\" + kCompanionFile;
      if (Exists(companion))
        std::printf("    bridge companion: %s: %d-bit, version %s\n", companion.c_str(), FileBitness(companion),
                    FileVersion(companion).c_str());
      else
        std::printf("    bridge companion: %s: MISSING: the bridge cannot start\n", companion.c_str());
      const auto driver = FolderDriver(Folder(file));
      if (!driver)
        std::printf("    bridge driver: none (the virtual scanner)\n");
      else
        std::printf("    bridge driver: \"%s\"%s%s\n", driver->product.c_str(), driver->file.empty() ? "" : ", file ",
                    driver->file.c_str());
    }
    std::printf("    %s\n", LoadCheck(file, bitness).c_str());
  }
}

// The other bitness: its DSM (a 64-bit program sees the 32-bit one in
// SysWOW64, a 32-bit one the 64-bit one through Sysnative) and, from the
// 64-bit side, the 32-bit drivers and which of them a bridge hosts.
void ShowOtherBitness() {
  std::string dsmFolder;
  if (kOwnBitness == 64) {
    char wow[MAX_PATH] = {};
    const UINT length = GetSystemWow64DirectoryA(wow, MAX_PATH);
    if (length && length < MAX_PATH) dsmFolder = wow;
  } else {
    dsmFolder = WindowsFolder() + "\\Sysnative";
  }
  const int other = kOwnBitness == 64 ? 32 : 64;
  const std::string dsm = dsmFolder + "\\" TW_DSM_FILE;
  if (!dsmFolder.empty() && Exists(dsm))
    std::printf("%d-bit DSM: %s, version %s\n", other, dsm.c_str(), FileVersion(dsm).c_str());
  else
    std::printf("%d-bit DSM: none in %s\n", other, dsmFolder.empty() ? "the system" : dsmFolder.c_str());
  if (other != 32) return;
  const std::string legacy = WindowsFolder() + "\\" TW_DSM1_FILE;
  if (Exists(legacy))
    std::printf("32-bit TWAIN 1.x DSM: %s, version %s\n", legacy.c_str(), FileVersion(legacy).c_str());
  const std::string folder = WindowsFolder() + "\\twain_32";
  std::printf("32-bit drivers: %s%s\n", folder.c_str(), Exists(folder) ? "" : " (missing)");
  std::vector<std::string> files;
  FindDsFiles(folder, 0, files);
  if (files.empty()) std::printf("  no .ds files\n");
  for (const std::string& file : files) {
    const std::string bridge = BridgeOfDriver(file.substr(folder.size() + 1));
    std::printf("  %s: %s\n    %s\n", file.c_str(), ModuleWords(file, FileBitness(file)).c_str(),
                bridge.empty() ? "not bridged (orvale-bridge add bridges it)" : ("bridged by " + bridge).c_str());
  }
}

void ShowLog() {
  char profile[MAX_PATH] = {};
  GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH);
  const std::string log = std::string(profile) + "\\" + kLogFile;
  std::printf("Bridge log: %s: %s\n", log.c_str(),
              Exists(log) ? "on (the file exists)" : "off (create the file to turn it on)");
}

// "Windows 10.0.19045", and the Wine version under Wine (which reports the
// Windows it stands in for).
void ShowSystem() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  using RtlGetVersionProc = LONG(WINAPI*)(OSVERSIONINFOW*);
  using WineVersionProc = const char*(CDECL*)();
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  const auto getVersion =
      reinterpret_cast<RtlGetVersionProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  const auto wineVersion =
      reinterpret_cast<WineVersionProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (getVersion && getVersion(&version) == 0)
    std::printf("System: Windows %lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion,
                version.dwBuildNumber);
  else
    std::printf("System: Windows (version unknown)");
  if (wineVersion) std::printf(", under Wine %s", wineVersion());
  std::printf("\n");
}

// The bridge's and the virtual scanner's variables as set, since a value a
// source refuses makes it refuse to open.
void ShowEnvironment() {
  std::printf("Environment:");
  bool any = false;
  for (char** entry = _environ; entry && *entry; ++entry)
    if (_strnicmp(*entry, "ORVALE_", 7) == 0) std::printf("%s %s", any ? "," : "", *entry), any = true;
  std::printf("%s\n", any ? "" : " no ORVALE_ variables");
}

}  // namespace

int Diagnose(const std::string& dsmFile) {
  std::printf("%s diagnostics, %d-bit\n", kVersionLine, kOwnBitness);
  ShowSystem();
  Session session;
  twapp::Dsm& dsm = session.dsm;
  std::string error;
  const bool open = OpenSession(session, dsmFile, error);
  if (dsm.Module()) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(dsm.Module(), path, MAX_PATH);
    std::printf("DSM: %s, version %s\n", path, FileVersion(path).c_str());
  }
  if (!open) std::printf("DSM: %s\n", error.c_str());
  else std::printf("DSM protocol: %s\n", dsm.IsTwain2() ? "TWAIN 2 (DF_DSM2)" : "TWAIN 1.x");
  ShowSourceFiles();
  ShowOtherBitness();
  if (open) {
    std::printf("Sources the DSM lists:\n");
    TW_IDENTITY id;
    TW_UINT16 rc = dsm.First(id);
    if (rc != TWRC_SUCCESS) std::printf("  none (%s)\n", Explain(dsm, nullptr, "listing", rc).c_str());
    for (; rc == TWRC_SUCCESS; rc = dsm.Next(id))
      std::printf("  %s, groups 0x%08lX\n", DescribeIdentity(id).c_str(),
                  static_cast<unsigned long>(id.SupportedGroups));
    TW_IDENTITY byDefault;
    if (dsm.Default(byDefault) == TWRC_SUCCESS)
      std::printf("Default source: %.34s\n", byDefault.ProductName);
  }
  ShowEnvironment();
  ShowLog();
  return open ? 0 : 1;
}

}  // namespace twscan
