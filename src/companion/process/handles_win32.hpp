// The handles the data source let us inherit stay ours alone.
#pragma once

#include <windows.h>

#include <initializer_list>

namespace companion {

// Clears the inherit flag of each handle (NULL and INVALID_HANDLE_VALUE are
// skipped), so that a process a driver starts with inheritance cannot keep
// our pipes or the log open. Called before any backend is loaded.
void KeepHandlesToOurselves(std::initializer_list<HANDLE> handles);

}  // namespace companion
