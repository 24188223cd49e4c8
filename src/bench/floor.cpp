/*
 * Times message round trips to a child process over two pipes, and plain memory copies.
 * PipePingPong starts the program at `self` with --pong and two handle values, and RunPong is the
 * loop that answers at the other end. A failure shows only as a shorter or empty result vector.
 */
#include "bench/floor.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/clock.hpp"

namespace bench {

int RunPong(HANDLE in, HANDLE out) {
  std::vector<uint8_t> buffer(32768);
  for (;;) {
    DWORD got = 0;
    // The read fails once the write end is closed, which is the normal way out; fewer than 8 bytes
    // cannot hold the reply size.
    if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &got, nullptr) || got < 8) return 0;
    uint32_t replyBytes;
    std::memcpy(&replyBytes, buffer.data() + 4, 4);
    DWORD wrote = 0;
    if (replyBytes > buffer.size() || !WriteFile(out, buffer.data(), replyBytes, &wrote, nullptr))
      return 1;
  }
}

std::vector<double> PipePingPong(const wchar_t* self, uint32_t requestBytes, uint32_t replyBytes,
                                  int callsPerRep, int reps) {
  std::vector<double> microseconds;
  HANDLE requestRead, requestWrite, replyRead, replyWrite;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&requestRead, &requestWrite, &inherit, 32768)) return microseconds;
  if (!CreatePipe(&replyRead, &replyWrite, &inherit, 32768)) return microseconds;
  // Both pipes are made inheritable, so this side's ends drop the flag; a child holding a copy of
  // requestWrite would never see its input end.
  SetHandleInformation(requestWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(replyRead, HANDLE_FLAG_INHERIT, 0);

  wchar_t commandLine[512];
  swprintf(commandLine, 512, L"\"%ls\" --pong %llu %llu", self,
           (unsigned long long)(uintptr_t)requestRead, (unsigned long long)(uintptr_t)replyWrite);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(self, commandLine, nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup, &process);
  // The child has inherited its own copies; with replyWrite still open here, a read after the
  // child's death would block instead of failing.
  CloseHandle(requestRead);
  CloseHandle(replyWrite);
  if (started) {
    std::vector<uint8_t> request(requestBytes, 0x5A), reply(32768);
    std::memcpy(request.data() + 4, &replyBytes, 4);
    auto roundTrip = [&] {
      DWORD done = 0;
      return WriteFile(requestWrite, request.data(), requestBytes, &done, nullptr) &&
             ReadFile(replyRead, reply.data(), DWORD(reply.size()), &done, nullptr) &&
             done == replyBytes;
    };
    // One untimed batch first, so the child's start-up does not count.
    for (int i = 0; i < callsPerRep && roundTrip(); ++i) {
    }
    for (int rep = 0; rep < reps; ++rep) {
      const Stopwatch watch;
      int calls = 0;
      while (calls < callsPerRep && roundTrip()) ++calls;
      // A batch cut short is dropped; a full one of 500 calls in 0.01 s gives 20 microseconds per
      // call.
      if (calls != callsPerRep) break;
      microseconds.push_back(watch.Seconds() * 1e6 / calls);
    }
  }
  // Must come before the wait, since closing this end is what makes the child leave its loop.
  CloseHandle(requestWrite);
  CloseHandle(replyRead);
  if (started) {
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  return microseconds;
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
      // Decimal megabytes: 50,000,000 bytes in 0.01 s give 5000.
      megabytesPerSecond.push_back(bytes / 1e6 / watch.Seconds());
    }
  }
  if (source) VirtualFree(source, 0, MEM_RELEASE);
  if (target) VirtualFree(target, 0, MEM_RELEASE);
  return megabytesPerSecond;
}

}  // namespace bench
