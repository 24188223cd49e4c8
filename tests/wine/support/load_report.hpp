// What a Wine test prints when a load of the data source fails or a thread
// is left behind, so that a single occurrence on a loaded machine names its
// cause: the system's error with the data source's own refusal line from
// its log, each extra thread's start address with the module it lies in,
// and each child process left.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace load_report {

// The log the data source writes when it exists: %USERPROFILE%\Ferrox.log.
std::wstring LogPath();

// "LoadLibrary failed (system error N); ..." followed by the log's lines
// that say why the companion was not started, or that it has none.
// `error` is GetLastError() taken straight after the failed load.
std::string LoadFailure(DWORD error, const std::wstring& logPath = LogPath());

// Remembers where `module` is mapped and what it is called, so that a
// thread starting inside it can still be named after it is unloaded.
void RememberModule(HMODULE module);

// The threads of this process, and one line per thread of `now` missing
// from `before`: its id, start address and the module that holds it.
std::vector<DWORD> ThreadIds();
std::string NewThreads(const std::vector<DWORD>& before, const std::vector<DWORD>& now = ThreadIds());

// One line per child process of this one: its id, file name, and whether
// it still runs or with what exit code it ended.
std::string ChildProcesses();

}  // namespace load_report
