/*
 * Builds plain-text diagnoses for a failed library load, for threads that appeared between two
 * listings and for child processes of this one. The report functions return strings and use a
 * fixed phrase when they find nothing to name. Thread start addresses are looked up first among
 * the loaded modules and then in a list shared within this namespace, which RememberModule fills.
 * A module therefore has to be remembered while it is still mapped, before it is unloaded. That
 * list has no lock, so the calls that fill and read it must not overlap.
 */
#include "wine/support/load_report.hpp"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>

#include "ds/log_names.hpp"

// Not in the SDK's headers.
extern "C" LONG NTAPI NtQueryInformationThread(HANDLE thread, int informationClass, void* information,
                                               ULONG bytes, ULONG* returned);

namespace load_report {

namespace {

constexpr int kThreadQuerySetWin32StartAddress = 9;

struct Mapped {
  std::string name;
  uintptr_t base;
  uintptr_t size;
};
// Entries stay for the life of the process. Modules that used the same address range at different
// times can both be here, and WhereIs takes the first match.
std::vector<Mapped> remembered;

// Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(*text < 128 ? char(*text) : '?');
  return out;
}

std::string BaseName(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* c = path; *c; ++c)
    if (*c == L'\\' || *c == L'/') name = c + 1;
  return Narrow(name);
}

// The longest result is "0x", 16 digits and the terminator, 19 bytes, which fits the buffer.
std::string Hex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// "MODULE+0xOFFSET", from the modules loaded now or, failing that, those
// remembered ("(unloaded)" then).
std::string WhereIs(uintptr_t address) {
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH];
  // FROM_ADDRESS accepts an address anywhere inside the module. UNCHANGED_REFCOUNT keeps the
  // lookup from adding a reference, which would hold the module loaded after its owner frees it.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(address), &module) &&
      GetModuleFileNameW(module, path, MAX_PATH) != 0)
    return BaseName(path) + "+" + Hex(address - reinterpret_cast<uintptr_t>(module));
  // The first comparison keeps the unsigned subtraction from wrapping. With base 0x10000 and size
  // 0x3000, 0x12345 gives +0x2345, while 0x13000 is already outside.
  for (const Mapped& mapped : remembered)
    if (address >= mapped.base && address - mapped.base < mapped.size)
      return mapped.name + "+" + Hex(address - mapped.base) + " (unloaded)";
  return "no module";
}

}  // namespace

std::wstring LogPath() {
  wchar_t profile[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  // The call returns 0 when the variable is missing and the needed size when the buffer is too
  // small. Both give an empty path, which LoadFailure treats as no log.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(profile, length) + reinterpret_cast<const wchar_t*>(ds::kLogFileName);
}

std::string LoadFailure(DWORD error, const std::wstring& logPath) {
  std::string report = "LoadLibrary failed (system error " + std::to_string(error) + ")";
  // Sharing for writing lets the open succeed while a writer still has the log open.
  const HANDLE file = logPath.empty() ? INVALID_HANDLE_VALUE
                                      : CreateFileW(logPath.c_str(), GENERIC_READ,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return report + "; no log at " + Narrow(logPath.c_str());
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
  CloseHandle(file);
  std::string refusals;
  for (size_t at = 0; at < content.size();) {
    // A last line without a newline gives npos, cut to the content's size. For "ab\ncd" the ends
    // are 2 and 5, and `at` goes 0, 3, 6, which ends the loop.
    const size_t end = std::min(content.find('\n', at), content.size());
    const std::string line = content.substr(at, end - at);
    if (line.find(ds::kRefusalMarker) != std::string::npos) refusals += "\n  " + line;
    at = end + 1;
  }
  return report + (refusals.empty() ? "; the log has no refusal line" : "; the log says:" + refusals);
}

void RememberModule(HMODULE module) {
  wchar_t path[MAX_PATH];
  if (!module || GetModuleFileNameW(module, path, MAX_PATH) == 0) return;
  const auto base = reinterpret_cast<uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // The size comes from the headers in the mapped image, so `module` must still be loaded here.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const uintptr_t size = nt->OptionalHeader.SizeOfImage;
  const std::string name = BaseName(path);
  for (const Mapped& mapped : remembered)
    if (mapped.base == base && mapped.size == size && mapped.name == name) return;
  remembered.push_back({name, base, size});
}

std::vector<DWORD> ThreadIds() {
  std::vector<DWORD> ids;
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // below.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
  CloseHandle(snapshot);
  return ids;
}

std::string NewThreads(const std::vector<DWORD>& before, const std::vector<DWORD>& now) {
  std::string report;
  for (const DWORD id : now) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    report += "thread " + std::to_string(id) + ": ";
    const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
    void* start = nullptr;
    if (!thread) {
      report += "cannot be opened (system error " + std::to_string(GetLastError()) + ")\n";
      continue;
    }
    const LONG status =
        NtQueryInformationThread(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr);
    CloseHandle(thread);
    // Negative status values are failures. The cast to ULONG stops sign extension, so 0xC0000022
    // is not printed with eight leading F digits in a 64-bit build.
    if (status < 0)
      report += "start address unknown (status " + Hex(static_cast<ULONG>(status)) + ")\n";
    else
      report += "starts at " + Hex(reinterpret_cast<uintptr_t>(start)) + " in " +
                WhereIs(reinterpret_cast<uintptr_t>(start)) + "\n";
  }
  return report.empty() ? "no new thread" : report;
}

std::string ChildProcesses() {
  std::string report;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != GetCurrentProcessId()) continue;
    report += "child " + std::to_string(entry.th32ProcessID) + " " + Narrow(entry.szExeFile) + ": ";
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    DWORD code = 0;
    if (!process)
      report += "cannot be opened (system error " + std::to_string(GetLastError()) + ")\n";
    else if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
      report += "runs\n";
    else
      report += GetExitCodeProcess(process, &code) ? "ended with " + Hex(code) + "\n" : "ended\n";
    if (process) CloseHandle(process);
  }
  CloseHandle(snapshot);
  return report.empty() ? "no child process" : report;
}

}  // namespace load_report
