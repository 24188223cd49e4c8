/*
 * Starts the companion process, sends it requests through one pipe and reads its answers from
 * another, in the data source's place. Start comes first; Exchange then pairs one write with one
 * read, and a test that must look in between calls the two halves itself. Notifications take
 * another way, as messages to the thread that called Start, so TakeRelayMessages has to run on
 * that thread. StopWithin closes both pipes and so ends all exchange.
 */
#include "wine_peer.hpp"

#include <cstring>

#include "protocol/header.hpp"
#include "version/file_names.h"

namespace wine_peer {

using namespace protocol;

std::wstring BinaryFolder() {
  wchar_t path[2048];
  const DWORD n = GetModuleFileNameW(nullptr, path, 2048);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

Bytes Request(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const Bytes& body, bool withBody) {
  Bytes m(request::kHeaderSize + body.size());
  EncodeRequestHeader(m.data(), uint32_t(m.size()), nullptr, dg, dat, msg, withBody || !body.empty());
  if (!body.empty()) std::memcpy(m.data() + request::kHeaderSize, body.data(), body.size());
  return m;
}

bool Companion::Start(const std::wstring& folder, DWORD responseBuffer) {
  MSG queue;
  // Peeking makes Windows create this thread's message queue; a message posted to a thread without
  // one is lost.
  PeekMessageW(&queue, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  HANDLE requestRead, responseWrite;
  if (!CreatePipe(&requestRead, &requestWrite_, nullptr, kPipeBytes)) return false;
  if (!CreatePipe(&responseRead_, &responseWrite, nullptr, responseBuffer)) return false;
  const HANDLE self = GetCurrentProcess();
  // Only the companion's ends are made inheritable. If it inherited the write end of its own
  // request pipe, that pipe would never end for it.
  DuplicateHandle(self, requestRead, self, &requestRead, 0, TRUE,
                  DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS);
  DuplicateHandle(self, responseWrite, self, &responseWrite, 0, TRUE,
                  DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS);
  HANDLE application = nullptr;
  DuplicateHandle(self, self, self, &application, PROCESS_DUP_HANDLE, TRUE, 0);
  wchar_t line[128];
  wsprintfW(line, L"%d %d %d %d", int(GetCurrentThreadId()), int(intptr_t(application)),
            int(intptr_t(requestRead)), int(intptr_t(responseWrite)));
  const std::wstring path = folder + L"" ORVALE_NAME_COMPANION;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const BOOL created = CreateProcessW(path.c_str(), line, nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr,
                                      &startup, &info);
  // With this side's copies closed, the companion holds the only write end of the response pipe,
  // so a read fails instead of waiting forever once it has died.
  CloseHandle(application);
  CloseHandle(responseWrite);
  CloseHandle(requestRead);
  if (!created) return false;
  process_ = info.hProcess;
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return true;
}

Companion::~Companion() {
  StopWithin(2000);
  if (process_) {
    TerminateProcess(process_, 0);
    CloseHandle(process_);
  }
}

DWORD Companion::ResponseBytesWaiting() const {
  DWORD available = 0;
  return PeekNamedPipe(responseRead_, nullptr, 0, nullptr, &available, nullptr) ? available : 0;
}

bool Companion::WriteRaw(const Bytes& bytes) {
  DWORD written = 0;
  return WriteFile(requestWrite_, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

Response Companion::ReadResponse() {
  Response r;
  static uint8_t buffer[kMessageLimit];
  DWORD read = 0;
  // One read has to bring the whole response; a partial one fails the verification and leaves `ok`
  // false. The body is copied out because the next call reuses the buffer.
  if (!ReadFile(responseRead_, buffer, sizeof buffer, &read, nullptr)) return r;
  r.bytesRead = read;
  ResponseView header;
  if (VerifyResponse({buffer, read}, header)) return r;
  r.ok = true;
  r.returnCode = header.returnCode;
  r.raisedThrough = header.raisedThrough;
  r.body.assign(header.body.data, header.body.data + header.body.size);
  return r;
}

Response Companion::Exchange(const Bytes& request) {
  if (!WriteRaw(request)) return {};
  return ReadResponse();
}

bool Companion::StopWithin(DWORD milliseconds) {
  // The closed request pipe is the companion's signal to exit. Clearing the handles lets the
  // destructor call this again after a test has.
  if (requestWrite_) CloseHandle(requestWrite_);
  if (responseRead_) CloseHandle(responseRead_);
  requestWrite_ = responseRead_ = nullptr;
  return process_ && WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0;
}

std::vector<MSG> TakeRelayMessages(DWORD waitMilliseconds) {
  std::vector<MSG> taken;
  const DWORD until = GetTickCount() + waitMilliseconds;
  // Looks at least once, even with a wait of 0, and returns with the first batch found, without
  // waiting for more.
  do {
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_RELAY_NOTIFY_QUIET, WM_RELAY_NOTIFY, PM_REMOVE))
      taken.push_back(m);
    if (!taken.empty()) break;
    Sleep(10);
  } while (GetTickCount() < until);
  return taken;
}

}  // namespace wine_peer
