/*
 * Measures what the system itself charges for pipe round trips, shared sections, process starts,
 * memory copies and hand-overs between threads. Peer owns the child process and its pipes for the
 * figures that cross processes, and RunPong is the child's loop, which also fills a section when a
 * message brings one. Loops that start at rep -1 run that first pass without recording it, which
 * keeps one-time costs out of the figures. A failed step ends its loop early, and a median of no
 * figures is 0.
 */
#include "bench/floor_win32.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/clock_win32.hpp"

namespace bench {

namespace {

// A message to the pong peer that hands it a section: the magic, the reply's
// size, the section's handle in the peer and its size.
constexpr uint32_t kSectionMagic = 0x54434553;  // "SECT"
// Magic at 0, reply size at 4, handle at 8, section size at 16: 4 + 4 + 8 + 4 = 20 bytes. The
// handle travels as 64 bits whatever the pointer width.
constexpr uint32_t kSectionMessage = 20;

// The peer's part of a memory transfer call: map the section it was
// handed, fill it (first touch of every page), unmap it, close the handle.
void FillSection(const uint8_t* message) {
  uint64_t handle;
  uint32_t bytes;
  std::memcpy(&handle, message + 8, 8);
  std::memcpy(&bytes, message + 16, 4);
  const HANDLE section = HANDLE(uintptr_t(handle));
  if (void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, bytes)) {
    std::memset(view, 0x5A, bytes);
    UnmapViewOfFile(view);
  }
  // The duplicated handle belongs to this process, so it is closed even when mapping failed; left
  // open, it would keep the section alive after the sender let go.
  CloseHandle(section);
}

}  // namespace

int RunPong(HANDLE in, HANDLE out) {
  std::vector<uint8_t> buffer(32768);
  for (;;) {
    DWORD got = 0;
    // A failed read is how the loop normally ends: the other side has closed its write end.
    if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &got, nullptr) || got < 8) return 0;
    uint32_t magic, replyBytes;
    std::memcpy(&magic, buffer.data(), 4);
    std::memcpy(&replyBytes, buffer.data() + 4, 4);
    // Magic and exact length must both match, so ordinary requests are merely answered. The
    // filling comes before the reply, which lets the sender read the section as soon as the answer
    // arrives.
    if (magic == kSectionMagic && got == kSectionMessage) FillSection(buffer.data());
    DWORD wrote = 0;
    // The reply is whatever the buffer holds, as the sender checks just its length; more than
    // 32768 bytes cannot be served and ends the peer.
    if (replyBytes > buffer.size() || !WriteFile(out, buffer.data(), replyBytes, &wrote, nullptr))
      return 1;
  }
}

namespace {

// The pong peer with its two pipes; the peer's ends are inherited and
// closed here once it has them.
struct Peer {
  // Null means the pipe was not made, so Stop also works after a constructor that returned early.
  HANDLE requestWrite = nullptr, replyRead = nullptr;
  PROCESS_INFORMATION process{};
  // True once CreateProcessW has succeeded. Callers check it before RoundTrip, and Stop uses it to
  // tell whether `process` holds handles to close.
  bool started = false;

  explicit Peer(const wchar_t* self) {
    HANDLE requestRead, replyWrite;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&requestRead, &requestWrite, &inherit, 32768)) return;
    if (!CreatePipe(&replyRead, &replyWrite, &inherit, 32768)) {
      CloseHandle(requestRead);
      return;
    }
    // This side's ends must not be inherited: a peer with its own copy of requestWrite would keep
    // its input open and never see it end.
    SetHandleInformation(requestWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(replyRead, HANDLE_FLAG_INHERIT, 0);
    // CreateProcessW may write into the command line, so it has to be a modifiable array.
    // Inherited handles keep their values in the child, which is why plain numbers are enough to
    // pass them.
    wchar_t commandLine[512];
    swprintf(commandLine, 512, L"\"%ls\" --pong %llu %llu", self,
             (unsigned long long)(uintptr_t)requestRead, (unsigned long long)(uintptr_t)replyWrite);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // No console: under Wine a console of its own would start a conhost.exe
    // beside the peer and measure that too.
    started = CreateProcessW(self, commandLine, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                             nullptr, &startup, &process);
    // Done whether or not the start succeeded. If replyWrite stayed open here, reading from a dead
    // peer would block instead of failing.
    CloseHandle(requestRead);
    CloseHandle(replyWrite);
  }

  // One write, then one read, so at most one message is under way. False means a failed call or a
  // reply of another length; `reply` is used at its full size and must be large enough beforehand.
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
    // Cleared, like `started` below, so that the destructor can run Stop again after an explicit
    // call without closing a handle twice.
    requestWrite = replyRead = nullptr;
    if (started) {
      // The wait is capped at 5 seconds, so a stuck peer cannot hang the benchmark.
      WaitForSingleObject(process.hProcess, 5000);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      started = false;
    }
  }
  ~Peer() { Stop(); }
};

// The reply size sits in bytes 4 to 7 and the peer quits on anything shorter than 8, so a request
// for 3 bytes becomes 8. The 0x5A filling at the front differs from kSectionMagic.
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
  // An untimed batch lets the peer finish starting before the first measured one.
  for (int i = 0; i < callsPerRep && peer.RoundTrip(request, reply, replyBytes); ++i) {
  }
  for (int rep = 0; rep < reps; ++rep) {
    // Called before the stopwatch starts, so its own time is not counted.
    if (beforeEach) beforeEach();
    const Stopwatch watch;
    int calls = 0;
    while (calls < callsPerRep && peer.RoundTrip(request, reply, replyBytes)) ++calls;
    // An incomplete batch means the peer failed; its time is dropped and the earlier figures are
    // kept.
    if (calls != callsPerRep) break;
    microseconds.push_back(watch.Seconds() * 1e6 / calls);
  }
  return microseconds;
}

double CrossProcessSectionUs(const wchar_t* self, uint32_t bytes, int reps) {
  std::vector<double> microseconds;
  Peer peer(self);
  if (!peer.started) return 0;
  auto* target = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE));
  if (!target) return 0;
  std::memset(target, 0, bytes);  // the application's buffer, touched before
  std::vector<uint8_t> reply(32768);
  for (int rep = -1; rep < reps; ++rep) {
    const Stopwatch watch;
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file. A new section each pass
    // means its pages have to be supplied afresh each time.
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
    HANDLE remote = nullptr;
    if (!section || !DuplicateHandle(GetCurrentProcess(), section, peer.process.hProcess, &remote, 0,
                                     FALSE, DUPLICATE_SAME_ACCESS)) {
      if (section) CloseHandle(section);
      break;
    }
    std::vector<uint8_t> message(kSectionMessage);
    // The value in `remote` is meaningful only inside the peer, which also closes it; here it is
    // just a number to send.
    const uint64_t handle = uint64_t(uintptr_t(remote));
    const uint32_t replyBytes = 8;
    std::memcpy(message.data(), &kSectionMagic, 4);
    std::memcpy(message.data() + 4, &replyBytes, 4);
    std::memcpy(message.data() + 8, &handle, 8);
    std::memcpy(message.data() + 16, &bytes, 4);
    const bool answered = peer.RoundTrip(message, reply, replyBytes);
    // Mapped only after the answer, when the peer has finished with its own view and handle.
    void* view = answered ? MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, bytes) : nullptr;
    if (view) {
      std::memcpy(target, view, bytes);
      UnmapViewOfFile(view);
    }
    // After an answered call this is the last handle, so freeing the section falls inside the
    // measured time.
    CloseHandle(section);
    if (!view) break;
    if (rep >= 0) microseconds.push_back(watch.Seconds() * 1e6);
  }
  VirtualFree(target, 0, MEM_RELEASE);
  return Median(microseconds);
}

std::vector<double> ProcessStartStop(const wchar_t* self, int reps) {
  std::vector<double> milliseconds;
  const std::vector<uint8_t> request = RequestOf(8, 8);
  std::vector<uint8_t> reply(32768);
  for (int rep = -1; rep < reps; ++rep) {
    const Stopwatch watch;
    Peer peer(self);
    // The small round trip shows that the child has reached its loop, which a successful
    // CreateProcessW alone does not.
    if (!peer.started || !peer.RoundTrip(request, reply, 8)) break;
    // Called explicitly so that the child's exit is timed; the destructor would run after the
    // stopwatch is read.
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
    // Written first so that faults on untouched source pages do not count as copying.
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
    // The reader's view exists before the writer fills the section; both show the same memory, but
    // each takes its own page faults.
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
      // This first write makes the system supply the pages; the read below then only has to fault
      // them into the second view.
      std::memset(writer, 0x5A, bytes);
      const double writeUs = written.Seconds() * 1e6;
      const Stopwatch copied;
      std::memcpy(target, reader, bytes);
      const double readUs = copied.Seconds() * 1e6;
      // The same conditions guard the unmap and close figures below, so all six vectors stay
      // equally long.
      if (rep >= 0) {
        create.push_back(createUs);
        map.push_back(mapUs);
        write.push_back(writeUs);
        read.push_back(readUs);
      }
    }
    // Also runs when one mapping failed, releasing whatever was made before the loop is left.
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
    // Filled before the stopwatch starts, so supplying the section's pages is not charged to the
    // import.
    std::memset(writer, 0x5A, bytes);
    UnmapViewOfFile(writer);  // the writer's view is gone before the answer, as in the companion
    const Stopwatch watch;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    // A movable block has no fixed address until it is locked; the unlock below runs only if this
    // succeeded.
    void* target = block ? GlobalLock(block) : nullptr;
    if (view && target) std::memcpy(target, view, bytes);
    if (target) GlobalUnlock(block);
    if (view) UnmapViewOfFile(view);
    CloseHandle(section);
    if (block) GlobalFree(block);
    // Tested after everything is released, so a failed pass leaves nothing behind and records
    // nothing.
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
    // Committed memory gets its physical pages on first touch, so this fill carries most of the
    // cost being measured.
    std::memset(block, 0x5A, bytes);
    VirtualFree(block, 0, MEM_RELEASE);
    if (rep >= 0) microseconds.push_back(watch.Seconds() * 1e6);
  }
  return Median(microseconds);
}

}  // namespace bench

namespace bench {
namespace {

// Raw counter ticks; MeasureHandover turns differences into microseconds afterwards.
int64_t Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// The TWAIN thread's side of the hand-over probe.
struct HandoverProbe {
  // The way in and the way out are chosen independently. Both are set before the thread starts and
  // stay unchanged, so neither thread needs a lock to read them.
  bool byMessage, answerByVariable;
  // MeasureHandover fills these by position, so their order matters. They are auto-reset events:
  // one set lets one wait through.
  HANDLE ready, done, started;
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE answered = CONDITION_VARIABLE_INIT;
  bool answer = false;  // under `lock`
  // Looked at only after a wake-up, so setting it has no effect until something is posted.
  volatile LONG stop = 0;
  // The loop writes these before signalling its answer, and the other thread reads them after
  // receiving it.
  volatile int64_t wokeAt = 0, answeredAt = 0;

  static DWORD WINAPI Loop(void* self) {
    auto& p = *static_cast<HandoverProbe*>(self);
    MSG message;
    // PostThreadMessageW fails on a thread without a message queue. Peeking creates one, so it
    // must come before `started` is set.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
    SetEvent(p.started);
    for (;;) {
      if (p.byMessage) {
        // Zero stands for WM_QUIT and a negative value for an error; both end the thread.
        if (GetMessageW(&message, nullptr, 0, 0) <= 0) return 0;
      } else if (MsgWaitForMultipleObjectsEx(1, &p.ready, INFINITE, QS_ALLINPUT,
                                             MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
        continue;
      }
      p.wokeAt = Ticks();
      if (p.stop) return 0;
      // A second reading, so that the answer step starts at the signal and not at the wake-up.
      p.answeredAt = Ticks();
      if (p.answerByVariable) {
        // Setting the flag under the lock keeps it from slipping in between the waiter's check and
        // its sleep, where the wake-up would be lost.
        AcquireSRWLockExclusive(&p.lock);
        p.answer = true;
        ReleaseSRWLockExclusive(&p.lock);
        WakeAllConditionVariable(&p.answered);
      } else {
        SetEvent(p.done);
      }
    }
  }

  bool AwaitAnswer() {
    if (!answerByVariable) return WaitForSingleObject(done, 5000) == WAIT_OBJECT_0;
    // Sleeping gives up the lock and retakes it on return. `answer` is checked again after each
    // wake-up, since a condition variable may wake without cause, and checked first in case the
    // loop has already answered.
    AcquireSRWLockExclusive(&lock);
    bool got = true;
    while (!answer && got) got = SleepConditionVariableSRW(&answered, &lock, 5000, 0) != FALSE;
    // Consumed while still locked, so the next hand-over waits for its own answer.
    answer = false;
    ReleaseSRWLockExclusive(&lock);
    return got;
  }
};

}  // namespace

HandoverSteps MeasureHandover(bool byMessage, bool answerByVariable, int handovers, int reps) {
  HandoverProbe probe{byMessage, answerByVariable, CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  DWORD threadId = 0;
  HANDLE thread = probe.ready && probe.done && probe.started
                      ? CreateThread(nullptr, 0, HandoverProbe::Loop, &probe, 0, &threadId)
                      : nullptr;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Microseconds per tick: at 10,000,000 ticks a second this is 0.1, and the gap below is 2000
  // ticks, or 200 us.
  const double us = 1e6 / double(frequency.QuadPart);
  // Between two hand-overs the companion waits for the application's next request:
  // the loop's thread is parked again before the next one comes.
  const int64_t gap = frequency.QuadPart / 5000;  // 200 us
  auto post = [&] {
    return byMessage ? PostThreadMessageW(threadId, WM_APP, 0, 0) != FALSE : SetEvent(probe.ready) != FALSE;
  };
  std::vector<double> posts, wakes, answers, wholes;
  if (thread && WaitForSingleObject(probe.started, 5000) == WAIT_OBJECT_0) {
    for (int rep = -1; rep < reps; ++rep) {
      std::vector<double> post1, wake1, answer1, whole1;
      int done = 0;
      for (; done < handovers; ++done) {
        // Spins because Sleep counts in whole milliseconds, far coarser than this gap.
        for (const int64_t until = Ticks() + gap; Ticks() < until;) {
        }
        const int64_t before = Ticks();
        if (!post()) break;
        const int64_t posted = Ticks();
        if (!probe.AwaitAnswer()) break;
        const int64_t back = Ticks();
        post1.push_back(double(posted - before) * us);
        // Counted from before the post, because the loop may wake before the posting call returns.
        // Post and wake therefore overlap, and the steps need not add up to the whole.
        wake1.push_back(double(probe.wokeAt - before) * us);
        answer1.push_back(double(back - probe.answeredAt) * us);
        whole1.push_back(double(back - before) * us);
      }
      if (done != handovers) break;
      if (rep < 0) continue;
      // Each repetition gives one median per step, and the result is the median of those, so a few
      // slow hand-overs hardly move it.
      posts.push_back(Median(post1));
      wakes.push_back(Median(wake1));
      answers.push_back(Median(answer1));
      wholes.push_back(Median(whole1));
    }
  }
  if (thread) {
    // Raised before the post, since the loop checks it only on waking. The wait follows because
    // the thread works on `probe`, which lives on this stack.
    probe.stop = 1;
    post();
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
  }
  for (HANDLE event : {probe.ready, probe.done, probe.started})
    if (event) CloseHandle(event);
  if (wholes.empty()) return {};
  return {Median(posts), Median(wakes), Median(answers), Median(wholes)};
}

}  // namespace bench
