// The exchange over real anonymous pipes, with a thread of this test playing
// the companion: one write and one read per call, the largest answer taken
// in a single read, and a companion that has gone fails the call at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "ds/entry.hpp"
#include "ds/session.hpp"
#include "protocol/header.hpp"
#include "wine/support/pipe_companion.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts the number together from its lowest byte up, so CC 00 00 00 reads as 204 whatever the
// host's byte order. All four bytes from `at` must lie inside `bytes`.
uint32_t Get32(const Bytes& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(bytes[at + i]) << (8 * i);
  return value;
}

// The size given to the header counts header and body together, and its last argument is false for
// an empty body.
Bytes Answer(uint32_t returnCode, const Bytes& body) {
  Bytes message(protocol::response::kHeaderSize + body.size());
  protocol::EncodeResponseHeader(message.data(), uint32_t(message.size()), returnCode, !body.empty());
  std::copy(body.begin(), body.end(), message.begin() + protocol::response::kHeaderSize);
  return message;
}

using RealPipes = wine_test::PipeCompanionTest;

TEST_F(RealPipes, ACallCrossesAsOneRequestAndOneAnswer) {
  Bytes body(28);
  // Runs from 0xA0 to 0xBB with no value twice, so an answer copied short or shifted shows in the
  // last comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(0xA0 + i);
  Serve(1, [&](const Bytes&) { return Answer(TWRC_CHECKSTATUS, body); });
  TW_IMAGELAYOUT layout{};
  layout.DocumentNumber = 7;
  // The answer overwrites `layout`, so what was sent has to be kept apart for comparing.
  const TW_IMAGELAYOUT sentLayout = layout;
  EXPECT_EQ(DS_Entry(nullptr, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_CHECKSTATUS);
  // Joined before `requests` is looked at, so that the thread can no longer be touching it.
  companion.join();
  ASSERT_EQ(requests.size(), 1u);
  const Bytes& request = requests[0];
  // 176 bytes come before the data and the layout adds 28: the 204 expected at offset 0, with the
  // data's own offset, 176, at 172.
  ASSERT_EQ(request.size(), 176u + 28u);
  EXPECT_EQ(Get32(request, 0), 204u);
  EXPECT_EQ(std::memcmp(request.data() + 4, "Qent", 4), 0);
  EXPECT_EQ(Get32(request, 164), DG_IMAGE);
  EXPECT_EQ(Get32(request, 172), 176u);
  EXPECT_EQ(std::memcmp(request.data() + 176, &sentLayout, 28), 0);
  EXPECT_EQ(std::memcmp(&layout, body.data(), 28), 0);
}

TEST_F(RealPipes, TheLargestAnswerArrivesInOneRead) {
  const int calls = 20;
  // Together with its header this body fills a message to exactly kMessageLimit.
  Bytes body(protocol::kMessageLimit - protocol::response::kHeaderSize);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 13);
  Serve(calls, [&](const Bytes&) { return Answer(TWRC_SUCCESS, body); });
  for (int i = 0; i < calls; ++i) {
    TW_IDENTITY identity{};
    ASSERT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS)
        << "call " << i;
    EXPECT_EQ(std::memcmp(&identity, body.data(), sizeof identity), 0);
  }
}

TEST_F(RealPipes, ACompanionThatHasGoneFailsTheCallAtOnce) {
  // Both ends are closed before the call, so its request has no reader and its answer no writer.
  Close(requestRead);
  Close(responseWrite);
  TW_PENDINGXFERS pending{3, 4};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
  // A failed call leaves the caller's structure as it was.
  EXPECT_EQ(pending.Count, 3);
  EXPECT_EQ(pending.EOJ, 4u);
}

TEST_F(RealPipes, ACompanionThatLeavesWithoutAnsweringFailsTheCall) {
  companion = std::thread([this] {
    Bytes request(protocol::kMessageLimit);
    DWORD got = 0;
    // The request is taken first, so here the call gets past its write and fails while waiting for
    // the answer.
    ReadFile(requestRead, request.data(), DWORD(request.size()), &got, nullptr);
    Close(responseWrite);
  });
  TW_PENDINGXFERS pending{3, 4};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
  EXPECT_EQ(pending.Count, 3);
}

}  // namespace
