// What this process owns, counted the ways that work under Wine 8 too:
// handles from the system's handle table (GetProcessHandleCount says 0
// there), mapped views and committed private memory from VirtualQuery,
// threads and child processes from a snapshot. Also what the tests need of
// other processes' handles.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace counts {

struct Owned {
  long handles;
  long views;
  long threads;
  size_t privateBytes;
  std::vector<DWORD> threadIds;  // to name the threads that differ
  // Committed private bytes per allocation, to name those that differ.
  std::vector<std::pair<uintptr_t, size_t>> privateAllocations;
};
Owned Now();
std::string Describe(const Owned& owned);
// One line per allocation of `after` that `before` lacks or that grew.
std::string PrivateGrowth(const Owned& before, const Owned& after);

// Live children of this process named `exeName`. A count of all children
// would take in Wine's desktop process, explorer.exe, which Wine starts as
// a child of whichever process first needs it and which outlives the test.
long ChildProcesses(const wchar_t* exeName);
// A handle (SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME |
// PROCESS_QUERY_LIMITED_INFORMATION, the last for GetProcessId, and
// `moreAccess`) of the first live child of `parent` named `exeName`, or NULL.
HANDLE FindChild(DWORD parent, const wchar_t* exeName, DWORD moreAccess = 0);
// Gives `target` a copy of every pipe end `process` (opened with
// PROCESS_DUP_HANDLE) holds, found in the system's handle table; how many,
// or -1 when the table cannot be read.
long CopyPipes(HANDLE process, HANDLE target);
// Suspends every thread of `pid`.
void FreezeProcess(DWORD pid);

}  // namespace counts
