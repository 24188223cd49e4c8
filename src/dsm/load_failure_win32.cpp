// A source that does not load is otherwise silent: an application sees it
// missing from the list, or TWCC_OPERATIONERROR at MSG_OPENDS. The standard
// error output, when the application has one, gets the file, the system's
// error and, for the bridge, the reason its own log gives.
#include <cstdio>
#include <cstring>

#include "ds/log_names.hpp"
#include "dsm/state_win32.hpp"

namespace dsm {
namespace {

constexpr DWORD kLogTail = 16384;  // the refusal is among the log's last lines

void WriteError(HANDLE output, const char* text, DWORD length) {
  DWORD written = 0;
  WriteFile(output, text, length, &written, nullptr);
}

// Each line of the last kLogTail bytes of the bridge's log in the profile that
// says why the bridge refused to start.
void CopyRefusals(HANDLE output) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", path, MAX_PATH);
  const auto* logName = reinterpret_cast<const wchar_t*>(ds::kLogFileName);  // both UTF-16 on Windows
  if (length == 0 || length >= MAX_PATH || swprintf(path + length, MAX_PATH - length, L"%ls", logName) < 0)
    return;
  const HANDLE log = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  static char tail[kLogTail + 1];
  LARGE_INTEGER size{};
  DWORD got = 0;
  if (GetFileSizeEx(log, &size)) {
    LARGE_INTEGER from{};
    from.QuadPart = size.QuadPart > kLogTail ? size.QuadPart - kLogTail : 0;
    if (!SetFilePointerEx(log, from, nullptr, FILE_BEGIN) || !ReadFile(log, tail, kLogTail, &got, nullptr))
      got = 0;
  }
  CloseHandle(log);
  tail[got] = '\0';
  for (char* line = tail; line < tail + got;) {
    char* end = static_cast<char*>(std::memchr(line, '\n', size_t(tail + got - line)));
    if (!end) end = tail + got;
    *end = '\0';
    if (std::strstr(line, ds::kRefusalMarker)) {
      WriteError(output, "TWAINDSM:   ", 12);
      WriteError(output, line, DWORD(std::strlen(line)));
      WriteError(output, "\n", 1);
    }
    line = end + 1;
  }
}

}  // namespace

void ReportLoadFailure(const wchar_t* path, DWORD error) {
  const HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
  if (!output || output == INVALID_HANDLE_VALUE) return;
  char text[MAX_PATH * 3 + 64];
  int length = std::snprintf(text, sizeof text, "TWAINDSM: %ls did not load (system error %lu)\n", path,
                             static_cast<unsigned long>(error));
  if (length <= 0)  // a path the narrow conversion refuses
    length = std::snprintf(text, sizeof text, "TWAINDSM: a source did not load (system error %lu)\n",
                           static_cast<unsigned long>(error));
  if (length <= 0) return;
  WriteError(output, text, DWORD(length) < sizeof text ? DWORD(length) : DWORD(sizeof text - 1));
  CopyRefusals(output);
}

}  // namespace dsm
