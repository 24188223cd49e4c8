// The stand-in answers as the system does where the logic's soundness
// depends on it: the other tests and the fuzzers only catch what it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/platform_native.hpp"

namespace {

using host::Bytes;

class PlatformHost : public ::testing::Test {
 protected:
  void SetUp() override { host::Reset(); }
};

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
    host::Reset();
    c.call();
    EXPECT_EQ(host::StrayCalls(), 1u);
  }
}

TEST_F(PlatformHost, NullHandlesAreRefusedHarmlessly) {
  EXPECT_EQ(platform::BlockSize(nullptr), 0u);
  EXPECT_EQ(platform::BlockLock(nullptr), nullptr);
  platform::BlockFree(nullptr);
  EXPECT_EQ(host::StrayCalls(), 0u);
}

TEST_F(PlatformHost, ViewsCoverAtMostTheSection) {
  const platform::Handle section = host::MakeSection(Bytes(100, 7));
  EXPECT_EQ(platform::SectionMap(section, 101), nullptr);
  // A size of 0 maps the whole section.
  void* whole = platform::SectionMap(section, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(whole)[99], 7);
  platform::SectionUnmap(whole);
  EXPECT_EQ(host::LiveViews(), 0u);
  EXPECT_EQ(host::StrayCalls(), 0u);
}

TEST_F(PlatformHost, EmptyReplyReadsNothing) {
  host::SetPeer([](const Bytes&) { return host::PeerReply{}; });
  uint8_t byte = 0;
  uint32_t written = 0, read = 1;
  ASSERT_TRUE(platform::PipeWrite(host::RequestPipe(), &byte, 1, &written));
  uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_TRUE(platform::PipeRead(host::ResponsePipe(), buffer, sizeof buffer, &read));
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(buffer[0], 9);
}

// Requests of the sizes an earlier input wrote reuse its copies: each copy
// still holds exactly the bytes written, with no room after them where a
// peer's read past the request would go unnoticed.
TEST_F(PlatformHost, RequestCopiesHoldExactlyTheirBytesAcrossResets) {
  const std::vector<Bytes> rounds[] = {
      {Bytes(40, 1), Bytes(7, 2), Bytes(40, 3)},
      {Bytes(7, 4), Bytes(40, 5), Bytes(12, 6), Bytes(40, 7)},
      {Bytes(12, 8), Bytes{}, Bytes(41, 9)},
  };
  for (const std::vector<Bytes>& requests : rounds) {
    host::Reset();
    std::vector<Bytes> seen;
    host::SetPeer([&seen](const Bytes& request) {
      seen.push_back(request);
      return host::PeerReply{};
    });
    for (const Bytes& request : requests) {
      uint32_t written = 0;
      ASSERT_TRUE(platform::PipeWrite(host::RequestPipe(), request.data(), uint32_t(request.size()), &written));
    }
    EXPECT_EQ(seen, requests);
    ASSERT_EQ(host::SentRequests(), requests);
    for (const Bytes& sent : host::SentRequests()) EXPECT_EQ(sent.capacity(), sent.size());
  }
}

// A reply shared across exchanges answers every write, read whole or cut
// to the reader's capacity, as a copied one is.
TEST_F(PlatformHost, SharedReplyAnswersEveryExchange) {
  const Bytes reply = {1, 2, 3, 4, 5, 6};
  host::SetPeer([&reply](const Bytes&) { return host::PeerReply{.shared = &reply}; });
  const struct {
    uint32_t capacity;
    Bytes expected;
  } cases[] = {{8, {1, 2, 3, 4, 5, 6}}, {4, {1, 2, 3, 4}}, {6, {1, 2, 3, 4, 5, 6}}};
  for (const auto& c : cases) {
    uint8_t byte = 0;
    uint32_t written = 0, read = 0;
    ASSERT_TRUE(platform::PipeWrite(host::RequestPipe(), &byte, 1, &written));
    Bytes buffer(c.capacity, 0xAA);
    ASSERT_TRUE(platform::PipeRead(host::ResponsePipe(), buffer.data(), c.capacity, &read));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + read), c.expected);
  }
  EXPECT_EQ(reply, (Bytes{1, 2, 3, 4, 5, 6}));
}

}  // namespace
