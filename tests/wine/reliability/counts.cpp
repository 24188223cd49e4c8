/*
 * Measures what a process holds, so that a test can compare two moments and name what grew. Now
 * gathers the figures from three sources: the system's handle table, a walk over the address
 * space, and the thread list of load_report. Describe and PrivateGrowth only turn such results
 * into text. The remaining functions work on other processes, found through snapshots or, for pipe
 * ends, through the same handle table. Each figure is of its own instant, so anything that starts
 * or ends meanwhile can show in one and not in another.
 */
#include "counts.hpp"

#include <tlhelp32.h>

#include <cstdio>
#include <vector>

#include "wine/support/load_report.hpp"

// Not in the SDK's headers: the system's table of handles.
extern "C" LONG NTAPI NtQuerySystemInformation(int informationClass, void* information, ULONG bytes,
                                               ULONG* returned);

namespace counts {

namespace {

constexpr int kSystemHandleInformation = 16;
// Must match the system's layout byte for byte: in a 64-bit build 8 bytes of small fields, the
// pointer, then the access mask padded to 8, 24 in all. Process id and handle value have only 16
// bits here.
struct HandleEntry {  // SYSTEM_HANDLE_TABLE_ENTRY_INFO
  USHORT ownerPid;
  USHORT backTraceIndex;
  UCHAR objectType;
  UCHAR attributes;
  USHORT value;
  void* object;
  ULONG access;
};

// The system's table of handles, every process's.
struct HandleTable {
  std::vector<unsigned char> buffer = std::vector<unsigned char>(1 << 20);
  ULONG_PTR count = 0;
  // Points into `buffer`, so it holds only until the buffer is resized or goes away with the
  // table.
  const HandleEntry* entries = nullptr;

  bool Read() {
    for (;;) {
      ULONG returned = 0;
      const LONG status =
          NtQuerySystemInformation(kSystemHandleInformation, buffer.data(), ULONG(buffer.size()), &returned);
      // Has to come before the test for failure, since this code is negative as a LONG too. The
      // buffer doubles, from 1 MB to 2 MB and so on, until the table fits.
      if (status == LONG(0xC0000004)) {  // STATUS_INFO_LENGTH_MISMATCH
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (status < 0) return false;
      break;
    }
    count = *reinterpret_cast<const ULONG_PTR*>(buffer.data());
    // The entries begin one pointer's width in, at byte 8 in a 64-bit build, as their pointer
    // member needs that alignment.
    entries = reinterpret_cast<const HandleEntry*>(buffer.data() + sizeof(ULONG_PTR));
    return true;
  }
};

long Handles() {
  HandleTable table;
  if (!table.Read()) return -1;
  // Cut to 16 bits as in the table: process 0x10004 is listed as 4.
  const USHORT self = USHORT(GetCurrentProcessId());
  long mine = 0;
  for (ULONG_PTR i = 0; i < table.count; ++i) mine += table.entries[i].ownerPid == self;
  return mine;
}

}  // namespace

Owned Now() {
  Owned owned{Handles(), 0, 0, 0, {}, {}};
  MEMORY_BASIC_INFORMATION region;
  void* previousBase = nullptr;
  // Each step starts where the last region ended; past the highest user address VirtualQuery
  // returns 0, which ends the walk.
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      owned.privateBytes += region.RegionSize;
      const auto base = reinterpret_cast<uintptr_t>(region.AllocationBase);
      // Regions come in address order, so those of one allocation follow each other and only the
      // last entry needs comparing. 64 KB committed, a reserved gap and 4 KB more under one base
      // make a single entry of 68 KB.
      if (owned.privateAllocations.empty() || owned.privateAllocations.back().first != base)
        owned.privateAllocations.push_back({base, 0});
      owned.privateAllocations.back().second += region.RegionSize;
    }
    // A view whose pages differ in protection comes as several regions with one base, and counts
    // once.
    if (region.Type == MEM_MAPPED && region.AllocationBase != previousBase) ++owned.views;
    previousBase = region.AllocationBase;
  }
  owned.threadIds = load_report::ThreadIds();
  owned.threads = long(owned.threadIds.size());
  return owned;
}

std::string Describe(const Owned& owned) {
  return std::to_string(owned.handles) + " handles, " + std::to_string(owned.views) + " views, " +
         std::to_string(owned.threads) + " threads, " + std::to_string(owned.privateBytes / 1024) +
         " KB private";
}

// Allocations are matched by base address alone: one that was freed and made again elsewhere is
// reported as new, with 0 KB before. Those that shrank or vanished are left out.
std::string PrivateGrowth(const Owned& before, const Owned& after) {
  std::string report;
  for (const auto& [base, bytes] : after.privateAllocations) {
    size_t had = 0;
    for (const auto& [oldBase, oldBytes] : before.privateAllocations)
      if (oldBase == base) had = oldBytes;
    if (bytes <= had) continue;
    char line[96];
    std::snprintf(line, sizeof line, "allocation at 0x%llX: %zu KB committed, %zu KB before\n",
                  static_cast<unsigned long long>(base), bytes / 1024, had / 1024);
    report += line;
  }
  return report;
}

long ChildProcesses(const wchar_t* exeName) {
  long count = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    count += entry.th32ParentProcessID == GetCurrentProcessId() && lstrcmpiW(entry.szExeFile, exeName) == 0;
  CloseHandle(snapshot);
  return count;
}

// The caller closes the handle. A match that cannot be opened leaves `found` null, so the search
// goes on to the next.
HANDLE FindChild(DWORD parent, const wchar_t* exeName, DWORD moreAccess) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  HANDLE found = nullptr;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == parent && lstrcmpiW(entry.szExeFile, exeName) == 0)
      found = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME |
                              PROCESS_QUERY_LIMITED_INFORMATION | moreAccess,
                          FALSE,
                          entry.th32ProcessID);
  CloseHandle(snapshot);
  return found;
}

long CopyPipes(HANDLE process, HANDLE target) {
  HandleTable table;
  if (!table.Read()) return -1;
  const USHORT owner = USHORT(GetProcessId(process));
  // GetProcessId gives 0 on failure, so this too ends in -1.
  if (owner == 0) return -1;
  const HANDLE self = GetCurrentProcess();
  long copied = 0;
  for (ULONG_PTR i = 0; i < table.count; ++i) {
    if (table.entries[i].ownerPid != owner) continue;
    const HANDLE value = reinterpret_cast<HANDLE>(uintptr_t(table.entries[i].value));
    HANDLE mine = nullptr;
    // The table is a picture already past: a handle may have been closed since, and one that
    // cannot be copied is passed over.
    if (!DuplicateHandle(process, value, self, &mine, 0, FALSE, DUPLICATE_SAME_ACCESS)) continue;
    // GetFileType takes only handles of the calling process, hence the copy into this one first.
    if (GetFileType(mine) != FILE_TYPE_PIPE) {
      CloseHandle(mine);
      continue;
    }
    HANDLE theirs = nullptr;  // closes ours, whatever the outcome
    // `theirs` is a handle value in the target process and means nothing here, so it is not
    // closed.
    copied += DuplicateHandle(self, mine, target, &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE) != FALSE;
  }
  return copied;
}

// The thread snapshot covers the whole system, hence the filter by owner. A thread started after
// it was taken is not suspended.
void FreezeProcess(DWORD pid) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    if (const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      SuspendThread(thread);
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
}

}  // namespace counts
