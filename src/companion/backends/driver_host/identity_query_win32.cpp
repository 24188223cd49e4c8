#include "companion/backends/driver_host/identity_query_win32.hpp"

#include <memory>

#include "companion/backends/driver_host/system_folders_win32.hpp"
#include "twapp/system_error_win32.hpp"

namespace companion {

namespace {

// An identity is a few hundred bytes; the pipe holds all the child may
// write, so that it never waits for a reader while we wait for its end.
constexpr DWORD kAnswerLimit = 65536;
// A child that was told to end is given this long to be gone.
constexpr DWORD kEndWaitMs = 5000;

struct HandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string ReadAll(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (text.size() < kAnswerLimit && ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
    text.append(buffer, read);
  return text;
}

IdentityAnswer Failed(const std::string& why) {
  IdentityAnswer answer;
  answer.error = why;
  return answer;
}

// Starts `program` with `line`, its standard output and error `output`,
// which is the only handle it inherits.
bool StartChild(const std::wstring& program, std::wstring& line, HANDLE output, PROCESS_INFORMATION& child) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = output;
  alignas(16) unsigned char list[256];  // one attribute's list is a few dozen bytes
  SIZE_T listBytes = sizeof list;
  const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list);
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &listBytes)) return false;
  bool started = false;
  if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &output, sizeof output,
                                nullptr, nullptr)) {
    startup.lpAttributeList = attributes;
    started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                             &startup.StartupInfo, &child) != FALSE;
  }
  const DWORD error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  SetLastError(error);
  return started;
}

}  // namespace

std::wstring OwnProgramFile() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return length && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

IdentityAnswer AskIdentityInChild(const std::wstring& companion, const std::wstring& driverPath,
                                         DWORD timeoutMs) {
  if (companion.empty()) return Failed("the companion's file is unknown");
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, kAnswerLimit))
    return Failed("no pipe for its answer: " + twapp::SystemErrorText(GetLastError()));
  Handle reader(readEnd), writer(writeEnd);
  if (!SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return Failed("no pipe for its answer: " + twapp::SystemErrorText(GetLastError()));
  // No program name in front, as the data source starts it.
  std::wstring line = L"--identify \"" + driverPath + L"\"";
  PROCESS_INFORMATION started{};
  if (!StartChild(companion, line, writeEnd, started))
    return Failed("the companion " + Narrow(companion) + " does not start: " + twapp::SystemErrorText(GetLastError()));
  Handle child(started.hProcess), thread(started.hThread);
  writer.reset();  // only the child holds the write end now: its end ends the reading
  if (WaitForSingleObject(child.get(), timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(child.get(), 1);
    WaitForSingleObject(child.get(), kEndWaitMs);
    return Failed("it did not answer within " + std::to_string(timeoutMs / 1000) + " s (it hangs)");
  }
  DWORD status = 1;
  GetExitCodeProcess(child.get(), &status);
  return ParseIdentityAnswer(ReadAll(reader.get()), status);
}

}  // namespace companion
