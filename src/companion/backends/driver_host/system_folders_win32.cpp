#include "companion/backends/driver_host/system_folders_win32.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "companion/exchanges/file_redirection.hpp"
#include "twain/twain.hpp"

namespace companion {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(), size);
  return out;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(size_t(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring folder(path, length);
  const size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

std::wstring SystemDsmPath(bool& fellBack) {
  fellBack = false;
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  const std::wstring twain2 = std::wstring(folder, length) + L"\\" TW_DSM_FILE;
  if (sizeof(void*) == 8 || FileExists(twain2)) return twain2;
  length = GetWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  const std::wstring twain1 = std::wstring(folder, length) + L"\\" TW_DSM1_FILE;
  if (!FileExists(twain1)) return twain2;  // the error names the DSM that is missing
  fellBack = true;
  return twain1;
}

std::wstring SourceFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(folder, length) + (sizeof(void*) == 8 ? L"\\twain_64\\" : L"\\twain_32\\");
}

std::wstring DriverPath(const std::wstring& file) {
  const bool absolute = (file.size() > 2 && file[1] == L':' && (file[2] == L'\\' || file[2] == L'/')) ||
                        (file.size() > 1 && (file[0] == L'\\' || file[0] == L'/'));
  return absolute ? file : SourceFolder() + file;
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RedirectedSystemFolder(std::string& folder, std::string& alias) {
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return false;
  char system[MAX_PATH], windows[MAX_PATH];
  const UINT systemLength = GetSystemDirectoryA(system, MAX_PATH);
  const UINT windowsLength = GetWindowsDirectoryA(windows, MAX_PATH);
  if (systemLength == 0 || systemLength >= MAX_PATH || windowsLength == 0 || windowsLength >= MAX_PATH)
    return false;
  folder.assign(system, systemLength);
  alias.assign(windows, windowsLength);
  alias += "\\Sysnative";
  return true;
}

std::string NativeName(const std::wstring& path) {
  std::string name = Narrow(path);
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return name;
  char system[MAX_PATH], native[MAX_PATH];
  const UINT systemLength = GetSystemDirectoryA(system, MAX_PATH);
  const UINT nativeLength = GetSystemWow64DirectoryA(native, MAX_PATH);
  if (systemLength == 0 || systemLength >= MAX_PATH || nativeLength == 0 || nativeLength >= MAX_PATH)
    return name;
  std::string moved = name;
  moved.resize(name.size() + nativeLength + 1);  // room for the longer folder and the terminator
  if (!MoveIntoFolder(moved.data(), moved.size(), system, native)) return name;
  moved.resize(std::strlen(moved.c_str()));
  return moved;
}

// The fixed part of the module's version resource, found by its signature
// inside the resource's bounds (no version library needed).
std::string ModuleVersion(HMODULE module) {
  constexpr DWORD kSignature = 0xFEEF04BD;
  HRSRC found = module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)) : nullptr;
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  const DWORD size = found ? SizeofResource(module, found) : 0;
  if (!bytes) return "no version";
  for (DWORD at = 0; size >= sizeof(VS_FIXEDFILEINFO) && at <= size - sizeof(VS_FIXEDFILEINFO); at += 4) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, bytes + at, sizeof info);
    if (info.dwSignature != kSignature) continue;
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(HIWORD(info.dwFileVersionMS)),
                  unsigned(LOWORD(info.dwFileVersionMS)), unsigned(HIWORD(info.dwFileVersionLS)),
                  unsigned(LOWORD(info.dwFileVersionLS)));
    return text;
  }
  return "no version";
}

}  // namespace companion
