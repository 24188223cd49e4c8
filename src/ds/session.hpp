// The connection to the companion process: its pipe ends, its process and
// the relay thread that carries its notifications.
#pragma once

#include <cstdint>

#include "ds/platform.hpp"

namespace ds {

struct ProxySessionState {
  platform::Handle requestWrite;     // our end of the request pipe
  platform::Handle responseRead;     // our end of the response pipe
  platform::Handle proxyProcess;
  platform::Handle proxyMainThread;  // resumed and closed by the relay thread
  uint32_t relayThreadId;
};

// Module-wide, zero at load: plain data, no constructor runs.
extern ProxySessionState ProxySession;

}  // namespace ds
