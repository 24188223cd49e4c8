// The real Ferrox.exe over real pipes, started the way the data source
// starts it.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/messages.hpp"
#include "wine_peer.hpp"

namespace {

using wine_peer::Bytes;
using wine_peer::Request;

std::string ProductName(const Bytes& identity) {
  if (identity.size() < sizeof(TW_IDENTITY)) return "(short)";
  TW_IDENTITY id;
  std::memcpy(&id, identity.data(), sizeof id);
  return std::string(id.ProductName, strnlen(id.ProductName, sizeof id.ProductName));
}

TEST(Companion, AnswersIdentityWithTheBridgeName) {
  wine_peer::Companion companion;
  ASSERT_TRUE(companion.Start(wine_peer::BinaryFolder())) << GetLastError();
  const wine_peer::Response r = companion.Exchange(Request(DG_CONTROL, DAT_IDENTITY, MSG_GET));
  ASSERT_TRUE(r.ok) << r.bytesRead;
  EXPECT_EQ(r.returnCode, TWRC_SUCCESS);
  EXPECT_EQ(ProductName(r.body), "Virtual Scanner (bridge)");
}

TEST(Companion, MalformedRequestFailsAndTheNextOneWorks) {
  wine_peer::Companion companion;
  ASSERT_TRUE(companion.Start(wine_peer::BinaryFolder()));
  Bytes bad = Request(DG_CONTROL, DAT_IDENTITY, MSG_GET);
  bad[protocol::request::kMagic] = 'X';
  const Bytes tooLong = [] {
    Bytes m = Request(DG_CONTROL, DAT_IDENTITY, MSG_GET);
    protocol::StoreU32(m.data(), 999);
    return m;
  }();
  for (const Bytes& request : {bad, tooLong, Bytes(10, 0x51)}) {
    const wine_peer::Response r = companion.Exchange(request);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.returnCode, TWRC_FAILURE);
    EXPECT_TRUE(r.body.empty());
  }
  const wine_peer::Response good = companion.Exchange(Request(DG_CONTROL, DAT_IDENTITY, MSG_GET));
  ASSERT_TRUE(good.ok);
  EXPECT_EQ(good.returnCode, TWRC_SUCCESS);
  EXPECT_EQ(ProductName(good.body), "Virtual Scanner (bridge)");
}

TEST(Companion, ExitsQuicklyWhenTheRequestPipeEnds) {
  wine_peer::Companion companion;
  ASSERT_TRUE(companion.Start(wine_peer::BinaryFolder()));
  ASSERT_TRUE(companion.Exchange(Request(DG_CONTROL, DAT_IDENTITY, MSG_GET)).ok);
  const DWORD start = GetTickCount();
  EXPECT_TRUE(companion.StopWithin(1000));
  EXPECT_LT(GetTickCount() - start, 1000u);
}

// A TWAIN 2 DSM sends DAT_ENTRYPOINT before MSG_OPENDS; a TWAIN 1.x DSM
// never does. Either way the scanner's notification goes out through the
// relay, since the data source answers the application's DAT_EVENT itself,
// numbered, and the enable's answer names it as raised while it was served.
TEST(Companion, PostsXferReadyWithTheEnableAnswerThatNamesIt) {
  for (const bool entryPoint : {true, false}) {
    SCOPED_TRACE(entryPoint ? "with DAT_ENTRYPOINT" : "without DAT_ENTRYPOINT");
    wine_peer::Companion companion;
    ASSERT_TRUE(companion.Start(wine_peer::BinaryFolder()));
    if (entryPoint) {
      Bytes entry(44, 0);
      protocol::StoreU32(entry.data(), 44);
      ASSERT_EQ(companion.Exchange(Request(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, entry)).returnCode,
                TWRC_SUCCESS);
    }
    const wine_peer::Response open =
        companion.Exchange(Request(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, Bytes(156, 0)));
    ASSERT_EQ(open.returnCode, TWRC_SUCCESS);
    const wine_peer::Response enable =
        companion.Exchange(Request(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, Bytes(12, 0)));
    ASSERT_EQ(enable.returnCode, TWRC_SUCCESS);
    EXPECT_EQ(enable.raisedThrough, 1u);
    const std::vector<MSG> posted = wine_peer::TakeRelayMessages(2000);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, protocol::WM_RELAY_NOTIFY);
    EXPECT_EQ(posted[0].wParam, MSG_XFERREADY | 1u << 16);
    EXPECT_EQ(posted[0].lParam, 0);
    const wine_peer::Response native =
        companion.Exchange(Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET));
    ASSERT_TRUE(native.ok);
    EXPECT_EQ(native.returnCode, TWRC_XFERDONE);
  }
}

// With a response pipe too small for the answer, the response of
// MSG_ENABLEDS stays unwritten until it is read: what the enable raised is
// posted before that, so that the data source, which returns only once it
// is delivered, never waits for a notification still to be posted.
TEST(Companion, PostsWhatARequestRaisedBeforeItsResponseIsWritten) {
  wine_peer::Companion companion;
  ASSERT_TRUE(companion.Start(wine_peer::BinaryFolder(), 64));
  Bytes entry(44, 0);
  protocol::StoreU32(entry.data(), 44);
  ASSERT_EQ(companion.Exchange(Request(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, entry)).returnCode,
            TWRC_SUCCESS);
  ASSERT_EQ(companion.Exchange(Request(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, Bytes(156, 0))).returnCode,
            TWRC_SUCCESS);
  ASSERT_TRUE(companion.WriteRaw(Request(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, Bytes(12, 0))));
  const std::vector<MSG> posted = wine_peer::TakeRelayMessages(2000);
  ASSERT_EQ(posted.size(), 1u) << "not posted while the answer waits to go out";
  EXPECT_EQ(posted[0].wParam, MSG_XFERREADY | 1u << 16);
  const wine_peer::Response enable = companion.ReadResponse();
  EXPECT_EQ(enable.returnCode, TWRC_SUCCESS);
  EXPECT_EQ(enable.raisedThrough, 1u);
}

}  // namespace

// A setting of the scanner for the time of one companion's start: the
// companion inherits this process's environment.
class ScannerSetting {
 public:
  ScannerSetting(const wchar_t* name, const wchar_t* value) : name_(name) {
    SetEnvironmentVariableW(name, value);
  }
  ~ScannerSetting() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

void OpenAndEnable(wine_peer::Companion& companion) {
  Bytes entry(44, 0);
  protocol::StoreU32(entry.data(), 44);
  ASSERT_EQ(companion.Exchange(Request(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, entry)).returnCode,
            TWRC_SUCCESS);
  ASSERT_EQ(companion.Exchange(Request(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, Bytes(156, 0))).returnCode,
            TWRC_SUCCESS);
  ASSERT_EQ(companion.Exchange(Request(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, Bytes(12, 0))).returnCode,
            TWRC_SUCCESS);
}

// Raised by the scanner's worker long after MSG_ENABLEDS returned, with no
// request in flight: the companion posts it at once, and the image it
// announced is there to transfer.
TEST(Companion, PostsANotificationRaisedOutsideAnyRequest) {
  ScannerSetting delay(L"ORVALE_VSCANNER_NOTIFY_DELAY", L"300");
  wine_peer::Companion companion;
  ASSERT_TRUE(companion.Start(wine_peer::BinaryFolder()));
  OpenAndEnable(companion);
  const std::vector<MSG> posted = wine_peer::TakeRelayMessages(20000);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, protocol::WM_RELAY_NOTIFY);
  EXPECT_EQ(posted[0].wParam, MSG_XFERREADY | 1u << 16);
  const wine_peer::Response native =
      companion.Exchange(Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET));
  ASSERT_TRUE(native.ok);
  EXPECT_EQ(native.returnCode, TWRC_XFERDONE);
}

// The scanner hangs inside the transfer, as a hung driver does: the TWAIN
// thread never comes back, yet the end of the request pipe ends the process.
TEST(Companion, EndsWhenTheRequestPipeEndsWhileItsBackendHangs) {
  ScannerSetting hang(L"ORVALE_VSCANNER_FAULT", L"hang:1");
  wine_peer::Companion companion;
  ASSERT_TRUE(companion.Start(wine_peer::BinaryFolder()));
  OpenAndEnable(companion);
  ASSERT_TRUE(companion.WriteRaw(Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET)));
  Sleep(500);
  ASSERT_EQ(companion.ResponseBytesWaiting(), 0u) << "the transfer did not hang";
  // Hang guard only: the companion has no reason to take long.
  ASSERT_TRUE(companion.StopWithin(10000));
  DWORD code = STILL_ACTIVE;
  ASSERT_TRUE(GetExitCodeProcess(companion.process(), &code));
  EXPECT_EQ(code, 0u);
}
