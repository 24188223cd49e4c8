// The native stand-in of the platform layer: movable blocks, pipes (with the
// cancel of a read that waits), sections and the message box, all in memory
// and all observable. Unit tests and fuzzers drive the data source's logic
// over it.
//
// Faults: every fallible call (block allocation and lock, pipe write and
// read, section creation and mapping) is counted; FailCall(n) makes call
// number n fail, so a sweep can fail each one in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ds/platform.hpp"

namespace native {

using Bytes = std::vector<uint8_t>;

// Clears every record: blocks, sections, pipes, boxes, faults.
void Reset();

// ---- Faults ------------------------------------------------------------------
void FailCall(uint64_t number);  // 1-based; 0 disables
uint64_t FallibleCalls();        // how many fallible calls have been made
bool FaultInjected();            // the chosen call was reached and failed

// ---- Blocks ------------------------------------------------------------------
platform::Block MakeBlock(const Bytes& content);  // not counted as a fallible call
platform::Block MakeBlock(Bytes&& content);
Bytes BlockBytes(platform::Block block);          // content of a live block
bool IsLiveBlock(platform::Block block);
size_t LiveBlocks();
size_t LockedBlocks();  // blocks whose lock count is not 0
uint32_t LastAllocFlags();
// Blocks behave as the system's movable ones: a zero-byte block cannot be
// locked. Calls that the system would refuse or that corrupt its heap
// (size, lock, unlock or free of a freed or unknown handle, an unlock
// without a lock, an unmap of no view, a close of a value that is no
// section) are counted here; sound logic
// makes none.
size_t StrayCalls();

// ---- Pipes -------------------------------------------------------------------
// The companion's side of the two pipes: given each request written, it
// answers with the bytes the next read returns. No answer queued means the
// read fails, as when the companion has gone.
struct PeerReply {
  Bytes bytes;
  bool readFails = false;
  // No answer comes and the pipe does not break, as when the companion has
  // gone while another process holds copies of its ends: the read waits
  // until ThreadCancelIo names the reading thread (CurrentThreadId), then
  // fails. A cancel made before the read began is not kept for it, as on
  // the system. After kHangGuardMs the read gives up, fails, and counts as
  // hung: the logic would have waited for good.
  bool waits = false;
  // Read in place of `bytes` when set: a reply that outlives the exchange,
  // answered again and again without a copy.
  const Bytes* shared = nullptr;
};
constexpr uint32_t kHangGuardMs = 20000;
using Peer = std::function<PeerReply(const Bytes& request)>;
void SetPeer(Peer peer);
// Makes the next write report `count` bytes written (a short write).
void ShortenNextWrite(uint32_t count);
const std::vector<Bytes>& SentRequests();
size_t ReadsMade();

// Waiting reads may be cancelled from another thread; these may be called
// from any thread.
size_t CancelledReads();
size_t HungReads();
std::vector<uint32_t> Cancels();  // the threads ThreadCancelIo was given, in order
// Waits until ThreadCancelIo has been called `count` times since the reset,
// or kHangGuardMs pass; whether it has.
bool AwaitCancels(size_t count);
// Waits until `count` reads are waiting, or kHangGuardMs pass; whether they are.
bool AwaitWaitingReads(size_t count);

// The two pipe-end handles the stand-in accepts; tests put them into
// ProxySession.
platform::Handle RequestPipe();
platform::Handle ResponsePipe();

// ---- Sections ----------------------------------------------------------------
// Section handle values fit in 32 bits, as kernel handles do.
platform::Handle MakeSection(const Bytes& content);  // as the companion would for a native answer
Bytes* SectionBytes(platform::Handle section);       // NULL when no such section is open
size_t LiveSections();
size_t LiveViews();

// ---- Message boxes -----------------------------------------------------------
struct Box {
  std::string text;
  std::string caption;
  uint32_t flags;
};
const std::vector<Box>& Boxes();

// ---- Paths -------------------------------------------------------------------
void SetCurrentDirectory(const std::string& directory);  // with a trailing backslash

}  // namespace native
