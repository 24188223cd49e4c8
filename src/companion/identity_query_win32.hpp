// A driver file's identity, asked of a child of this very program in its
// --identify mode (identify_win32.hpp), the way the setup tool asks: a
// driver that faults or hangs when it is loaded and asked takes the child
// with it, never the companion, and the answer is read by the setup tool's
// own parser of that mode's output.
#pragma once

#include <windows.h>

#include <string>

#include "setup/bridge_logic.hpp"

namespace companion {

// The child gets `timeoutMs` to answer and is ended after that. It inherits
// the write end of its answer pipe and nothing else.
setup::IdentityAnswer AskIdentityInChild(const std::wstring& driverPath, DWORD timeoutMs);

}  // namespace companion
