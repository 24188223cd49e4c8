#include "rig.hpp"

#include <tlhelp32.h>

#include <cstring>

#include "version/file_names.h"
#include "wine/support/load_report.hpp"

namespace rig {

namespace {

std::wstring FromBuild(const char* unixPath) {
  // Wine shows the build tree on drive Z:.
  std::wstring path = L"Z:" + Widen(unixPath);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

// The folder must end in a backslash, since names are appended to it directly. RemoveDirectoryW
// takes only an empty folder, so the contents go first, depth first.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following "." or ".." would recurse without end or climb out of the folder.
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(folder + name + L"\\");
      else
        DeleteFileW((folder + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

// Incremented before use, so the first folder's name ends in "-1"; with the process id it keeps
// folders apart.
int counter;

}  // namespace

// Converts character by character without decoding, so only ASCII survives.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? char(c) : '?');
  return out;
}

Folder::Folder(const Options& options) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + L"orvale-session-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter) + L"\\";
  // A process that had the same id may have left a folder of this name.
  RemoveTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
  CreateDirectoryW(Home().c_str(), nullptr);
  CreateDirectoryW(Work().c_str(), nullptr);
  CopyFileW(FromBuild(ORVALE_DS_FILE).c_str(), Module().c_str(), FALSE);
  if (options.withCompanion)
    CopyFileW(FromBuild(ORVALE_COMPANION_FILE).c_str(), (path_ + L"" ORVALE_NAME_COMPANION).c_str(), FALSE);
  if (options.withDsm) CopyFileW(FromBuild(ORVALE_DSM_FILE).c_str(), Dsm().c_str(), FALSE);
}

Folder::~Folder() { RemoveTree(path_); }

// These variables belong to the whole process: a later Prepare, even on another Folder, replaces
// them. A child that inherits the environment gets the values as of its start.
void Folder::Prepare(const std::string& script) const {
  const std::wstring report = ReportFile(), record = DsmRecordFile(), home = Home(),
                     steps = Widen(script);
  SetVariable(L"ORVALE_SESSION_REPORT", &report);
  SetVariable(L"ORVALE_DSM_RECORD", &record);
  SetVariable(L"USERPROFILE", &home);
  SetVariable(L"ORVALE_SESSION_SCRIPT", &steps);
}

void SetVariable(const wchar_t* name, const std::wstring* value) {
  SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

std::string ReadFile(const std::wstring& path) {
  // Sharing for writing lets this open succeed while a writer has the file open to append.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteFile(const std::wstring& path, const std::string& content) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
  CloseHandle(file);
}

// Text after the last newline is left out, so a half-written line is not returned; a '\r' stays in
// its line.
std::vector<std::string> Lines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : ReadFile(path)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  return lines;
}

std::string Value(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return {};
}

std::string WaitForLine(const std::wstring& path, const std::string& prefix, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    for (const std::string& line : Lines(path))
      if (line.rfind(prefix, 0) == 0) return line;
    // Tested after the search, so even a zero timeout reads the file once. The unsigned difference
    // stays right when the tick count wraps.
    if (GetTickCount() - start > milliseconds) return {};
    Sleep(10);
  }
}

std::vector<DWORD> ThreadIds() { return load_report::ThreadIds(); }

int ThreadCount() { return int(ThreadIds().size()); }

int ChildProcessCount() {
  int count = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set.
  entry.dwSize = sizeof entry;
  if (Process32FirstW(snapshot, &entry)) do {
      count += entry.th32ParentProcessID == GetCurrentProcessId() &&
               lstrcmpiW(entry.szExeFile, L"" ORVALE_NAME_COMPANION) == 0;
    } while (Process32NextW(snapshot, &entry));
  CloseHandle(snapshot);
  return count;
}

int HandleCount() {
  int count = 0;
  // Handle values are multiples of four; this probes 4 to 0x3FFC and does not count higher ones.
  for (uintptr_t value = 4; value < 0x4000; value += 4) {
    DWORD flags = 0;
    count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
  }
  return count;
}

int Settle(int (*count)(), int expected, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  int now = count();
  while (now != expected && GetTickCount() - start < milliseconds) {
    Sleep(20);
    now = count();
  }
  return now;
}

TW_IDENTITY MakeIdentity(TW_UINT32 id, const char* product) {
  TW_IDENTITY identity{};
  identity.Id = id;
  // Copying one byte less than the zeroed array holds keeps a terminator after a long name.
  std::strncpy(identity.ProductName, product, sizeof identity.ProductName - 1);
  return identity;
}

}  // namespace rig
