#include "support/platform_native.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct BlockRecord {
  native::Bytes bytes;
  int locks = 0;
  bool moveable = true;
  bool live = true;
};

// Block handles are serial values above 32 bits, as a 64-bit process's heap
// addresses are: never reused, so a freed handle names no later block, and
// one cut to 32 bits names none. The serial number indexes the records.
constexpr uintptr_t kFirstBlock = uintptr_t(0x7B10) << 32 | 0x10;
constexpr uintptr_t kBlockStep = 16;

struct SectionRecord {
  native::Bytes bytes;
};

struct State {
  uint64_t failAt = 0;
  uint64_t calls = 0;
  bool injected = false;

  // Every block made since the reset, by serial number; a freed one stays,
  // not live and without its bytes.
  std::vector<BlockRecord> blocks;
  size_t liveBlocks = 0;
  uint32_t lastAllocFlags = 0;
  size_t strayCalls = 0;

  native::Peer peer;
  // A vector, not a deque, which allocates at every construction.
  std::vector<native::PeerReply> replies;
  std::vector<native::Bytes> sent;
  // The copies of earlier inputs' requests, for requests of their size.
  std::vector<native::Bytes> spareRequests;
  size_t reads = 0;
  bool shortenNext = false;
  uint32_t shortenTo = 0;

  std::map<platform::Handle, std::unique_ptr<SectionRecord>> sections;
  std::map<void*, platform::Handle> views;
  // Section handles are small integers, as kernel handles are, and start
  // with bit 31 set: a value that crosses the pipe as 32 bits and comes back
  // sign-extended instead of zero-extended names no section.
  uintptr_t nextSection = 0x80000004;

  std::vector<native::Box> boxes;
  std::string currentDirectory = "C:\\work\\";
};

State& S() {
  static State state;
  return state;
}

// Distinct, never-dereferenced pipe-end values.
char requestPipeTag, responsePipeTag;

// Reads that wait for a cancel, shared with the thread that cancels them;
// apart from the rest of the state, which one thread uses at a time.
struct Waits {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t waitingThread = 0;  // of the read waiting now, if any
  size_t waiting = 0;
  bool cancelled = false;
  size_t cancelledReads = 0;
  size_t hungReads = 0;
  std::vector<uint32_t> cancels;
};

Waits& W() {
  static Waits waits;
  return waits;
}

// Waits until `done` holds or the hang guard passes; whether it holds.
template <typename Done>
bool AwaitWaits(Done done) {
  Waits& w = W();
  std::unique_lock<std::mutex> lock(w.mutex);
  return w.changed.wait_for(lock, std::chrono::milliseconds(native::kHangGuardMs), done);
}

// A read that waits, by `thread`, until it is cancelled: false either way.
bool WaitForCancel(uint32_t thread) {
  Waits& w = W();
  std::unique_lock<std::mutex> lock(w.mutex);
  w.waitingThread = thread;
  w.cancelled = false;
  ++w.waiting;
  w.changed.notify_all();
  const bool cancelled = w.changed.wait_for(lock, std::chrono::milliseconds(native::kHangGuardMs),
                                            [&] { return w.cancelled; });
  --w.waiting;
  w.waitingThread = 0;
  ++(cancelled ? w.cancelledReads : w.hungReads);
  w.changed.notify_all();
  return false;
}

bool Fails() {
  State& s = S();
  ++s.calls;
  if (s.failAt != 0 && s.calls == s.failAt) {
    s.injected = true;
    return true;
  }
  return false;
}

BlockRecord* FindBlock(platform::Block block) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(block);
  if (value < kFirstBlock || (value - kFirstBlock) % kBlockStep != 0) return nullptr;
  const uintptr_t index = (value - kFirstBlock) / kBlockStep;
  std::vector<BlockRecord>& blocks = S().blocks;
  return index < blocks.size() && blocks[index].live ? &blocks[index] : nullptr;
}

// A block call on a handle that names no live block: a freed or foreign
// handle, which the system answers with an error at best. NULL is refused
// harmlessly and is not counted.
BlockRecord* FindBlockOrStray(platform::Block block) {
  BlockRecord* record = FindBlock(block);
  if (!record && block) ++S().strayCalls;
  return record;
}

// A copy of a request, exactly its size so that a peer reading past the
// request is caught; an earlier input's copy of that size when there is one,
// since making and freeing a copy of up to 32 KiB at every write cost more
// than most exchanges.
constexpr size_t kSpareRequests = 32;
native::Bytes CopyOfRequest(const uint8_t* first, uint32_t count) {
  std::vector<native::Bytes>& spare = S().spareRequests;
  for (size_t i = 0; i < spare.size(); ++i) {
    if (spare[i].capacity() != count) continue;
    native::Bytes copy = std::move(spare[i]);
    spare[i] = std::move(spare.back());
    spare.pop_back();
    copy.assign(first, first + count);
    return copy;
  }
  return native::Bytes(first, first + count);
}

platform::Block NewBlock(native::Bytes bytes, bool moveable) {
  std::vector<BlockRecord>& blocks = S().blocks;
  const uintptr_t handle = kFirstBlock + kBlockStep * blocks.size();
  blocks.push_back({std::move(bytes), 0, moveable});
  ++S().liveBlocks;
  return reinterpret_cast<platform::Block>(handle);
}

}  // namespace

namespace native {

// The three vectors a call fills keep their capacity, so that fuzzer
// inputs, each starting with a reset, do not allocate them anew; the
// requests' copies are kept for later requests of the same size.
void Reset() {
  {
    Waits& w = W();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.waitingThread = 0;
    w.waiting = 0;
    w.cancelled = false;
    w.cancelledReads = w.hungReads = 0;
    w.cancels.clear();
  }
  State& s = S();
  std::vector<BlockRecord> blocks = std::move(s.blocks);
  std::vector<PeerReply> replies = std::move(s.replies);
  std::vector<Bytes> sent = std::move(s.sent);
  std::vector<Bytes> spare = std::move(s.spareRequests);
  s = State{};
  blocks.clear();
  replies.clear();
  for (Bytes& request : sent)
    if (spare.size() < kSpareRequests) spare.push_back(std::move(request));
  sent.clear();
  s.blocks = std::move(blocks);
  s.replies = std::move(replies);
  s.sent = std::move(sent);
  s.spareRequests = std::move(spare);
}

void FailCall(uint64_t number) {
  S().failAt = number;
  S().calls = 0;
  S().injected = false;
}
uint64_t FallibleCalls() { return S().calls; }
bool FaultInjected() { return S().injected; }

platform::Block MakeBlock(const Bytes& content) { return NewBlock(content, true); }
platform::Block MakeBlock(Bytes&& content) { return NewBlock(std::move(content), true); }
Bytes BlockBytes(platform::Block block) {
  BlockRecord* record = FindBlock(block);
  return record ? record->bytes : Bytes{};
}
bool IsLiveBlock(platform::Block block) { return FindBlock(block) != nullptr; }
size_t LiveBlocks() { return S().liveBlocks; }
size_t LockedBlocks() {
  size_t locked = 0;
  for (const BlockRecord& record : S().blocks) locked += record.live && record.locks != 0;
  return locked;
}
uint32_t LastAllocFlags() { return S().lastAllocFlags; }
size_t StrayCalls() { return S().strayCalls; }

void SetPeer(Peer peer) { S().peer = std::move(peer); }
void ShortenNextWrite(uint32_t count) {
  S().shortenNext = true;
  S().shortenTo = count;
}
const std::vector<Bytes>& SentRequests() { return S().sent; }
size_t ReadsMade() { return S().reads; }
size_t CancelledReads() {
  std::lock_guard<std::mutex> lock(W().mutex);
  return W().cancelledReads;
}
size_t HungReads() {
  std::lock_guard<std::mutex> lock(W().mutex);
  return W().hungReads;
}
std::vector<uint32_t> Cancels() {
  std::lock_guard<std::mutex> lock(W().mutex);
  return W().cancels;
}
bool AwaitCancels(size_t count) {
  return AwaitWaits([&] { return W().cancels.size() >= count; });
}
bool AwaitWaitingReads(size_t count) {
  return AwaitWaits([&] { return W().waiting >= count; });
}
platform::Handle RequestPipe() { return &requestPipeTag; }
platform::Handle ResponsePipe() { return &responsePipeTag; }

platform::Handle MakeSection(const Bytes& content) {
  auto record = std::make_unique<SectionRecord>();
  record->bytes = content;
  auto handle = reinterpret_cast<platform::Handle>(S().nextSection);
  S().nextSection += 4;
  S().sections[handle] = std::move(record);
  return handle;
}
Bytes* SectionBytes(platform::Handle section) {
  auto it = S().sections.find(section);
  return it == S().sections.end() ? nullptr : &it->second->bytes;
}
size_t LiveSections() { return S().sections.size(); }
size_t LiveViews() { return S().views.size(); }

const std::vector<Box>& Boxes() { return S().boxes; }
void SetCurrentDirectory(const std::string& directory) { S().currentDirectory = directory; }

}  // namespace native

namespace platform {

Block BlockAlloc(uint32_t flags, size_t bytes) {
  S().lastAllocFlags = flags;
  if (Fails()) return nullptr;
  // Without GMEM_ZEROINIT the content is left as garbage, so a missing copy
  // shows up in the tests.
  return NewBlock(native::Bytes(bytes, (flags & kBlockZeroInit) ? 0x00 : 0xCD),
                  (flags & kBlockMoveable) != 0);
}

// GlobalSize answers 0 for a handle it does not know.
size_t BlockSize(Block block) {
  BlockRecord* record = FindBlockOrStray(block);
  return record ? record->bytes.size() : 0;
}

// A zero-byte movable block has no memory behind it, so the system gives
// it no address: GlobalLock fails and counts no lock.
void* BlockLock(Block block) {
  BlockRecord* record = FindBlockOrStray(block);
  if (!record || Fails()) return nullptr;
  if (record->bytes.empty()) {
    if (record->moveable) return nullptr;
    static uint8_t fixedEmpty;
    ++record->locks;
    return &fixedEmpty;
  }
  ++record->locks;
  return record->bytes.data();
}

// GlobalUnlock of a block that is not locked fails; the logic never has a
// reason to make that call, so it counts as stray.
void BlockUnlock(Block block) {
  BlockRecord* record = FindBlockOrStray(block);
  if (!record || record->locks == 0) {
    ++S().strayCalls;
    return;
  }
  --record->locks;
}

// Freeing a handle twice, or one never made, is a heap fault on the system.
// The bytes go at once, so a pointer kept past the free is caught by
// AddressSanitizer.
void BlockFree(Block block) {
  if (!block) return;
  BlockRecord* record = FindBlock(block);
  if (!record) {
    ++S().strayCalls;
    return;
  }
  record->live = false;
  native::Bytes().swap(record->bytes);
  --S().liveBlocks;
}

bool PipeWrite(Handle pipe, const void* bytes, uint32_t count, uint32_t* written) {
  *written = 0;
  State& s = S();
  if (pipe != native::RequestPipe() || Fails()) return false;
  uint32_t accepted = count;
  if (s.shortenNext) {
    s.shortenNext = false;
    accepted = s.shortenTo < count ? s.shortenTo : count;
  }
  const auto* first = static_cast<const uint8_t*>(bytes);
  s.sent.push_back(CopyOfRequest(first, accepted));
  if (s.peer) s.replies.push_back(s.peer(s.sent.back()));
  *written = accepted;
  return true;
}

bool PipeRead(Handle pipe, void* buffer, uint32_t capacity, uint32_t* read) {
  *read = 0;
  State& s = S();
  ++s.reads;
  if (pipe != native::ResponsePipe() || Fails() || s.replies.empty()) return false;
  native::PeerReply reply = std::move(s.replies.front());
  s.replies.erase(s.replies.begin());
  if (reply.readFails) return false;
  if (reply.waits) return WaitForCancel(CurrentThreadId());
  const native::Bytes& bytes = reply.shared ? *reply.shared : reply.bytes;
  // A message pipe hands out at most `capacity` bytes per read.
  const uint32_t count = bytes.size() < capacity ? uint32_t(bytes.size()) : capacity;
  if (count != 0) std::memcpy(buffer, bytes.data(), count);
  *read = count;
  return true;
}

Handle SectionCreate(uint32_t bytes) {
  if (bytes == 0 || Fails()) return nullptr;
  return native::MakeSection(native::Bytes(bytes, 0));
}

// MapViewOfFile maps the whole section for a size of 0, and refuses more
// bytes than the section holds.
void* SectionMap(Handle section, uint32_t bytes) {
  native::Bytes* content = native::SectionBytes(section);
  if (!content || bytes > content->size() || Fails()) return nullptr;
  // One view per section is all the logic ever makes; a second would share
  // the address and hide a missing unmap.
  if (S().views.count(content->data())) return nullptr;
  S().views[content->data()] = section;
  return content->data();
}

void SectionUnmap(void* view) {
  if (S().views.erase(view) == 0) ++S().strayCalls;
}

// Closing a section frees its bytes at once, so a view used after the close
// is caught by AddressSanitizer.
// Closing a value that is no section of ours could close an unrelated
// handle of the application: stray.
bool HandleClose(Handle handle) {
  if (S().sections.erase(handle) != 0) return true;
  ++S().strayCalls;
  return false;
}

int ShowMessageBox(const char* text, const char* caption, uint32_t flags) {
  S().boxes.push_back({text ? text : "", caption ? caption : "", flags});
  return 1;
}

bool ThreadCancelIo(uint32_t threadId) {
  Waits& w = W();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.cancels.push_back(threadId);
  const bool pending = w.waiting != 0 && w.waitingThread == threadId && !w.cancelled;
  if (pending) w.cancelled = true;
  w.changed.notify_all();
  return pending;
}

void Pause(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

uint32_t FullPathA(const char* name, uint32_t capacity, char* out) {
  const std::string input = name;
  const bool absolute = input.size() >= 3 && input[1] == ':' && input[2] == '\\';
  const std::string full = absolute ? input : S().currentDirectory + input;
  if (full.size() + 1 > capacity) return uint32_t(full.size() + 1);
  std::memcpy(out, full.c_str(), full.size() + 1);
  return uint32_t(full.size());
}

}  // namespace platform
