// Installs the process's last-chance handler: a fault that no frame of the
// driver or of ours handled is traced with its module and offset, and the
// companion ends at once, so that the data source's calls fail cleanly
// instead of the application waiting on a process that is not there.
#pragma once

#include "companion/trace.hpp"

namespace companion {

void InstallCrashTrace(Trace* trace);

}  // namespace companion
