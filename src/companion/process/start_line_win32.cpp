/*
 * Collects who started this process and which builds are running, and writes them as one trace
 * line. TraceStart asks Application for the parent process and Build for the data source file,
 * which it expects in this executable's folder. Whatever cannot be found is replaced by a
 * placeholder, so a failed lookup does not suppress the line.
 */
#include "companion/process/start_line_win32.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "version/file_names.h"
#include "version/module_file.hpp"
#include "version/version.h"

namespace companion {
namespace {

constexpr char kDataSourceFile[] = ORVALE_NAME_DATA_SOURCE;

// The process that started us, the application that loaded the data
// source: its file name and id.
void Application(std::string& name, DWORD& id) {
  name = "an unknown application";
  id = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set.
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  // Two passes, since the parent may be listed before us: this one finds our own entry and its
  // parent's id, the next finds the name for that id.
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == self) id = entry.th32ParentProcessID;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); id && more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID != id) continue;
    // A UTF-16 unit takes at most three bytes in UTF-8, so the longest szExeFile fits with its
    // terminator.
    char text[MAX_PATH * 3] = {};
    if (WideCharToMultiByte(CP_UTF8, 0, entry.szExeFile, -1, text, sizeof text, nullptr, nullptr) > 0)
      name = text;
  }
  CloseHandle(snapshot);
}

// "0.1.0.0 (64-bit)" for a module file, from its version resource and its
// PE header.
std::string Build(const std::string& path) {
  std::string text = "(no version)";
  DWORD ignored = 0;
  // Zero when the file is missing or has no version resource; the text then stays "(no version)".
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::vector<uint8_t> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // info points into data, so it is valid only as long as that vector.
  if (size && GetFileVersionInfoA(path.c_str(), 0, size, data.data()) &&
      VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) && info) {
    // Each 32-bit half holds two 16-bit parts: 0x00010002 gives "1.2".
    char version[48];
    std::snprintf(version, sizeof version, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16,
                  info->dwFileVersionMS & 0xFFFF, info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xFFFF);
    text = version;
  }
  std::vector<uint8_t> head(orvale::kModuleHeaderBytes);
  size_t got = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
  }
  // got is the number of bytes really read, 0 when the file did not open; the rest of head is just
  // zeros.
  const int bits = orvale::ModuleBitness(head.data(), got);
  return text + (bits ? " (" + std::to_string(bits) + "-bit)" : std::string(" (not found)"));
}

}  // namespace

void TraceStart(Trace& trace, const char* backend, unsigned relayThread) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::string application;
  DWORD applicationId = 0;
  Application(application, applicationId);
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string folder = self;
  // Keeps the trailing backslash, so the file name can be appended directly. Without any
  // backslash, npos + 1 wraps to 0 and the folder becomes empty.
  folder.resize(folder.find_last_of('\\') + 1);
  trace.Line("companion started %04u-%02u-%02u for %s (process %lu): companion " ORVALE_VERSION_TEXT
             " (%d-bit), data source %s %s, backend %s, relay thread %u",
             unsigned(now.wYear), unsigned(now.wMonth), unsigned(now.wDay), application.c_str(),
             static_cast<unsigned long>(applicationId), int(sizeof(void*) * 8), kDataSourceFile,
             Build(folder + kDataSourceFile).c_str(), backend, relayThread);
}

}  // namespace companion
