// The companion's notify sink: what reaches the relay, and when, whatever
// thread raised it.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "companion/exchanges/entry_point.hpp"
#include "companion/server/notifications.hpp"
#include "companion/server/serve.hpp"
#include "protocol/header.hpp"
#include "support/companion_application_native.hpp"

namespace {

// The relay thread, with a note of whether a request was in flight when
// each message reached it.
class RecordingRelay final : public companion::RelayLink {
 public:
  bool Post(TW_UINT16 message, uint16_t number) override {
    std::lock_guard<std::mutex> hold(lock);
    posted.push_back({message, number, *responseWritten});
    return !refuse;
  }
  struct Posted {
    TW_UINT16 message;
    uint16_t number;
    bool afterResponse;
    bool operator==(const Posted&) const = default;
  };
  std::mutex lock;
  std::vector<Posted> posted;
  const bool* responseWritten = nullptr;
  bool refuse = false;
};

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override { relay.responseWritten = &responseWritten; }
  void TearDown() override { std::fclose(traceFile); }
  // Flushes first so that buffered trace lines are in the file, then reads from the start. Each
  // call therefore returns the whole trace so far, not just what is new.
  std::string TraceText() {
    std::fflush(traceFile);
    std::rewind(traceFile);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, traceFile)) text += buffer;
    return text;
  }

  bool responseWritten = false;
  RecordingRelay relay;
  // Declaration order matters here: trace is built from traceFile, and notifications from relay
  // and trace, so each must come after what it uses.
  std::FILE* traceFile = std::tmpfile();
  companion::Trace trace{traceFile};
  companion::Notifications notifications{relay, trace};
};

using Posted = RecordingRelay::Posted;

TEST_F(NotifyTest, OutsideARequestItIsPostedAtOnceFromTheRaisingThread) {
  notifications.Notify(MSG_XFERREADY);
  std::thread worker([&] { notifications.Notify(MSG_CLOSEDSREQ); });
  worker.join();
  EXPECT_EQ(relay.posted, (std::vector<Posted>{{MSG_XFERREADY, 1, false}, {MSG_CLOSEDSREQ, 2, false}}));
  EXPECT_NE(TraceText().find("notify XFERREADY\n"), std::string::npos) << TraceText();
}

uint32_t RaisedThrough(const uint8_t* response) {
  protocol::response::Notes notes;
  EXPECT_TRUE(protocol::response::ReadNotes(response, notes));
  return notes.raisedThrough;
}

// Raised during a request, on the TWAIN thread or a worker: held in order
// until the response is ready, then posted before it is written, the
// response naming the last one's number; the next one goes at once, and a
// response of a request that raised nothing names none.
TEST_F(NotifyTest, DuringARequestItGoesJustBeforeTheResponseThatNamesIt) {
  uint8_t response[protocol::response::kHeaderSize];
  std::memset(response, 0xEE, sizeof response);
  notifications.BeginRequest();
  notifications.Notify(MSG_XFERREADY);
  std::thread worker([&] { notifications.Notify(MSG_DEVICEEVENT); });
  worker.join();
  EXPECT_TRUE(relay.posted.empty());
  notifications.EndRequest(response);
  EXPECT_EQ(RaisedThrough(response), 2u);
  responseWritten = true;
  notifications.Notify(MSG_CLOSEDSREQ);
  EXPECT_EQ(relay.posted, (std::vector<Posted>{
                              {MSG_XFERREADY, 1, false}, {MSG_DEVICEEVENT, 2, false}, {MSG_CLOSEDSREQ, 3, true}}));
  notifications.BeginRequest();
  notifications.EndRequest(response);
  EXPECT_EQ(RaisedThrough(response), 0u);
}

// A refused post is not named: the data source would wait for it in vain.
TEST_F(NotifyTest, AResponseNamesOnlyWhatTheRelayTook) {
  uint8_t response[protocol::response::kHeaderSize] = {};
  relay.refuse = true;
  notifications.BeginRequest();
  notifications.Notify(MSG_XFERREADY);
  notifications.EndRequest(response);
  EXPECT_EQ(RaisedThrough(response), 0u);
}

TEST_F(NotifyTest, BeyondWhatARequestCanHoldTheRestAreDroppedAndTraced) {
  uint8_t response[protocol::response::kHeaderSize] = {};
  notifications.BeginRequest();
  for (uint32_t i = 0; i < companion::Notifications::kMaxHeld + 2; ++i)
    notifications.Notify(MSG_DEVICEEVENT);
  notifications.EndRequest(response);
  EXPECT_EQ(relay.posted.size(), companion::Notifications::kMaxHeld);
  EXPECT_EQ(RaisedThrough(response), companion::Notifications::kMaxHeld);
  EXPECT_NE(TraceText().find("notify DEVICEEVENT dropped"), std::string::npos) << TraceText();
}

TEST_F(NotifyTest, APostTheRelayRefusesIsTraced) {
  relay.refuse = true;
  notifications.Notify(MSG_XFERREADY);
  EXPECT_NE(TraceText().find("notify XFERREADY could not be posted"), std::string::npos) << TraceText();
}

// The built-in scanner behind the real loop, raising its MSG_XFERREADY from
// its worker after MSG_ENABLEDS has returned: it goes out with no request
// in flight, and only then.
TEST_F(NotifyTest, TheScannersDelayedNotificationGoesOutBetweenRequests) {
  setenv("ORVALE_VSCANNER_NOTIFY_DELAY", "50", 1);
  const auto backend = companion::MakeVirtualScannerBackend();
  companion_support::FakeApplication application;
  companion::Companion state{backend.get(), &application, &trace};
  companion::UseNotifySink(&notifications);
  auto serve = [&](TW_UINT16 dat, TW_UINT16 msg, uint32_t bodySize) {
    namespace req = protocol::request;
    std::vector<uint8_t> m(req::kHeaderSize + bodySize, 0);
    protocol::EncodeRequestHeader(m.data(), uint32_t(m.size()), nullptr, DG_CONTROL, dat, msg, bodySize != 0);
    if (dat == DAT_ENTRYPOINT) protocol::StoreU32(m.data() + req::kHeaderSize, 44);
    static uint8_t out[protocol::kMessageLimit];
    responseWritten = false;
    notifications.BeginRequest();
    const uint32_t length = companion::ServeRequest(state, m.data(), uint32_t(m.size()), out);
    notifications.EndRequest(out);
    responseWritten = true;
    protocol::ResponseView answer{};
    EXPECT_EQ(protocol::VerifyResponse({out, length}, answer), nullptr);
    return answer.returnCode;
  };
  ASSERT_EQ(serve(DAT_ENTRYPOINT, MSG_SET, 44), TWRC_SUCCESS);
  ASSERT_EQ(serve(DAT_IDENTITY, MSG_OPENDS, sizeof(TW_IDENTITY)), TWRC_SUCCESS);
  unsetenv("ORVALE_VSCANNER_NOTIFY_DELAY");
  ASSERT_EQ(serve(DAT_USERINTERFACE, MSG_ENABLEDS, 12), TWRC_SUCCESS);
  // Hang guard only: the worker waits 50 ms.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t seen = 0;
  while (seen == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> hold(relay.lock);
    seen = relay.posted.size();
  }
  EXPECT_EQ(relay.posted, (std::vector<Posted>{{MSG_XFERREADY, 1, true}}));
  ASSERT_EQ(serve(DAT_PENDINGXFERS, MSG_RESET, sizeof(TW_PENDINGXFERS)), TWRC_SUCCESS);
  ASSERT_EQ(serve(DAT_USERINTERFACE, MSG_DISABLEDS, 12), TWRC_SUCCESS);
  ASSERT_EQ(serve(DAT_IDENTITY, MSG_CLOSEDS, sizeof(TW_IDENTITY)), TWRC_SUCCESS);
  companion::UseNotifySink(nullptr);
}

}  // namespace
