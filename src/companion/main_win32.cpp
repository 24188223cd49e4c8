// Ferrox.exe: the main thread is the TWAIN thread (window, message loop,
// backend); a second thread reads the request pipe and writes responses
// (pipe_thread_win32.hpp). Notifications go to the data source's relay
// thread as thread messages, from whichever thread raised them.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "companion/backend.hpp"
#include "companion/command_line.hpp"
#include "companion/entry_point.hpp"
#include "companion/host_link_win32.hpp"
#include "companion/loop.hpp"
#include "companion/notifications.hpp"
#include "companion/pipe_thread_win32.hpp"
#include "companion/twain_thread_win32.hpp"
#include "protocol/messages.hpp"

namespace {

HANDLE HandleOf(int32_t value) { return reinterpret_cast<HANDLE>(intptr_t(value)); }

// The log, when the data source handed it over as standard output. Without
// that hand-over, standard output is whatever the host's is (its console,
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
  explicit ThreadMessageRelay(DWORD threadId) : threadId_(threadId) {}
  bool Post(TW_UINT16 message) override {
    return PostThreadMessageW(threadId_, protocol::WM_RELAY_NOTIFY, message, 0) != FALSE;
  }

 private:
  DWORD threadId_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  companion::CommandLine line;
  if (!companion::ParseCommandLine(GetCommandLineW(), line)) return 2;
  companion::Win32HostLink host(HandleOf(line.hostProcess));
  companion::Trace trace(TraceOutput());
  ThreadMessageRelay relay(line.relayThreadId);
  companion::Notifications notifications(relay, trace);
  companion::UseNotifySink(&notifications);
  const std::unique_ptr<companion::Backend> backend = companion::MakeVirtualScannerBackend();
  companion::Companion state{backend.get(), &host, &trace};
  if (backend->SectionBlocks()) companion::UseSectionBlocks(&host);

  const HWND window = companion::CreateTwainWindow(state);
  if (!window) {
    trace.Line("companion cannot create its window (error %lu): exits", GetLastError());
    return 3;
  }
  trace.Line("companion started: backend %s, relay thread %u", backend->Name(),
             unsigned(line.relayThreadId));
  companion::PipeThreadStart pipes{HandleOf(line.requestRead), HandleOf(line.responseWrite), window,
                                   &notifications, &trace};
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
