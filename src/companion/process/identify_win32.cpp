/*
 * Recognizes an identify request on the command line and answers it by loading the named driver
 * into this process and calling its DS_Entry. IdentifyRequest extracts the path that RunIdentify
 * takes. RunIdentify goes through its checks in order, and the first that fails writes the error
 * line and returns 1.
 */
#include "companion/process/identify_win32.hpp"

#include <windows.h>

#include <cwchar>
#include <string>

#include "companion/backends/driver_host/ferrox_ini.hpp"
#include "companion/backends/driver_host/system_folders_win32.hpp"
#include "companion/process/crash_trace_win32.hpp"
#include "twain/twain.hpp"
#include "twapp/system_error_win32.hpp"

namespace companion {

namespace {

constexpr wchar_t kIdentifyFlag[] = L"--identify ";

void Write(HANDLE out, const std::string& text) {
  DWORD written = 0;
  if (out && out != INVALID_HANDLE_VALUE) WriteFile(out, text.data(), DWORD(text.size()), &written, nullptr);
}

int Refuse(HANDLE out, const std::string& reason) {
  Write(out, "error=" + reason + "\n");
  return 1;
}

}  // namespace

// Returns `path` itself, which is written only once every check has passed.
const wchar_t* IdentifyRequest(const wchar_t* commandLine, wchar_t* path, unsigned capacity) {
  if (!commandLine) return nullptr;
  const size_t flag = std::wcslen(kIdentifyFlag);
  // The tool passes no program name; a shell puts one in front.
  if (std::wcsncmp(commandLine, kIdentifyFlag, flag) != 0) {
    // A quoted program name ends at its closing quote, so blanks inside it do not count; an
    // unquoted one ends at the first blank.
    const wchar_t* end = *commandLine == L'"' ? std::wcschr(commandLine + 1, L'"') : std::wcschr(commandLine, L' ');
    if (!end) return nullptr;
    commandLine = end + 1;
    while (*commandLine == L' ') ++commandLine;
    if (std::wcsncmp(commandLine, kIdentifyFlag, flag) != 0) return nullptr;
  }
  std::wstring rest(commandLine + flag);
  while (!rest.empty() && rest.back() == L' ') rest.pop_back();
  // The size check keeps a lone quote from counting as both the opening and the closing one; it is
  // then refused below.
  if (rest.size() >= 2 && rest.front() == L'"' && rest.back() == L'"') rest = rest.substr(1, rest.size() - 2);
  // The capacity includes the terminator: with 260, a path may have 259 characters.
  if (rest.empty() || rest.size() >= capacity || rest.find(L'"') != std::wstring::npos) return nullptr;
  std::wmemcpy(path, rest.c_str(), rest.size() + 1);
  return path;
}

int RunIdentify(const wchar_t* path) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // A driver that faults is reported on the tool's pipe, never by a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Installed before the load, because the driver's DllMain already runs inside LoadLibraryExW.
  InstallCrashTrace(out);
  if (!FileExists(path)) return Refuse(out, "the file is not there");
  // With this flag, the DLLs the driver depends on are searched for in the driver's folder instead
  // of this program's.
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module)
    return Refuse(out, "it does not load: " + twapp::SystemErrorText(GetLastError()));
  const auto entry =
      reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DS_Entry")));
  if (!entry) {
    FreeLibrary(module);
    return Refuse(out, "it has no DS_Entry: not a TWAIN driver");
  }
  TW_IDENTITY identity{};
  const TW_UINT16 rc = entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity);
  // The identity is our own copy, so it stays readable after the driver is gone.
  FreeLibrary(module);
  if (rc != TWRC_SUCCESS)
    return Refuse(out, "it does not answer DG_CONTROL/DAT_IDENTITY/MSG_GET (return code " +
                           std::to_string(rc) + ")");
  identity.Id = 0;
  std::string text = "[identity]\n";
  for (const auto& [key, value] : ini::IdentityEntries(identity)) text += std::string(key) + "=" + value + "\n";
  Write(out, text);
  return 0;
}

}  // namespace companion
