// A companion for the session tests, copied beside the data source as
// Ferrox.exe. It writes what it was given into the report file named by
// ORVALE_SESSION_REPORT, then runs the steps in ORVALE_SESSION_SCRIPT,
// separated by ';':
//   answer RC      read one request, report it, answer RC echoing its body
//   answer-all RC  answer every request so until the request pipe ends
//   swallow        read one request, report it, and never answer it
//   raise RC MSG   answer one request so, having posted MSG numbered 1 just
//                  before, as raised while the request was served
//   post MSG W L   post a thread message to the relay thread (numbers in C
//                  notation)
//   sleep MS
//   linger         on the end of the request pipe, stay alive
// When the steps are done it waits for the end of the request pipe and
// exits, unless told to linger.
//
// Started as "hold PATH EVENT" it instead opens PATH for writing, signals
// the named EVENT and sleeps until it is killed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "protocol/header.hpp"

namespace {

std::wstring Environment(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return length && length < 4096 ? std::wstring(value, length) : std::wstring();
}

void Report(const std::string& line) {
  const std::wstring path = Environment(L"ORVALE_SESSION_REPORT");
  if (path.empty()) return;
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(c < 128 ? char(c) : '?');
  return out;
}

struct Pipes {
  HANDLE requests, responses;
};

// One request in, one response out (none for kNoAnswer); false at the end
// of the request pipe.
constexpr uint32_t kNoAnswer = 0xFFFFFFFF;
bool Answer(const Pipes& pipes, uint32_t returnCode, DWORD relay = 0, uint16_t raised = 0) {
  namespace rsp = protocol::response;
  std::vector<uint8_t> request(protocol::kMessageLimit);
  DWORD got = 0;
  if (!ReadFile(pipes.requests, request.data(), DWORD(request.size()), &got, nullptr) || got == 0) return false;
  protocol::RequestView header;
  if (const char* fault = protocol::VerifyRequest({request.data(), uint32_t(got)}, header)) {
    Report("request of " + std::to_string(got) + " bytes: " + fault);
    return false;
  }
  char line[128];
  snprintf(line, sizeof line, "request dg=%u dat=%u msg=0x%04x length=%lu", header.dg, header.dat, header.msg,
           got);
  Report(line);
  if (returnCode == kNoAnswer) return true;
  const uint32_t body = header.body.size;
  std::vector<uint8_t> response(rsp::kHeaderSize + body);
  protocol::EncodeResponseHeader(response.data(), uint32_t(response.size()), returnCode, body != 0);
  if (raised != 0 && PostThreadMessageW(relay, protocol::WM_RELAY_NOTIFY, raised | 1 << 16, 0))
    rsp::StoreNotes(response.data(), 1, nullptr);
  if (body) memcpy(&response[rsp::kHeaderSize], header.body.data, body);
  DWORD written = 0;
  return WriteFile(pipes.responses, response.data(), DWORD(response.size()), &written, nullptr) &&
         written == response.size();
}

void WaitForEndOfRequests(const Pipes& pipes) {
  uint8_t buffer[512];
  DWORD got = 0;
  while (ReadFile(pipes.requests, buffer, sizeof buffer, &got, nullptr)) {
  }
  Report("end of requests");
}

// What the handle of the application's process lets us do: duplicate handles out of
// the application, and nothing else.
void ProbeApplication(HANDLE application) {
  const std::wstring probe = Environment(L"ORVALE_SESSION_PROBE");
  if (!probe.empty()) {
    HANDLE local = nullptr;
    const HANDLE remote = reinterpret_cast<HANDLE>(uintptr_t(wcstoull(probe.c_str(), nullptr, 10)));
    const bool duplicated =
        DuplicateHandle(application, remote, GetCurrentProcess(), &local, 0, FALSE, DUPLICATE_SAME_ACCESS);
    Report(std::string("application-duplicate ") + (duplicated && SetEvent(local) ? "ok" : "failed"));
    if (duplicated) CloseHandle(local);
  }
  const bool waits = WaitForSingleObject(application, 0) != WAIT_FAILED;
  const bool reads = GetProcessId(application) != 0;
  Report(std::string("application-other-rights ") + (waits || reads ? "granted" : "denied"));
}

int Hold(const std::vector<std::wstring>& args) {
  if (args.size() != 3) return 2;
  const HANDLE file = CreateFileW(args[1].c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[2].c_str());
  if (!ready || !SetEvent(ready)) return 4;
  Sleep(INFINITE);
  return 0;
}

std::vector<std::wstring> Words(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> words;
  std::wstring word;
  for (wchar_t c : text + separator) {
    if (c == separator) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else if (!(separator == L';' && word.empty() && c == L' ')) {
      word.push_back(c);
    }
  }
  return words;
}

uintptr_t Number(const std::wstring& text) { return uintptr_t(wcstoull(text.c_str(), nullptr, 0)); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring commandLine = GetCommandLineW();
  const std::vector<std::wstring> args = Words(commandLine, L' ');
  if (!args.empty() && args[0] == L"hold") return Hold(args);

  Report("started pid=" + std::to_string(GetCurrentProcessId()));
  Report("command-line [" + Narrow(commandLine) + "]");
  wchar_t text[4096];
  GetCurrentDirectoryW(4096, text);
  Report("current-directory " + Narrow(text));
  GetModuleFileNameW(nullptr, text, 4096);
  Report("program " + Narrow(text));
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  Report(std::string("use-std-handles ") + ((startup.dwFlags & STARTF_USESTDHANDLES) ? "1" : "0"));
  if (startup.dwFlags & STARTF_USESTDHANDLES) {
    const char output[] = "companion output\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), output, sizeof output - 1, &written, nullptr);
  }
  if (args.size() != 4) return 1;
  const DWORD relay = DWORD(wcstoul(args[0].c_str(), nullptr, 10));
  const auto handle = [&](size_t i) {
    return reinterpret_cast<HANDLE>(intptr_t(wcstol(args[i].c_str(), nullptr, 10)));
  };
  ProbeApplication(handle(1));
  Report("end of start");
  const Pipes pipes{handle(2), handle(3)};

  bool linger = false;
  for (const std::wstring& step : Words(Environment(L"ORVALE_SESSION_SCRIPT"), L';')) {
    const std::vector<std::wstring> w = Words(step, L' ');
    if (w[0] == L"answer" && w.size() == 2) {
      if (!Answer(pipes, uint32_t(Number(w[1])))) break;
    } else if (w[0] == L"answer-all" && w.size() == 2) {
      while (Answer(pipes, uint32_t(Number(w[1])))) {
      }
    } else if (w[0] == L"raise" && w.size() == 3) {
      if (!Answer(pipes, uint32_t(Number(w[1])), relay, uint16_t(Number(w[2])))) break;
    } else if (w[0] == L"swallow" && w.size() == 1) {
      if (!Answer(pipes, kNoAnswer)) break;
    } else if (w[0] == L"post" && w.size() == 4) {
      const bool posted = PostThreadMessageW(relay, UINT(Number(w[1])), Number(w[2]), LPARAM(Number(w[3])));
      Report(std::string("posted ") + Narrow(w[1]) + (posted ? " ok" : " failed"));
    } else if (w[0] == L"sleep" && w.size() == 2) {
      Sleep(DWORD(Number(w[1])));
    } else if (w[0] == L"linger") {
      linger = true;
    } else {
      Report("unknown step [" + Narrow(step) + "]");
    }
  }
  WaitForEndOfRequests(pipes);
  if (linger) Sleep(INFINITE);
  return 0;
}
