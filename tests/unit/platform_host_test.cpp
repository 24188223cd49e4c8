// The stand-in answers as the system does where the logic's soundness
// depends on it: the other tests and the fuzzers only catch what it refuses.
#include <gtest/gtest.h>

#include <functional>

#include "support/platform_host.hpp"

namespace {

using host::Bytes;

class PlatformHost : public ::testing::Test {
 protected:
  void SetUp() override { host::Reset(); }
};

// A valid handle does not imply an address: the allocation succeeds, yet the lock returns null.
// That failed lock is not counted as held, so it needs no matching unlock.
TEST_F(PlatformHost, ZeroByteMovableBlockHasNoAddress) {
  const platform::Block empty = platform::BlockAlloc(platform::kBlockMoveable, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(platform::BlockSize(empty), 0u);
  EXPECT_EQ(platform::BlockLock(empty), nullptr);
  EXPECT_EQ(host::LockedBlocks(), 0u);
  EXPECT_EQ(platform::BlockLock(host::MakeBlock({})), nullptr);
  // A fixed block of no bytes still has an address.
  const platform::Block fixed = platform::BlockAlloc(0, 0);
  EXPECT_NE(platform::BlockLock(fixed), nullptr);
  platform::BlockUnlock(fixed);
  EXPECT_EQ(host::StrayCalls(), 0u);
}

TEST_F(PlatformHost, CallsTheSystemWouldRefuseAreCountedAsStray) {
  // Each row makes exactly one refused call; the valid calls before it only set up the state, such
  // as the first free or the balanced lock and unlock.
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"size of a freed block", [] {
         const platform::Block block = host::MakeBlock({1});
         platform::BlockFree(block);
         EXPECT_EQ(platform::BlockSize(block), 0u);
       }},
      {"lock of a freed block", [] {
         const platform::Block block = host::MakeBlock({1});
         platform::BlockFree(block);
         EXPECT_EQ(platform::BlockLock(block), nullptr);
       }},
      {"second free", [] {
         const platform::Block block = host::MakeBlock({1});
         platform::BlockFree(block);
         platform::BlockFree(block);
       }},
      {"unlock without a lock", [] { platform::BlockUnlock(host::MakeBlock({1})); }},
      {"second unlock", [] {
         const platform::Block block = host::MakeBlock({1});
         platform::BlockLock(block);
         platform::BlockUnlock(block);
         platform::BlockUnlock(block);
       }},
      {"unmap of no view", [] {
         const platform::Handle section = host::MakeSection(Bytes(8));
         void* view = platform::SectionMap(section, 8);
         platform::SectionUnmap(view);
         platform::SectionUnmap(view);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole test, not per row, so without this the second row would
    // already count 2 stray calls.
    host::Reset();
    c.call();
    EXPECT_EQ(host::StrayCalls(), 1u);
  }
}

// Unlike a handle that was freed, null is refused without counting as stray, so code under test
// may pass it on.
TEST_F(PlatformHost, NullHandlesAreRefusedHarmlessly) {
  EXPECT_EQ(platform::BlockSize(nullptr), 0u);
  EXPECT_EQ(platform::BlockLock(nullptr), nullptr);
  platform::BlockFree(nullptr);
  EXPECT_EQ(host::StrayCalls(), 0u);
}

TEST_F(PlatformHost, ViewsCoverAtMostTheSection) {
  const platform::Handle section = host::MakeSection(Bytes(100, 7));
  // One byte more than the section's 100 is refused outright, not shortened to what is there.
  EXPECT_EQ(platform::SectionMap(section, 101), nullptr);
  // A size of 0 maps the whole section.
  void* whole = platform::SectionMap(section, 0);
  ASSERT_NE(whole, nullptr);
  // Reading the last byte, index 99, shows that the view reaches the section's end.
  EXPECT_EQ(static_cast<uint8_t*>(whole)[99], 7);
  platform::SectionUnmap(whole);
  // Zero also shows that the refused mapping above left no view behind.
  EXPECT_EQ(host::LiveViews(), 0u);
  EXPECT_EQ(host::StrayCalls(), 0u);
}

TEST_F(PlatformHost, EmptyReplyReadsNothing) {
  host::SetPeer([](const Bytes&) { return host::PeerReply{}; });
  uint8_t byte = 0;
  // Starts at 1 so that the 0 expected later must have been written by PipeRead.
  uint32_t written = 0, read = 1;
  ASSERT_TRUE(platform::PipeWrite(host::RequestPipe(), &byte, 1, &written));
  uint8_t buffer[4] = {9, 9, 9, 9};
  // An empty reply is a successful read of no bytes, not a failure, so callers must look at the
  // count as well as the result.
  EXPECT_TRUE(platform::PipeRead(host::ResponsePipe(), buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 0u);
  // The 9 put there beforehand shows that the buffer was not written.
  EXPECT_EQ(buffer[0], 9);
}

}  // namespace
