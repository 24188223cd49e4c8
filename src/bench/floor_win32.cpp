#include "bench/floor_win32.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/clock_win32.hpp"

namespace bench {

int RunPong(HANDLE in, HANDLE out) {
  std::vector<uint8_t> buffer(32768);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &got, nullptr) || got < 8) return 0;
    uint32_t replyBytes;
    std::memcpy(&replyBytes, buffer.data() + 4, 4);
    DWORD wrote = 0;
    if (replyBytes > buffer.size() || !WriteFile(out, buffer.data(), replyBytes, &wrote, nullptr))
      return 1;
  }
}

namespace {

// The pong peer with its two pipes; the peer's ends are inherited and
// closed here once it has them.
struct Peer {
  HANDLE requestWrite = nullptr, replyRead = nullptr;
  PROCESS_INFORMATION process{};
  bool started = false;

  explicit Peer(const wchar_t* self) {
    HANDLE requestRead, replyWrite;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&requestRead, &requestWrite, &inherit, 32768)) return;
    if (!CreatePipe(&replyRead, &replyWrite, &inherit, 32768)) {
      CloseHandle(requestRead);
      return;
    }
    SetHandleInformation(requestWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(replyRead, HANDLE_FLAG_INHERIT, 0);
    wchar_t commandLine[512];
    swprintf(commandLine, 512, L"\"%ls\" --pong %llu %llu", self,
             (unsigned long long)(uintptr_t)requestRead, (unsigned long long)(uintptr_t)replyWrite);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // No console: under Wine a console of its own would start a conhost.exe
    // beside the peer and measure that too.
    started = CreateProcessW(self, commandLine, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                             nullptr, &startup, &process);
    CloseHandle(requestRead);
    CloseHandle(replyWrite);
  }

  bool RoundTrip(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply,
                 uint32_t replyBytes) {
    DWORD done = 0;
    return WriteFile(requestWrite, request.data(), DWORD(request.size()), &done, nullptr) &&
           ReadFile(replyRead, reply.data(), DWORD(reply.size()), &done, nullptr) &&
           done == replyBytes;
  }

  // Ends the pipes, which ends the peer, and waits for it.
  void Stop() {
    if (requestWrite) CloseHandle(requestWrite);
    if (replyRead) CloseHandle(replyRead);
    requestWrite = replyRead = nullptr;
    if (started) {
      WaitForSingleObject(process.hProcess, 5000);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      started = false;
    }
  }
  ~Peer() { Stop(); }
};

std::vector<uint8_t> RequestOf(uint32_t requestBytes, uint32_t replyBytes) {
  std::vector<uint8_t> request(std::max<uint32_t>(requestBytes, 8), 0x5A);
  std::memcpy(request.data() + 4, &replyBytes, 4);
  return request;
}

}  // namespace

std::vector<double> PipePingPong(const wchar_t* self, uint32_t requestBytes, uint32_t replyBytes,
                                  int callsPerRep, int reps,
                                  const std::function<void()>& beforeEach) {
  std::vector<double> microseconds;
  Peer peer(self);
  if (!peer.started) return microseconds;
  const std::vector<uint8_t> request = RequestOf(requestBytes, replyBytes);
  std::vector<uint8_t> reply(32768);
  for (int i = 0; i < callsPerRep && peer.RoundTrip(request, reply, replyBytes); ++i) {
  }
  for (int rep = 0; rep < reps; ++rep) {
    if (beforeEach) beforeEach();
    const Stopwatch watch;
    int calls = 0;
    while (calls < callsPerRep && peer.RoundTrip(request, reply, replyBytes)) ++calls;
    if (calls != callsPerRep) break;
    microseconds.push_back(watch.Seconds() * 1e6 / calls);
  }
  return microseconds;
}

std::vector<double> ProcessStartStop(const wchar_t* self, int reps) {
  std::vector<double> milliseconds;
  const std::vector<uint8_t> request = RequestOf(8, 8);
  std::vector<uint8_t> reply(32768);
  for (int rep = -1; rep < reps; ++rep) {
    const Stopwatch watch;
    Peer peer(self);
    if (!peer.started || !peer.RoundTrip(request, reply, 8)) break;
    peer.Stop();
    if (rep >= 0) milliseconds.push_back(watch.Seconds() * 1e3);
  }
  return milliseconds;
}

std::vector<double> MemcpyThroughput(uint64_t bytes, int reps) {
  std::vector<double> megabytesPerSecond;
  auto* source = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE));
  auto* target = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE));
  if (source && target) {
    std::memset(source, 0x77, bytes);
    std::memset(target, 0, bytes);  // touched, so the floor is the copy alone
    for (int rep = 0; rep < reps; ++rep) {
      const Stopwatch watch;
      std::memcpy(target, source, bytes);
      megabytesPerSecond.push_back(bytes / 1e6 / watch.Seconds());
    }
  }
  if (source) VirtualFree(source, 0, MEM_RELEASE);
  if (target) VirtualFree(target, 0, MEM_RELEASE);
  return megabytesPerSecond;
}

SectionCost FreshSectionCost(uint32_t bytes, int reps) {
  std::vector<double> create, map, write, read, unmap, close;
  auto* target = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE));
  if (!target) return {};
  std::memset(target, 0, bytes);
  for (int rep = -1; rep < reps; ++rep) {
    const Stopwatch created;
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
    const double createUs = created.Seconds() * 1e6;
    if (!section) break;
    // The writer maps a duplicate of the handle and closes it at once, as
    // the companion does with the handle it takes from the application.
    const Stopwatch mapped;
    void* reader = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    HANDLE duplicate = nullptr;
    void* writer = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &duplicate, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
      writer = MapViewOfFile(duplicate, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
      CloseHandle(duplicate);
    }
    const double mapUs = mapped.Seconds() * 1e6;
    if (writer && reader) {
      const Stopwatch written;
      std::memset(writer, 0x5A, bytes);
      const double writeUs = written.Seconds() * 1e6;
      const Stopwatch copied;
      std::memcpy(target, reader, bytes);
      const double readUs = copied.Seconds() * 1e6;
      if (rep >= 0) {
        create.push_back(createUs);
        map.push_back(mapUs);
        write.push_back(writeUs);
        read.push_back(readUs);
      }
    }
    const Stopwatch unmapped;
    if (writer) UnmapViewOfFile(writer);
    if (reader) UnmapViewOfFile(reader);
    const double unmapUs = unmapped.Seconds() * 1e6;
    const Stopwatch closed;
    CloseHandle(section);
    if (rep >= 0 && writer && reader) {
      unmap.push_back(unmapUs);
      close.push_back(closed.Seconds() * 1e6);
    }
    if (!writer || !reader) break;
  }
  VirtualFree(target, 0, MEM_RELEASE);
  if (read.empty()) return {};
  return {Median(create), Median(map), Median(write), Median(read), Median(unmap), Median(close)};
}

double ImportCost(uint32_t bytes, int reps) {
  std::vector<double> microseconds;
  for (int rep = -1; rep < reps; ++rep) {
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
    if (!section) break;
    void* writer = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    if (!writer) {
      CloseHandle(section);
      break;
    }
    std::memset(writer, 0x5A, bytes);
    UnmapViewOfFile(writer);  // the writer's view is gone before the answer, as in the companion
    const Stopwatch watch;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    void* target = block ? GlobalLock(block) : nullptr;
    if (view && target) std::memcpy(target, view, bytes);
    if (target) GlobalUnlock(block);
    if (view) UnmapViewOfFile(view);
    CloseHandle(section);
    if (block) GlobalFree(block);
    if (!view || !target) break;
    if (rep >= 0) microseconds.push_back(watch.Seconds() * 1e6);
  }
  return Median(microseconds);
}

double FreshPrivateCost(uint64_t bytes, int reps) {
  std::vector<double> microseconds;
  for (int rep = -1; rep < reps; ++rep) {
    const Stopwatch watch;
    void* block = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block) break;
    std::memset(block, 0x5A, bytes);
    VirtualFree(block, 0, MEM_RELEASE);
    if (rep >= 0) microseconds.push_back(watch.Seconds() * 1e6);
  }
  return Median(microseconds);
}

}  // namespace bench
