// Installs the process's last-chance handler: a fault that no frame of the
// driver or of ours handled is traced with its module and offset, and the
// companion ends at once, so that the data source's calls fail cleanly
// instead of the application waiting on a process that is not there.
#pragma once

#include <windows.h>

namespace companion {

// `log`: the trace's file handle, or NULL when there is no trace. The line
// is written straight to it, past the trace's lock and buffer, which the
// faulting thread or another may hold. `answer`, when given, answers the
// request in flight, if any, with the fault in words, so that the
// application hears what happened.
void InstallCrashTrace(HANDLE log, bool (*answer)(const char* fault) = nullptr);

}  // namespace companion
