// The connection to the companion process: its pipe ends, its process and
// the relay thread that carries its notifications; started at the module's
// load and stopped at its unload.
#pragma once

#include <cstdint>

#include "ds/log_names.hpp"
#include "ds/platform.hpp"

namespace ds {

struct ProxySessionState {
  platform::Handle requestWrite;     // our end of the request pipe
  platform::Handle responseRead;     // our end of the response pipe
  platform::Handle proxyProcess;
  platform::Handle proxyMainThread;  // resumed and closed by the relay thread
  uint32_t relayThreadId;
  // Kept for the stop's hand-off of the relay thread (relay.cpp).
  platform::Handle relayThread;
  // Held by us alone, not inherited: the job whose closing kills the
  // companion even when it is stuck, and the log for our own lines.
  platform::Handle job;
  platform::Handle log;
  // Set, only ever atomically, when the session can serve no more: the
  // companion has ended, or the relay has left the module for good.
  uint32_t ended;
  platform::Handle module;  // our instance, for a session started anew
};

// Module-wide, zero at load: plain data, no constructor runs.
extern ProxySessionState ProxySession;

// The companion's file, beside the module (the log's is in log_names.hpp).
inline constexpr char16_t kProxyFileName[] = u"Ferrox.exe";
// Appended to an existing log at each start that opens it.
inline constexpr char kSessionBanner[] = "-------- New TWAIN64 proxy session begins --------\r\n";
constexpr uint32_t kSessionBannerBytes = sizeof kSessionBanner - 1;
static_assert(kSessionBannerBytes == 52);

constexpr uint32_t kPathUnits = 2048;     // every path and the command line
constexpr uint32_t kPipeBytes = 0x8000;   // each pipe's buffer: the message limit
constexpr uint32_t kProxyExitWait = 1000;  // ms the companion has to end at the stop
// Starts of the companion tried, in all, while each ends before it runs.
constexpr uint32_t kProxyStartAttempts = 3;

// Creates the pipes, the relay thread (suspended) and the companion
// (suspended, resumed by the relay thread). A companion that ended before
// it ran (kErrorInternalError) is started again, up to kProxyStartAttempts
// in all, the log saying so each time. True when the companion was
// created; on false nothing is left open and ProxySession is all zero.
bool StartProxySession(platform::Handle instance);

// Closes our pipe ends, gives the companion kProxyExitWait to end and
// terminates it otherwise, then ends the relay thread. Always true.
bool StopProxySession();

// The stop at the module's unload. Calls that begin from now on fail at
// once; calls already inside DS_Entry (an application that frees the module while
// another of its threads waits for the companion) have their exchange
// cancelled and are waited for until they have left the module's code,
// unless the process is ending; then the session stops as above.
bool StopProxySessionAtUnload(bool processEnding);

// Whether the session has ended (see `ended`); read on any thread.
bool SessionEnded();
void MarkSessionEnded();

// A new companion and relay for a module that stays loaded after its
// session ended: the stop and the start, outside the loader lock, one
// caller at a time. True when a new session runs.
bool RestartProxySession();

// Appends "HH:MM:SS.mmm <text>" and a line end to the log, when the session
// has one.
void LogLine(const char* text);

}  // namespace ds
