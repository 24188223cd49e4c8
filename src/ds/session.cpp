#include "ds/session.hpp"

#include "ds/relay.hpp"

namespace ds {

ProxySessionState ProxySession;

namespace {

using platform::Char16;
using platform::Handle;

// Appends `text` (terminator included) at `at` in a buffer of kPathUnits;
// false when it does not fit.
bool PlaceText(Char16* buffer, uint32_t at, const Char16* text) {
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  if (at > kPathUnits || length + 1 > kPathUnits - at) return false;
  for (uint32_t i = 0; i <= length; ++i) buffer[at + i] = text[i];
  return true;
}

// "%d %d %d %d": each value's low 32 bits as a signed decimal number.
void FormatCommandLine(Char16* out, const uint32_t (&values)[4]) {
  uint32_t at = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (i != 0) out[at++] = u' ';
    const int32_t value = static_cast<int32_t>(values[i]);
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (value < 0) out[at++] = u'-';
    Char16 digits[10];
    uint32_t count = 0;
    do {
      digits[count++] = static_cast<Char16>(u'0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count != 0) out[at++] = digits[--count];
  }
  out[at] = 0;
}

uint32_t Low32(Handle handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

// What the companion needs that does not depend on anything created:
// the host's current directory and the companion's path beside the module.
// False when either does not fit its buffer.
struct ProxyPlace {
  Char16 directory[kPathUnits];
  Char16 application[kPathUnits];
};

bool FindProxyPlace(Handle instance, ProxyPlace& place) {
  const uint32_t directoryLength = platform::CurrentDirectory(kPathUnits, place.directory);
  if (directoryLength == 0 || directoryLength >= kPathUnits) return false;
  Char16 module[kPathUnits];
  const uint32_t moduleLength = platform::ModuleFileName(instance, module, kPathUnits);
  if (moduleLength == 0 || moduleLength >= kPathUnits) return false;
  Char16* filePart = nullptr;
  const uint32_t fullLength = platform::FullPath(module, kPathUnits, place.application, &filePart);
  if (fullLength == 0 || fullLength >= kPathUnits || filePart == nullptr) return false;
  return PlaceText(place.application, static_cast<uint32_t>(filePart - place.application),
                   kProxyFileName);
}

// The log, when USERPROFILE names a folder holding one that opens for us;
// kInvalidHandleValue otherwise. A profile path too long for the buffer
// counts as no log.
Handle OpenLog() {
  Char16 path[kPathUnits];
  const uint32_t length = platform::EnvironmentVariable(u"USERPROFILE", path, kPathUnits);
  if (length == 0 || length >= kPathUnits || !PlaceText(path, length, kLogFileName))
    return reinterpret_cast<Handle>(platform::kInvalidHandleValue);
  return platform::FileOpen(path, platform::kGenericWrite, platform::kFileShareRead, true,
                            platform::kOpenExisting,
                            platform::kFileAttributeNormal | platform::kFileFlagSequentialScan);
}

// Replaces a pipe end by an inheritable duplicate of itself. The source is
// closed even when the duplication fails; the end is then NULL.
bool MakeInheritable(Handle self, Handle& pipeEnd) {
  if (platform::HandleDuplicate(self, pipeEnd, self, &pipeEnd, 0, true,
                                platform::kDuplicateCloseSource | platform::kDuplicateSameAccess))
    return true;
  pipeEnd = nullptr;
  return false;
}

bool IsOpen(Handle file) { return reinterpret_cast<uintptr_t>(file) != platform::kInvalidHandleValue; }

}  // namespace

bool StartProxySession(Handle instance) {
  // Paths first: a refusal then leaves nothing to undo.
  ProxyPlace place;
  if (!FindProxyPlace(instance, place)) return false;

  const Handle self = platform::CurrentProcess();
  Handle requestRead = nullptr, requestWrite = nullptr;
  if (!platform::PipeCreate(&requestRead, &requestWrite, kPipeBytes)) return false;
  Handle responseRead = nullptr, responseWrite = nullptr;
  if (!platform::PipeCreate(&responseRead, &responseWrite, kPipeBytes)) {
    platform::PipeClose(requestWrite);
    platform::PipeClose(requestRead);
    return false;
  }
  PrepareRelay();
  const Handle parked = platform::EventCreate();
  const Handle relay =
      parked ? platform::ThreadCreate(RelayNotifications, platform::kCreateSuspended,
                                      &ProxySession.relayThreadId)
             : nullptr;
  if (!relay) {
    platform::PipeClose(responseWrite);
    platform::PipeClose(responseRead);
    platform::PipeClose(requestWrite);
    platform::PipeClose(requestRead);
    if (parked) platform::EventClose(parked);
    ProxySession.relayThreadId = 0;
    return false;
  }

  // A companion missing any of these could not work, so a failed
  // duplication fails the start; the pipe end is gone either way.
  bool handed = MakeInheritable(self, requestRead);
  handed = MakeInheritable(self, responseWrite) && handed;
  Handle host = nullptr;
  if (!platform::HandleDuplicate(self, self, self, &host, platform::kProcessDupHandle, true, 0)) {
    host = nullptr;
    handed = false;
  }

  Char16 commandLine[kPathUnits];
  FormatCommandLine(commandLine, {ProxySession.relayThreadId, Low32(host), Low32(requestRead),
                                  Low32(responseWrite)});

  platform::ProcessLaunch launch{place.application,
                                 commandLine,
                                 true,
                                 platform::kCreateSuspended | platform::kCreateNoWindow,
                                 place.directory,
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  const Handle log = OpenLog();
  if (IsOpen(log)) {
    platform::FileSeek(log, 0, platform::kFileEnd);
    uint32_t written = 0;
    platform::FileWrite(log, kSessionBanner, kSessionBannerBytes, &written);
    launch.startupFlags = platform::kStartUseStdHandles;
    launch.stdInput = platform::StdHandle(platform::kStdInput);
    launch.stdOutput = log;
    launch.stdError = platform::StdHandle(platform::kStdError);
  }

  Handle process = nullptr, mainThread = nullptr;
  const bool created = handed && platform::ProcessCreate(launch, &process, &mainThread);

  // From here on we hold only our own two pipe ends.
  if (IsOpen(log)) platform::FileClose(log);
  if (host) platform::ProcessClose(host);
  if (responseWrite) platform::PipeClose(responseWrite);
  if (requestRead) platform::PipeClose(requestRead);

  if (created) {
    ProxySession.proxyProcess = process;
    ProxySession.proxyMainThread = mainThread;
    ProxySession.relayThread = relay;
    ProxySession.relayParked = parked;
    platform::ThreadResume(relay);
    ProxySession.requestWrite = requestWrite;
    ProxySession.responseRead = responseRead;
  } else {
    ProxySession.relayThreadId = 0;
    platform::ThreadTerminate(relay, 0);  // it has never run
    platform::PipeClose(responseRead);
    platform::PipeClose(requestWrite);
    platform::ThreadClose(relay);
    platform::EventClose(parked);
  }
  return created;
}

bool StopProxySession() {
  const bool relayStarted = ProxySession.relayThreadId != 0;
  const RelayPhase phase = relayStarted ? BeginRelayStop() : kRelayNotStarted;
  if (ProxySession.responseRead) {
    platform::PipeClose(ProxySession.responseRead);
    ProxySession.responseRead = nullptr;
  }
  if (ProxySession.requestWrite) {
    platform::PipeClose(ProxySession.requestWrite);
    ProxySession.requestWrite = nullptr;
  }
  if (ProxySession.proxyProcess) {
    // Only the relay resumes the companion: when it never ran, the companion
    // is still suspended and cannot end by itself, so it is not waited for.
    const uint32_t exitWait = phase == kRelayNotStarted ? 0 : kProxyExitWait;
    if (platform::WaitObject(ProxySession.proxyProcess, exitWait) != platform::kWaitObject0)
      platform::ProcessTerminate(ProxySession.proxyProcess, 0);
    platform::ProcessClose(ProxySession.proxyProcess);
    ProxySession.proxyProcess = nullptr;
  }
  if (relayStarted) {
    platform::ThreadPost(ProxySession.relayThreadId, platform::kWmQuit, 0, 0);
    EndRelay(phase);
    ProxySession.relayThreadId = 0;
  }
  return true;
}

}  // namespace ds
