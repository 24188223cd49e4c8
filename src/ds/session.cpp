#include "ds/session.hpp"

#include <atomic>
#include <cstdio>

#include "ds/calls.hpp"
#include "ds/crash_report.hpp"
#include "ds/relay.hpp"
#include "ds/wire.hpp"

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
// the application's current directory and the companion's path beside the module.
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
  return platform::FileOpen(path, platform::kGenericWrite, platform::kFileShareRead, false,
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

// One line of ours, timed as the companion's are, at the log's end.
void WriteLogLine(Handle log, const char* text) {
  const platform::TimeOfDay now = platform::LocalTime();
  char line[256];
  const int length = std::snprintf(line, sizeof line, "%02u:%02u:%02u.%03u %s\r\n", now.hour,
                                   now.minute, now.second, now.milliseconds, text);
  if (length <= 0) return;
  const uint32_t bytes = static_cast<uint32_t>(length) < sizeof line ? uint32_t(length) : sizeof line - 1;
  platform::FileSeek(log, 0, platform::kFileEnd);
  uint32_t written = 0;
  platform::FileWrite(log, line, bytes, &written);
}

// The log line that says why a start was refused, with the system's error.
void LogRefusal(Handle log, const char* step, uint32_t error) {
  if (!IsOpen(log)) return;
  char text[128];
  std::snprintf(text, sizeof text, "data source: %s: %s failed (system error %lu)", kRefusalMarker,
                step, static_cast<unsigned long>(error));
  WriteLogLine(log, text);
}

// A refused start: says why, closes the log, and leaves ProxySession idle.
bool Refuse(Handle log, const char* step, uint32_t error) {
  LogRefusal(log, step, error);
  if (IsOpen(log)) platform::FileClose(log);
  ProxySession.relayThreadId = 0;
  return false;
}

// The companion's process, started again while the system ends it before
// it runs: under a Wine without a preloader (Debian's) one start in several
// thousand fails so, when the kernel has put the new process's heap
// where Wine maps the shared user data, and the next start, laid out
// afresh, succeeds. Any other failure is final.
// On false, `error` is the last attempt's system error.
bool CreateCompanion(const platform::ProcessLaunch& launch, Handle log, Handle* process, Handle* mainThread,
                     uint32_t& error) {
  for (uint32_t attempt = 1;; ++attempt) {
    if (platform::ProcessCreate(launch, process, mainThread)) return true;
    error = platform::LastError();
    if (error != platform::kErrorInternalError || attempt == kProxyStartAttempts) return false;
    // Nothing of the failed attempt is left to close.
    if (IsOpen(log)) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "data source: the companion ended before it ran (system error %lu); starting it again",
                    static_cast<unsigned long>(error));
      WriteLogLine(log, text);
    }
  }
}

}  // namespace

bool StartProxySession(Handle instance) {
  ProxySession.module = instance;
  ClearCrashReport();
  // The log first, so that a refusal at any step can say which it was; it
  // stays ours for the session, and the companion gets a copy.
  const Handle log = OpenLog();
  if (IsOpen(log)) {
    platform::FileSeek(log, 0, platform::kFileEnd);
    uint32_t written = 0;
    platform::FileWrite(log, kSessionBanner, kSessionBannerBytes, &written);
  }
  // Paths next: a refusal then leaves nothing else to undo.
  ProxyPlace place;
  if (!FindProxyPlace(instance, place)) return Refuse(log, "finding the companion's path", 0);

  const Handle self = platform::CurrentProcess();
  Handle requestRead = nullptr, requestWrite = nullptr;
  if (!platform::PipeCreate(&requestRead, &requestWrite, kPipeBytes))
    return Refuse(log, "the request pipe", platform::LastError());
  Handle responseRead = nullptr, responseWrite = nullptr;
  if (!platform::PipeCreate(&responseRead, &responseWrite, kPipeBytes)) {
    const uint32_t error = platform::LastError();
    platform::PipeClose(requestWrite);
    platform::PipeClose(requestRead);
    return Refuse(log, "the response pipe", error);
  }
  PrepareRelay();
  const Handle relay =
      platform::ThreadCreate(RelayNotifications, platform::kCreateSuspended, &ProxySession.relayThreadId);
  const Handle job = relay ? platform::JobCreateKillOnClose() : nullptr;
  if (!job) {
    const uint32_t error = platform::LastError();
    if (relay) {
      platform::ThreadTerminate(relay, 0);  // it has never run
      platform::ThreadClose(relay);
    }
    platform::PipeClose(responseWrite);
    platform::PipeClose(responseRead);
    platform::PipeClose(requestWrite);
    platform::PipeClose(requestRead);
    return Refuse(log, !relay ? "the relay thread" : "the job", error);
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
  const uint32_t handError = handed ? 0 : platform::LastError();
  Handle childLog = nullptr;
  if (IsOpen(log) && !platform::HandleDuplicate(self, log, self, &childLog, 0, true,
                                                platform::kDuplicateSameAccess))
    childLog = nullptr;  // the companion then runs without the log

  Char16 commandLine[kPathUnits];
  FormatCommandLine(commandLine, {ProxySession.relayThreadId, Low32(host), Low32(requestRead),
                                  Low32(responseWrite)});

  // Exactly these are inherited, whatever else of the application's is
  // inheritable at this moment.
  Handle inherited[4] = {requestRead, responseWrite, host, childLog};
  platform::ProcessLaunch launch{place.application,
                                 commandLine,
                                 true,
                                 platform::kCreateSuspended | platform::kCreateNoWindow,
                                 place.directory,
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 inherited,
                                 childLog ? 4u : 3u};
  if (childLog) {
    launch.startupFlags = platform::kStartUseStdHandles;
    launch.stdOutput = childLog;
  }

  Handle process = nullptr, mainThread = nullptr;
  uint32_t createError = handError;
  const bool created = handed && CreateCompanion(launch, log, &process, &mainThread, createError);
  // Still suspended: in the job before it runs a single instruction.
  const bool joined = created && platform::JobAssign(job, process);
  const uint32_t joinError = created && !joined ? platform::LastError() : 0;

  // From here on we hold only our own two pipe ends (and our log).
  if (childLog) platform::FileClose(childLog);
  if (host) platform::ProcessClose(host);
  if (responseWrite) platform::PipeClose(responseWrite);
  if (requestRead) platform::PipeClose(requestRead);

  if (joined) {
    ProxySession.proxyProcess = process;
    ProxySession.proxyMainThread = mainThread;
    ProxySession.relayThread = relay;
    ProxySession.job = job;
    ProxySession.log = IsOpen(log) ? log : nullptr;
    std::atomic_ref<uint32_t>(ProxySession.ended).store(0);
    platform::ThreadResume(relay);
    ProxySession.requestWrite = requestWrite;
    ProxySession.responseRead = responseRead;
    return true;
  }
  if (created) {
    platform::ProcessTerminate(process, 0);  // never resumed
    platform::ProcessClose(process);
    platform::ThreadClose(mainThread);
  }
  platform::ThreadTerminate(relay, 0);  // it has never run
  platform::PipeClose(responseRead);
  platform::PipeClose(requestWrite);
  platform::ThreadClose(relay);
  platform::JobClose(job);
  return Refuse(log, !handed ? "handing over the handles" : !created ? "the process start" : "the job assignment",
                created ? joinError : createError);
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
  // Whatever the companion left in its job (a driver's helpers) ends here.
  if (ProxySession.job) {
    platform::JobClose(ProxySession.job);
    ProxySession.job = nullptr;
  }
  if (ProxySession.log) {
    platform::FileClose(ProxySession.log);
    ProxySession.log = nullptr;
  }
  return true;
}

bool StopProxySessionAtUnload(bool processEnding) {
  const CallsSeen inside = CloseCalls();
  // A process that is ending has no other thread left, and none to wait for.
  if (!processEnding && inside.count != 0) {
    MarkSessionEnded();
    AbandonExchange();
    WaitForCallsToLeave(inside, ProxySession.module);
  }
  return StopProxySession();
}

bool SessionEnded() { return std::atomic_ref<uint32_t>(ProxySession.ended).load() != 0; }
void MarkSessionEnded() { std::atomic_ref<uint32_t>(ProxySession.ended).store(1); }

bool RestartProxySession() {
  // From the relay thread the stop would wait for itself.
  if (platform::CurrentThreadId() == ProxySession.relayThreadId) return false;
  // No exchange runs on the old pipes while they are replaced, and a second
  // caller finds the new session.
  platform::LockAcquire(&ExchangeLock);
  bool running = !SessionEnded();
  // Once the unload has begun, the session it stops is the last.
  if (!running && !CallsClosed()) {
    StopProxySession();
    running = StartProxySession(ProxySession.module);
    if (!running) MarkSessionEnded();
  }
  platform::LockRelease(&ExchangeLock);
  return running;
}

void LogLine(const char* text) {
  if (ProxySession.log) WriteLogLine(ProxySession.log, text);
}

}  // namespace ds
