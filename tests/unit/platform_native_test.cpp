// The stand-in answers as the system does where the logic's soundness
// depends on it: the other tests and the fuzzers only catch what it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/platform_native.hpp"

namespace {

using native::Bytes;

class PlatformNative : public ::testing::Test {
 protected:
  void SetUp() override { native::Reset(); }
};

TEST_F(PlatformNative, ZeroByteMovableBlockHasNoAddress) {
  const platform::Block empty = platform::BlockAlloc(platform::kBlockMoveable, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(platform::BlockSize(empty), 0u);
  EXPECT_EQ(platform::BlockLock(empty), nullptr);
  EXPECT_EQ(native::LockedBlocks(), 0u);
  EXPECT_EQ(platform::BlockLock(native::MakeBlock({})), nullptr);
  // A fixed block of no bytes still has an address.
  const platform::Block fixed = platform::BlockAlloc(0, 0);
  EXPECT_NE(platform::BlockLock(fixed), nullptr);
  platform::BlockUnlock(fixed);
  EXPECT_EQ(native::StrayCalls(), 0u);
}

TEST_F(PlatformNative, CallsTheSystemWouldRefuseAreCountedAsStray) {
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"size of a freed block", [] {
         const platform::Block block = native::MakeBlock({1});
         platform::BlockFree(block);
         EXPECT_EQ(platform::BlockSize(block), 0u);
       }},
      {"lock of a freed block", [] {
         const platform::Block block = native::MakeBlock({1});
         platform::BlockFree(block);
         EXPECT_EQ(platform::BlockLock(block), nullptr);
       }},
      {"second free", [] {
         const platform::Block block = native::MakeBlock({1});
         platform::BlockFree(block);
         platform::BlockFree(block);
       }},
      {"unlock without a lock", [] { platform::BlockUnlock(native::MakeBlock({1})); }},
      {"second unlock", [] {
         const platform::Block block = native::MakeBlock({1});
         platform::BlockLock(block);
         platform::BlockUnlock(block);
         platform::BlockUnlock(block);
       }},
      {"unmap of no view", [] {
         const platform::Handle section = native::MakeSection(Bytes(8));
         void* view = platform::SectionMap(section, 8);
         platform::SectionUnmap(view);
         platform::SectionUnmap(view);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    native::Reset();
    c.call();
    EXPECT_EQ(native::StrayCalls(), 1u);
  }
}

TEST_F(PlatformNative, NullHandlesAreRefusedHarmlessly) {
  EXPECT_EQ(platform::BlockSize(nullptr), 0u);
  EXPECT_EQ(platform::BlockLock(nullptr), nullptr);
  platform::BlockFree(nullptr);
  EXPECT_EQ(native::StrayCalls(), 0u);
}

TEST_F(PlatformNative, ViewsCoverAtMostTheSection) {
  const platform::Handle section = native::MakeSection(Bytes(100, 7));
  EXPECT_EQ(platform::SectionMap(section, 101), nullptr);
  // A size of 0 maps the whole section.
  void* whole = platform::SectionMap(section, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(whole)[99], 7);
  platform::SectionUnmap(whole);
  EXPECT_EQ(native::LiveViews(), 0u);
  EXPECT_EQ(native::StrayCalls(), 0u);
}

TEST_F(PlatformNative, EmptyReplyReadsNothing) {
  native::SetPeer([](const Bytes&) { return native::PeerReply{}; });
  uint8_t byte = 0;
  uint32_t written = 0, read = 1;
  ASSERT_TRUE(platform::PipeWrite(native::RequestPipe(), &byte, 1, &written));
  uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_TRUE(platform::PipeRead(native::ResponsePipe(), buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(buffer[0], 9);
}

// Requests of the sizes an earlier input wrote reuse its copies: each copy
// still holds exactly the bytes written, with no room after them where a
// peer's read past the request would go unnoticed.
TEST_F(PlatformNative, RequestCopiesHoldExactlyTheirBytesAcrossResets) {
  const std::vector<Bytes> rounds[] = {
      {Bytes(40, 1), Bytes(7, 2), Bytes(40, 3)},
      {Bytes(7, 4), Bytes(40, 5), Bytes(12, 6), Bytes(40, 7)},
      {Bytes(12, 8), Bytes{}, Bytes(41, 9)},
  };
  for (const std::vector<Bytes>& requests : rounds) {
    native::Reset();
    std::vector<Bytes> seen;
    native::SetPeer([&seen](const Bytes& request) {
      seen.push_back(request);
      return native::PeerReply{};
    });
    for (const Bytes& request : requests) {
      uint32_t written = 0;
      ASSERT_TRUE(platform::PipeWrite(native::RequestPipe(), request.data(), uint32_t(request.size()), &written));
    }
    EXPECT_EQ(seen, requests);
    ASSERT_EQ(native::SentRequests(), requests);
    for (const Bytes& sent : native::SentRequests()) EXPECT_EQ(sent.capacity(), sent.size());
  }
}

// A reply shared across exchanges answers every write, read whole or cut
// to the reader's capacity, as a copied one is.
TEST_F(PlatformNative, SharedReplyAnswersEveryExchange) {
  const Bytes reply = {1, 2, 3, 4, 5, 6};
  native::SetPeer([&reply](const Bytes&) { return native::PeerReply{.shared = &reply}; });
  const struct {
    uint32_t capacity;
    Bytes expected;
  } cases[] = {{8, {1, 2, 3, 4, 5, 6}}, {4, {1, 2, 3, 4}}, {6, {1, 2, 3, 4, 5, 6}}};
  for (const auto& c : cases) {
    uint8_t byte = 0;
    uint32_t written = 0, read = 0;
    ASSERT_TRUE(platform::PipeWrite(native::RequestPipe(), &byte, 1, &written));
    Bytes buffer(c.capacity, 0xAA);
    ASSERT_TRUE(platform::PipeRead(native::ResponsePipe(), buffer.data(), c.capacity, &read));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + read), c.expected);
  }
  EXPECT_EQ(reply, (Bytes{1, 2, 3, 4, 5, 6}));
}

}  // namespace
