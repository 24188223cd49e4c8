// Ferrox.exe: the main thread is the TWAIN thread (window, message loop,
// backend); a second thread reads the request pipe and writes responses
// (pipe_thread_win32.hpp). Notifications go to the data source's relay
// thread as thread messages, from whichever thread raised them.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "companion/backends/driver_host/driver_host_win32.hpp"
#include "companion/backends/driver_host/ferrox_ini_win32.hpp"
#include "companion/backends/driver_host/system_folders_win32.hpp"
#include "companion/exchanges/application_link_win32.hpp"
#include "companion/exchanges/backend.hpp"
#include "companion/exchanges/entry_point.hpp"
#include "companion/exchanges/parent_stand_in_win32.hpp"
#include "companion/process/command_line.hpp"
#include "companion/process/crash_trace_win32.hpp"
#include "companion/process/handles_win32.hpp"
#include "companion/process/identify_win32.hpp"
#include "companion/process/start_line_win32.hpp"
#include "companion/server/notifications.hpp"
#include "companion/server/pipe_thread_win32.hpp"
#include "companion/server/serve.hpp"
#include "companion/server/twain_thread_win32.hpp"
#include "protocol/messages.hpp"

namespace {

HANDLE HandleOf(int32_t value) { return reinterpret_cast<HANDLE>(intptr_t(value)); }

// The log, when the data source handed it over as standard output. Without
// that hand-over, standard output is whatever the application's is (its console,
// its redirected output): the trace stays out of it.
std::FILE* TraceOutput() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  if (!(startup.dwFlags & STARTF_USESTDHANDLES)) return nullptr;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(intptr_t(out), _O_APPEND | _O_BINARY);
  return fd < 0 ? nullptr : _fdopen(fd, "ab");
}

class ThreadMessageRelay final : public companion::RelayLink {
 public:
  ThreadMessageRelay(DWORD threadId, companion::StandInParent& parents)
      : threadId_(threadId), parents_(parents) {}
  bool Post(TW_UINT16 message, uint16_t number) override {
    // A notification often ends a dialog that holds the foreground.
    parents_.LetApplicationForward();
    const WPARAM wParam = message | WPARAM(number) << 16;
    return PostThreadMessageW(threadId_, protocol::WM_RELAY_NOTIFY, wParam, 0) != FALSE;
  }

 private:
  DWORD threadId_;
  companion::StandInParent& parents_;
};

// The driver Ferrox.ini names, hosted with the TWAIN thread's window;
// without one, the virtual scanner.
std::unique_ptr<companion::Backend> MakeBackend(HWND window, companion::NotifySink& sink,
                                                companion::Trace& trace) {
  const std::wstring settings = companion::ini::SettingFilePath();
  std::optional<companion::ini::HostedDriver> driver = companion::ini::ReadSettingFile(settings);
  if (!driver) return companion::MakeVirtualScannerBackend();
  return companion::MakeDriverHost({std::move(*driver), settings, window, &sink, &trace});
}

// Ctrl-C and Ctrl-Break belong to the application, which stops its scan
// and ends the session; under Wine a terminal's Ctrl-C reaches every
// process of its group, the companion too, which would otherwise end in
// the middle of a call.
BOOL WINAPI IgnoreConsoleControl(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The setup tool's query: a driver's identity, then exit.
  wchar_t driverPath[MAX_PATH];
  if (companion::IdentifyRequest(GetCommandLineW(), driverPath, MAX_PATH))
    return companion::RunIdentify(driverPath);
  companion::CommandLine line;
  if (!companion::ParseCommandLine(GetCommandLineW(), line)) return 2;
  SetConsoleCtrlHandler(IgnoreConsoleControl, TRUE);
  const HANDLE requests = HandleOf(line.requestRead);
  const HANDLE responses = HandleOf(line.responseWrite);
  companion::KeepHandlesToOurselves({requests, responses, HandleOf(line.applicationProcess),
                                     GetStdHandle(STD_OUTPUT_HANDLE)});
  companion::Win32ApplicationLink application(HandleOf(line.applicationProcess));
  std::FILE* traceOutput = TraceOutput();
  companion::Trace trace(traceOutput);
  companion::InstallCrashTrace(traceOutput ? GetStdHandle(STD_OUTPUT_HANDLE) : nullptr,
                               companion::AnswerRequestWithFault);
  companion::StandInParent parents;
  ThreadMessageRelay relay(line.relayThreadId, parents);
  companion::Notifications notifications(relay, trace);
  companion::UseNotifySink(&notifications);
  companion::Companion state{nullptr, &application, &trace};

  const HWND window = companion::CreateTwainWindow(state);
  if (!window) {
    trace.Line("companion cannot create its window (error %lu): exits", GetLastError());
    return 3;
  }
  if (parents.Create()) state.parents = &parents;
  const std::unique_ptr<companion::Backend> backend = MakeBackend(window, notifications, trace);
  state.backend = backend.get();
  std::string systemFolder, systemAlias;
  if (companion::RedirectedSystemFolder(systemFolder, systemAlias))
    state.files = {systemFolder.c_str(), systemAlias.c_str()};
  if (backend->SectionBlocks()) companion::UseSectionBlocks(&application);
  // ORVALE_LOG_STRIPS=1 in the application's environment: a line per memory strip.
  char strips[4] = {};
  state.traceStrips = GetEnvironmentVariableA("ORVALE_LOG_STRIPS", strips, sizeof strips) == 1 && strips[0] == '1';
  companion::TraceStart(trace, backend->Name(), unsigned(line.relayThreadId));
  companion::PipeThreadStart pipes{HandleOf(line.requestRead), HandleOf(line.responseWrite), window,
                                   &notifications, &trace, &state.sourceOpen};
  if (!companion::StartPipeThread(pipes)) {
    trace.Line("companion cannot start its pipe thread (error %lu): exits", GetLastError());
    return 3;
  }
  // Only the pipe thread ends the process; a WM_QUIT a driver posts on this
  // thread must not stop requests from being served.
  for (;;) {
    companion::RunTwainLoop(window, *backend);
    trace.Line("WM_QUIT on the TWAIN thread ignored");
  }
}
