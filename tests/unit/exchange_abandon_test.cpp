// The companion's end during an exchange whose pipes do not break (another
// process holds copies of the companion's ends): the relay, on seeing the
// end, cancels the waiting call, which fails with nothing applied; it never
// cancels a thread that is not in an exchange. The call runs on a thread of
// its own, the relay on the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ds/entry.hpp"
#include "ds/source_state.hpp"
#include "ds/relay.hpp"
#include "ds/session.hpp"
#include "ds/wire.hpp"
#include "support/peer.hpp"
#include "support/platform_native.hpp"
#include "support/platform_session_native.hpp"

namespace {

namespace hs = native::session;
using Names = std::vector<std::string>;

native::PeerReply NoAnswer() { return {.waits = true}; }

// Whether `flag` is set within the hang guard.
bool Await(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(native::kHangGuardMs);
  while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  return flag;
}

// A started session whose exchanges go over the stand-in's pipes, with the
// source open, so that once the session has ended calls are answered here
// rather than by a new session.
class CompanionEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    native::Reset();
    hs::Reset();
    ds::Module = {};
    ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
    sessionPipes_[0] = ds::Module.session.requestWrite;
    sessionPipes_[1] = ds::Module.session.responseRead;
    ds::Module.session.requestWrite = native::RequestPipe();
    ds::Module.session.responseRead = native::ResponsePipe();
    ds::Module.source.open = 1;
  }
  void TearDown() override {
    ds::Module.session.requestWrite = sessionPipes_[0];
    ds::Module.session.responseRead = sessionPipes_[1];
    ds::StopProxySession(ds::SessionPartsOf(ds::Module));
    EXPECT_EQ(hs::OpenObjects(), Names{});
    EXPECT_EQ(hs::Errors(), Names{});
    EXPECT_EQ(ds::Module.exchange.lock.state, nullptr) << "the exchange lock is free";
    EXPECT_EQ(native::HungReads(), 0u) << "a read waited for good";
  }

  // The relay as it runs once the companion has ended, until it parks.
  static void RelaySeesTheEnd() {
    hs::EndProxy(77);
    hs::PostToRelay(platform::kWmQuit, 0, 0);
    ds::RelayThread(nullptr);
  }

  static TW_UINT16 GetCurrent(TW_CAPABILITY& cap) {
    cap = {ICAP_PIXELTYPE, 0, nullptr};
    return DS_Entry(nullptr, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap);
  }

 private:
  platform::Handle sessionPipes_[2]{};
};

// Where the call is when the relay sees the end: already waiting for the
// answer, or past its look at the session but not yet reading, so that the
// relay's first cancel finds nothing to cancel and is lost.
struct Moment {
  const char* name;
  bool beforeRead;
};
void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

class CallInProgress : public CompanionEnd, public ::testing::WithParamInterface<Moment> {};

TEST_P(CallInProgress, FailsWithNothingAppliedAndLaterCallsFailAtOnce) {
  const Moment& c = GetParam();
  std::atomic<bool> writing{false};
  native::SetPeer([&](const native::Bytes&) {
    writing = true;
    if (c.beforeRead) EXPECT_TRUE(native::AwaitCancels(1));
    return NoAnswer();
  });
  TW_CAPABILITY cap{};
  TW_UINT16 result = TWRC_SUCCESS;
  std::thread caller([&] { result = GetCurrent(cap); });
  const bool reached = c.beforeRead ? Await(writing) : native::AwaitWaitingReads(1);
  EXPECT_TRUE(reached);
  RelaySeesTheEnd();
  caller.join();

  EXPECT_EQ(result, TWRC_FAILURE);
  const TW_UINT16 conType = cap.ConType;
  const TW_HANDLE container = cap.hContainer;  // copied: TW_CAPABILITY is packed
  EXPECT_EQ(conType, 0);
  EXPECT_EQ(container, nullptr);
  EXPECT_EQ(native::CancelledReads(), 1u);
  const std::vector<uint32_t> cancels = native::Cancels();
  EXPECT_GE(cancels.size(), c.beforeRead ? 2u : 1u);
  for (const uint32_t thread : cancels) EXPECT_EQ(thread, hs::kCallerThreadId);
  EXPECT_EQ(native::LiveBlocks(), 0u);

  EXPECT_EQ(GetCurrent(cap), TWRC_FAILURE);
  EXPECT_EQ(native::SentRequests().size(), 1u) << "nothing is sent to the ended companion";
  TW_STATUS status{};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_OPERATIONERROR);
}

INSTANTIATE_TEST_SUITE_P(Moments, CallInProgress,
                         ::testing::Values(Moment{"WaitingForTheAnswer", false},
                                           Moment{"BeforeItsRead", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The end was seen after the call's look at the session and before the call
// took its turn: its read could only wait, so nothing is sent.
TEST_F(CompanionEnd, AnExchangeAfterTheEndWasSeenSendsNothing) {
  native::SetPeer([](const native::Bytes&) { return NoAnswer(); });
  ds::MarkSessionEnded(ds::Module.session);
  ds::RequestMessage request;
  ds::ResponseMessage response;
  ds::BeginRequest(request, false);
  EXPECT_FALSE(ds::ExchangeWithProxy(ds::Module.exchange, ds::Module.session, request, nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, response));
  EXPECT_EQ(native::SentRequests().size(), 0u);
  EXPECT_EQ(native::ReadsMade(), 0u);
  RelaySeesTheEnd();
  EXPECT_EQ(native::Cancels(), std::vector<uint32_t>{}) << "no exchange was left in progress";
}

// Once its exchange is over, the caller's thread is the application's
// again: the relay's cancel would fail whatever it does next.
TEST_F(CompanionEnd, NoThreadIsCancelledOnceItsExchangeIsOver) {
  struct Earlier {
    const char* name;
    bool called;
    native::PeerReply reply;
  };
  const Earlier cases[] = {
      {"no call", false, {}},
      {"a call answered", true, {peer::Response(TWRC_CHECKSTATUS), false, false}},
      {"a call whose pipe broke", true, {{}, true, false}},
  };
  for (const Earlier& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.called) {
      native::SetPeer([&](const native::Bytes&) { return c.reply; });
      TW_CAPABILITY cap{};
      GetCurrent(cap);
      EXPECT_EQ(native::SentRequests().size(), 1u);
    }
    RelaySeesTheEnd();
    EXPECT_EQ(native::Cancels(), std::vector<uint32_t>{});
    EXPECT_TRUE(ds::SessionEnded(ds::Module.session));
  }
}

}  // namespace
