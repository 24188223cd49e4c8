// The connection to the companion process: its pipe ends, its process and
// the relay thread that carries its notifications; started at the module's
// load and stopped at its unload.
#pragma once

#include <cstdint>

#include "ds/log_names.hpp"
#include "ds/module_state.hpp"
#include "ds/platform.hpp"
#include "version/file_names.h"

namespace ds {

// What a session's start and stop work on: its own part, the relay thread
// it starts and ends, the exchange it keeps still while the pipes are
// replaced, and the calls in progress an unload waits out. `relayThread`
// is the relay thread's routine, which reaches the relay's parts by itself
// (entry.cpp's RelayThread).
struct SessionParts {
  ProxySession& session;
  RelayState& relay;
  ExchangeState& exchange;
  CallsInProgress& calls;
  platform::ThreadProc relayThread;
};

// The companion's file, beside the module (the log's is in log_names.hpp).
inline constexpr char16_t kCompanionFileName[] = u"" ORVALE_NAME_COMPANION;
// Appended to an existing log at each start that opens it.
inline constexpr char kSessionBanner[] = "-------- New TWAIN64 proxy session begins --------\r\n";
constexpr uint32_t kSessionBannerBytes = sizeof kSessionBanner - 1;
static_assert(kSessionBannerBytes == 52);

constexpr uint32_t kPathUnits = 2048;     // every path and the command line
constexpr uint32_t kCompanionExitWait = 1000;  // ms the companion has to end at the stop
// Starts of the companion tried, in all, while each ends before it runs.
constexpr uint32_t kCompanionStartAttempts = 3;

// Creates the pipes, the relay thread (suspended) and the companion
// (suspended, resumed by the relay thread). A companion that ended before
// it ran (kErrorInternalError) is started again, up to kCompanionStartAttempts
// in all, the log saying so each time. True when the companion was
// created; on false nothing is left open and the session is all zero.
bool StartProxySession(const SessionParts& parts, platform::Handle instance);

// Closes our pipe ends, gives the companion kCompanionExitWait to end and
// terminates it otherwise, then ends the relay thread. Always true.
bool StopProxySession(const SessionParts& parts);

// The stop at the module's unload. Calls that begin from now on fail at
// once; calls already inside DS_Entry (an application that frees the module while
// another of its threads waits for the companion) have their exchange
// cancelled and are waited for until they have left the module's code,
// unless the process is ending; then the session stops as above.
bool StopSessionAtUnload(const SessionParts& parts, bool processEnding);

// A new companion and relay for a module that stays loaded after its
// session ended: the stop and the start, outside the loader lock, one
// caller at a time. True when a new session runs.
bool RestartSession(const SessionParts& parts);

}  // namespace ds
