// A driver file's identity, asked of a companion started in its --identify
// mode (identify_win32.hpp): a driver that faults or hangs when it is
// loaded and asked takes that child with it, never the asker (the setup
// tool, or a companion asking of its own program), and the answer is read
// by that mode's reader (identity_answer.hpp).
#pragma once

#include <windows.h>

#include <string>

#include "companion/backends/driver_host/identity_answer.hpp"

namespace companion {

// `companion` is the program to start. The child gets `timeoutMs` to
// answer and is ended after that. It inherits the write end of its answer
// pipe and nothing else.
IdentityAnswer AskIdentityInChild(const std::wstring& companion, const std::wstring& driverPath,
                                         DWORD timeoutMs);

// This program's own file; empty when it cannot be known.
std::wstring OwnProgramFile();

}  // namespace companion
