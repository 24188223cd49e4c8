// What this process owns, counted the ways that work under Wine 8 too:
// handles from the system's handle table (GetProcessHandleCount says 0
// there), mapped views and committed private memory from VirtualQuery,
// threads and child processes from a snapshot.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace counts {

struct Owned {
  long handles;
  long views;
  long threads;
  size_t privateBytes;
  std::vector<DWORD> threadIds;  // to name the threads that differ
};
Owned Now();
std::string Describe(const Owned& owned);

long ChildProcesses(const wchar_t* exeName = nullptr);
// A handle (SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME) of
// the first live child of `parent` named `exeName`, or NULL.
HANDLE FindChild(DWORD parent, const wchar_t* exeName);
// Suspends every thread of `pid`.
void FreezeProcess(DWORD pid);

}  // namespace counts
