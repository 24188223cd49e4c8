// The physical floors the bridge is measured against: the same messages
// between two processes over two anonymous pipes, and one copy of a page.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

// The peer of the pipe ping-pong: answers each message with as many bytes
// as the message's second u32 asks for, until the pipe ends.
int RunPong(HANDLE in, HANDLE out);

// Microseconds per round trip, one figure per repetition. `beforeEach`, when
// given, runs before every repetition: a measurement interleaved with this
// one meets the same load on the machine.
std::vector<double> PipePingPong(const wchar_t* self, uint32_t requestBytes, uint32_t replyBytes,
                                  int callsPerRep, int reps,
                                  const std::function<void()>& beforeEach = {});

// Milliseconds from CreateProcess of the pong peer to its first answer and,
// after the pipes are closed, to its exit: the floor of starting and
// stopping a companion under this system.
std::vector<double> ProcessStartStop(const wchar_t* self, int reps);

// MB/s of one memcpy of `bytes` into memory already touched.
std::vector<double> MemcpyThroughput(uint64_t bytes, int reps);

// What one fresh section of `bytes` costs, in microseconds (medians): the
// work a memory transfer does per call besides its round trip, split into
// its steps. Two views stand for the two processes, each of which faults
// the pages in for itself.
struct SectionCost {
  double create = 0;     // CreateFileMapping
  double map = 0;        // both MapViewOfFile, the writer's through a duplicated handle
  double write = 0;      // the writer fills its view: first touch of every page
  double read = 0;       // the reader copies its view into a buffer already touched
  double unmap = 0;      // both UnmapViewOfFile
  double close = 0;      // CloseHandle of the last handle, which frees the pages
  double Total() const { return create + map + write + read + unmap + close; }
};
SectionCost FreshSectionCost(uint32_t bytes, int reps);

// Microseconds of the least a memory transfer call can cost across two
// processes: a fresh section of `bytes` made here and duplicated into the
// pong peer, which maps it, fills it and lets it go while this side waits
// for its answer (one round trip of the pipe floor); then a view here, the
// copy into a buffer already touched, and the release.
double CrossProcessSectionUs(const wchar_t* self, uint32_t bytes, int reps);

// Microseconds the data source adds to a native transfer of `bytes` over the
// in-process path: a movable block, one view of a section that another
// view has filled, the copy, the view and section released, and the block
// freed as the application frees it.
double ImportCost(uint32_t bytes, int reps);

// Microseconds to fill `bytes` of fresh private memory (VirtualAlloc,
// first touch, VirtualFree): what an in-process source pays for a new block.
double FreshPrivateCost(uint64_t bytes, int reps);

// The companion's hand-over of a request from its pipe thread to its TWAIN
// thread and back, one step at a time, in microseconds (medians): two
// threads of this process, the second in a message loop, parked again
// before each hand-over. The request is posted to the loop's thread and
// taken by GetMessage (`byMessage`), or set as an event the loop waits on
// together with its messages (MsgWaitForMultipleObjectsEx). The answer
// comes back as an event the first thread waits on, or (with
// `answerByVariable`) through a condition variable.
struct HandoverSteps {
  double post = 0;    // time inside PostThreadMessage or SetEvent
  double wake = 0;    // from before the post to the loop holding the request
  double answer = 0;  // from before the answer's signal to the first thread running
  double whole = 0;   // from before the post to the first thread running again
};
HandoverSteps MeasureHandover(bool byMessage, bool answerByVariable, int handovers, int reps);

}  // namespace bench
