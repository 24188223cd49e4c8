// The physical floors the bridge is measured against: the same messages
// between two processes over two anonymous pipes, and one copy of a page.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace bench {

// The peer of the pipe ping-pong: answers each message with as many bytes
// as the message's second u32 asks for, until the pipe ends.
int RunPong(HANDLE in, HANDLE out);

// Microseconds per round trip, one figure per repetition.
std::vector<double> PipePingPong(const wchar_t* self, uint32_t requestBytes, uint32_t replyBytes,
                                  int callsPerRep, int reps);

// MB/s of one memcpy of `bytes` into memory already touched.
std::vector<double> MemcpyThroughput(uint64_t bytes, int reps);

}  // namespace bench
