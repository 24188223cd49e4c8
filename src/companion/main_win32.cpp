// Ferrox.exe: reads one request at a time from the request pipe, answers
// each with one response written in one piece, then posts the
// notifications the request raised to the data source's relay thread. It
// exits as soon as the request pipe ends.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "companion/backend.hpp"
#include "companion/command_line.hpp"
#include "companion/entry_point.hpp"
#include "companion/handles_win32.hpp"
#include "companion/host_link_win32.hpp"
#include "companion/loop.hpp"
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

uint8_t Request[protocol::kMessageLimit];
uint8_t Response[protocol::kMessageLimit];

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  companion::CommandLine line;
  if (!companion::ParseCommandLine(GetCommandLineW(), line)) return 2;
  const HANDLE requests = HandleOf(line.requestRead);
  const HANDLE responses = HandleOf(line.responseWrite);
  companion::KeepHandlesToOurselves({requests, responses, HandleOf(line.hostProcess),
                                     GetStdHandle(STD_OUTPUT_HANDLE)});
  companion::Win32HostLink host(HandleOf(line.hostProcess));
  companion::Trace trace(TraceOutput());
  companion::Companion state{companion::VirtualScannerBackend(), &host, &trace};
  if (state.backend.sectionBlocks) companion::UseSectionBlocks(&host);
  trace.Line("companion started: backend %s, relay thread %u", state.backend.name,
             unsigned(line.relayThreadId));

  for (;;) {
    DWORD read = 0;
    if (!ReadFile(requests, Request, sizeof Request, &read, nullptr) || read == 0) break;
    const uint32_t length = companion::ServeRequest(state, Request, read, Response);
    DWORD written = 0;
    if (!WriteFile(responses, Response, length, &written, nullptr) || written != length) break;
    TW_UINT16 notifications[companion::kMaxNotifications];
    const uint32_t count = companion::TakeNotifications(notifications);
    for (uint32_t i = 0; i < count; ++i) {
      PostThreadMessageW(line.relayThreadId, protocol::WM_RELAY_NOTIFY, notifications[i], 0);
      trace.Line("notify %s", notifications[i] == MSG_XFERREADY   ? "XFERREADY"
                              : notifications[i] == MSG_CLOSEDSREQ ? "CLOSEDSREQ"
                              : notifications[i] == MSG_CLOSEDSOK  ? "CLOSEDSOK"
                                                                   : "DEVICEEVENT");
    }
  }
  trace.Line("request pipe ended: companion exits");
  return 0;
}
