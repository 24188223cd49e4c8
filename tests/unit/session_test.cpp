// The start and stop of the companion and the relay thread's loop, over the
// stand-in: which objects are made, which are handed to the companion, the
// order in which everything is closed, and every failure path.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ds/entry.hpp"
#include "ds/relay.hpp"
#include "ds/session.hpp"
#include "protocol/messages.hpp"
#include "support/peer.hpp"
#include "support/platform_host.hpp"
#include "support/platform_host_session.hpp"

namespace {

namespace hs = host::session;
using Names = std::vector<std::string>;

constexpr char16_t kLogPath[] = u"C:\\Users\\scan\\Ferrox.log";
const Names kCloses = {"PipeClose", "ProcessClose", "ThreadClose", "EventClose", "FileClose"};
const Names kPipeEnds = {"request.read", "request.write", "response.read", "response.write"};

std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// "%d" of the low 32 bits.
std::string Decimal(uintptr_t value) { return std::to_string(static_cast<int32_t>(value)); }

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    host::Reset();
    hs::Reset();
    ds::ProxySession = {};
    ds::AppIdentity = {};
    ds::SourceIdentity = {};
    ds::ParentWindow = nullptr;
    ds::UserInterfaceThreadId = 0;
  }
  void TearDown() override { EXPECT_EQ(hs::Errors(), Names{}); }

  static bool SessionIsIdle() {
    const ds::ProxySessionState& s = ds::ProxySession;
    return !s.requestWrite && !s.responseRead && !s.proxyProcess && !s.proxyMainThread &&
           s.relayThreadId == 0 && !s.relayThread && !s.relayParked;
  }
};

// ---- Start -----------------------------------------------------------------------

TEST_F(Session, StartHandsTheCompanionItsFourNumbersAndNothingElse) {
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  ASSERT_EQ(hs::Launches().size(), 1u);
  const hs::Launch& launch = hs::Launches()[0];
  EXPECT_EQ(Utf8(launch.application), "C:\\Program Files\\Orvale\\Ferrox.exe");
  // The handles' low 32 bits have the top bit set: they print negative.
  const std::string expected = Decimal(hs::kRelayThreadId) + " " + Decimal(hs::HandleValue("host")) +
                               " " + Decimal(hs::HandleValue("request.read")) + " " +
                               Decimal(hs::HandleValue("response.write"));
  EXPECT_EQ(Utf8(launch.commandLine), expected);
  EXPECT_EQ(Decimal(hs::HandleValue("host")).front(), '-');
  EXPECT_EQ(Utf8(launch.currentDirectory), "C:\\Users\\scan\\Documents");
  EXPECT_TRUE(launch.inheritHandles);
  EXPECT_EQ(launch.creationFlags, 0x08000004u);
  // No log file: the startup information stays empty.
  EXPECT_EQ(launch.startupFlags, 0u);
  EXPECT_EQ(launch.stdInput + launch.stdOutput + launch.stdError, "");
  EXPECT_EQ(launch.inheritable, (Names{"request.read", "response.write", "host"}));
}

TEST_F(Session, StartMakesItsObjectsInOrderAndKeepsOnlyItsOwn) {
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  EXPECT_EQ(hs::CallsOf({"PipeCreate", "EventCreate", "ThreadCreate", "HandleDuplicate",
                         "ProcessCreate", "ThreadResume"}),
            (Names{"PipeCreate 32768", "PipeCreate 32768", "EventCreate", "ThreadCreate flags=4",
                   "HandleDuplicate request.read access=0 inherit=1 options=3",
                   "HandleDuplicate response.write access=0 inherit=1 options=3",
                   "HandleDuplicate self access=64 inherit=1 options=0", "ProcessCreate",
                   "ThreadResume relay"}));
  EXPECT_EQ(hs::CallsOf(kCloses), (Names{"ProcessClose host", "PipeClose response.write",
                                         "PipeClose request.read"}));
  EXPECT_EQ(hs::OpenObjects(),
            (Names{"request.write", "response.read", "parked", "relay", "proxy", "proxy.main"}));
  EXPECT_EQ(hs::NameOf(ds::ProxySession.requestWrite), "request.write");
  EXPECT_EQ(hs::NameOf(ds::ProxySession.responseRead), "response.read");
  EXPECT_EQ(hs::NameOf(ds::ProxySession.proxyProcess), "proxy");
  EXPECT_EQ(hs::NameOf(ds::ProxySession.proxyMainThread), "proxy.main");
  EXPECT_EQ(ds::ProxySession.relayThreadId, hs::kRelayThreadId);
}

TEST_F(Session, AnExistingLogGetsOneBannerAndBecomesTheCompanionsOutput) {
  hs::AddFile(kLogPath, "earlier session\r\n");
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  ASSERT_EQ(hs::FileOpenings().size(), 1u);
  const hs::FileOpening& open = hs::FileOpenings()[0];
  EXPECT_EQ(Utf8(open.path), Utf8(kLogPath));
  EXPECT_EQ(open.access, 0x40000000u);
  EXPECT_EQ(open.share, 0x1u);
  EXPECT_TRUE(open.inherit);
  EXPECT_EQ(open.disposition, 3u);
  EXPECT_EQ(open.flags, 0x08000080u);
  EXPECT_EQ(hs::FileContent(kLogPath),
            "earlier session\r\n-------- New TWAIN64 proxy session begins --------\r\n");
  EXPECT_EQ(hs::CallsOf({"FileSeek", "FileWrite"}), (Names{"FileSeek log 0 2", "FileWrite log 52"}));
  const hs::Launch& launch = hs::Launches().at(0);
  EXPECT_EQ(launch.startupFlags, 0x100u);
  EXPECT_EQ(launch.stdInput, "stdin");
  EXPECT_EQ(launch.stdOutput, "log");
  EXPECT_EQ(launch.stdError, "stderr");
  EXPECT_EQ(launch.inheritable, (Names{"request.read", "response.write", "host", "log"}));
  EXPECT_EQ(hs::CallsOf(kCloses), (Names{"FileClose log", "ProcessClose host",
                                         "PipeClose response.write", "PipeClose request.read"}));
}

struct NoLogCase {
  const char* name;
  std::optional<std::u16string> profile;
  bool fileExists;
  bool opens;       // false: the open fails, as for a file held by another writer
  bool triesOpen;   // whether a path is built and opened at all
};
void PrintTo(const NoLogCase& c, std::ostream* os) { *os << c.name; }

class NoLog : public Session, public ::testing::WithParamInterface<NoLogCase> {};

TEST_P(NoLog, TheStartGoesOnWithoutTouchingAnyFile) {
  const NoLogCase& c = GetParam();
  hs::SetEnvironment(u"USERPROFILE", c.profile);
  if (c.fileExists) hs::AddFile(kLogPath, "kept");
  if (!c.opens) hs::Fail("FileOpen");
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  EXPECT_EQ(hs::FileOpenings().size(), c.triesOpen ? 1u : 0u);
  EXPECT_EQ(hs::FileContent(kLogPath), c.fileExists ? std::optional<std::string>("kept") : std::nullopt);
  EXPECT_EQ(hs::CallsOf({"FileSeek", "FileWrite", "FileClose", "StdHandle"}), Names{});
  EXPECT_EQ(hs::Launches().at(0).startupFlags, 0u);
  EXPECT_EQ(hs::Launches().at(0).stdOutput, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoLog,
    ::testing::Values(NoLogCase{"NoFile", u"C:\\Users\\scan", false, true, true},
                      NoLogCase{"HeldByAnotherWriter", u"C:\\Users\\scan", true, false, true},
                      NoLogCase{"ProfileUnset", std::nullopt, true, true, false},
                      NoLogCase{"ProfileEmpty", u"", true, true, false},
                      // 2037 units and "\Ferrox.log" need 2049 with the terminator.
                      NoLogCase{"ProfileTooLongForTheLogName", std::u16string(2037, u'p'), false, true,
                                false},
                      NoLogCase{"ProfileTooLongForTheBuffer", std::u16string(3000, u'p'), false, true,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, ALogPathThatJustFitsIsUsed) {
  const std::u16string profile(2036, u'p');  // 2036 + 11 + terminator = 2048
  hs::SetEnvironment(u"USERPROFILE", profile);
  hs::AddFile(profile + u"\\Ferrox.log");
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  EXPECT_EQ(hs::FileContent(profile + u"\\Ferrox.log")->size(), 52u);
}

// Paths that do not fit their 2048-unit buffers refuse the start before
// anything is made.
struct RefusalCase {
  const char* name;
  std::u16string modulePath;
  std::u16string currentDirectory;
  const char* failing;  // a path query made to fail, or ""
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public Session, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, NothingIsMadeAndTheSessionStaysIdle) {
  const RefusalCase& c = GetParam();
  hs::SetModulePath(c.modulePath);
  hs::SetCurrentDirectory(c.currentDirectory);
  if (*c.failing) hs::Fail(c.failing);
  EXPECT_FALSE(ds::StartProxySession(nullptr));
  EXPECT_EQ(hs::CallsOf({"PipeCreate", "EventCreate", "ThreadCreate", "ProcessCreate"}), Names{});
  EXPECT_EQ(hs::OpenObjects(), Names{});
  EXPECT_TRUE(SessionIsIdle());
}

const std::u16string kModule = u"C:\\Orvale\\Orvale64.ds";
const std::u16string kDirectory = u"C:\\work";

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"ModulePathTruncated", u"C:\\" + std::u16string(2100, u'm') + u"\\Orvale64.ds",
                    kDirectory, ""},
        // 2038 units come before the name; "Ferrox.exe" and its terminator
        // need 11 more: 2049.
        RefusalCase{"ProxyNameDoesNotFit", u"C:\\" + std::u16string(2034, u'm') + u"\\O.ds",
                    kDirectory, ""},
        RefusalCase{"CurrentDirectoryTooLong", kModule, u"C:\\" + std::u16string(2100, u'd'), ""},
        RefusalCase{"CurrentDirectoryUnreadable", kModule, kDirectory, "CurrentDirectory"},
        RefusalCase{"ModulePathUnreadable", kModule, kDirectory, "ModuleFileName"},
        RefusalCase{"ModulePathCannotBeMadeFull", kModule, kDirectory, "FullPath"},
        RefusalCase{"ModulePathWithoutFileName", u"C:\\Orvale\\", kDirectory, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, AProxyNameThatJustFitsIsUsed) {
  const std::u16string folder = u"C:\\" + std::u16string(2033, u'm');  // 2036 units
  hs::SetModulePath(folder + u"\\O.ds");  // the name starts at 2037: 2037 + 11 = 2048
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  EXPECT_EQ(hs::Launches().at(0).application, folder + u"\\Ferrox.exe");
}

TEST_F(Session, ARelativeModulePathIsMadeFullAgainstTheCurrentDirectory) {
  hs::SetModulePath(u"Orvale64.ds");
  hs::SetCurrentDirectory(u"D:\\scans");
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  EXPECT_EQ(Utf8(hs::Launches().at(0).application), "D:\\scans\\Ferrox.exe");
}

// Each creation that can fail, failed in turn: the exact closes, each pipe
// end closed once, nothing left open, and the session idle.
struct StartFailure {
  const char* name;
  const char* operation;
  int occurrence;
  bool withLog;
  Names closes;
};
void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class StartFails : public Session, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFails, EverythingMadeIsClosedOnceInOrder) {
  const StartFailure& c = GetParam();
  if (c.withLog) hs::AddFile(kLogPath);
  hs::Fail(c.operation, c.occurrence);
  EXPECT_FALSE(ds::StartProxySession(nullptr));
  EXPECT_EQ(hs::CallsOf(kCloses), c.closes);
  EXPECT_EQ(hs::OpenObjects(), Names{});
  EXPECT_TRUE(SessionIsIdle());
  // With the exact closes above and no double close in Errors(), each end
  // made is closed once (or by a failed duplication that closed it).
  for (const std::string& end : kPipeEnds) EXPECT_LE(hs::Closes(end), 1) << end;
  EXPECT_EQ(hs::CallsOf({"ThreadResume"}), Names{});  // the relay never runs
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFails,
    ::testing::Values(
        StartFailure{"RequestPipe", "PipeCreate", 1, false, {}},
        StartFailure{"ResponsePipe", "PipeCreate", 2, false,
                     {"PipeClose request.write", "PipeClose request.read"}},
        StartFailure{"ParkEvent", "EventCreate", 1, false,
                     {"PipeClose response.write", "PipeClose response.read",
                      "PipeClose request.write", "PipeClose request.read"}},
        StartFailure{"RelayThread", "ThreadCreate", 1, false,
                     {"PipeClose response.write", "PipeClose response.read",
                      "PipeClose request.write", "PipeClose request.read", "EventClose parked"}},
        // A failed duplication closes its source: that end is not closed again.
        StartFailure{"RequestEndNotInheritable", "HandleDuplicate", 1, false,
                     {"ProcessClose host", "PipeClose response.write", "PipeClose response.read",
                      "PipeClose request.write", "ThreadClose relay", "EventClose parked"}},
        StartFailure{"ResponseEndNotInheritable", "HandleDuplicate", 2, false,
                     {"ProcessClose host", "PipeClose request.read", "PipeClose response.read",
                      "PipeClose request.write", "ThreadClose relay", "EventClose parked"}},
        StartFailure{"NoHostHandle", "HandleDuplicate", 3, false,
                     {"PipeClose response.write", "PipeClose request.read", "PipeClose response.read",
                      "PipeClose request.write", "ThreadClose relay", "EventClose parked"}},
        StartFailure{"Companion", "ProcessCreate", 1, false,
                     {"ProcessClose host", "PipeClose response.write", "PipeClose request.read",
                      "PipeClose response.read", "PipeClose request.write", "ThreadClose relay",
                      "EventClose parked"}},
        StartFailure{"CompanionWithLog", "ProcessCreate", 1, true,
                     {"FileClose log", "ProcessClose host", "PipeClose response.write",
                      "PipeClose request.read", "PipeClose response.read", "PipeClose request.write",
                      "ThreadClose relay", "EventClose parked"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, AFailedCompanionTerminatesTheRelayBeforeClosingOurEndsAndKeepsTheBanner) {
  hs::AddFile(kLogPath);
  hs::Fail("ProcessCreate");
  EXPECT_FALSE(ds::StartProxySession(nullptr));
  const Names tail = hs::CallsOf({"ThreadTerminate", "PipeClose response.read", "PipeClose request.write"});
  EXPECT_EQ(tail, (Names{"ThreadTerminate relay 0", "PipeClose response.read", "PipeClose request.write"}));
  EXPECT_EQ(hs::FileContent(kLogPath)->size(), 52u);
  EXPECT_EQ(host::Boxes().size(), 0u);
}

// ---- Stop ------------------------------------------------------------------------

TEST_F(Session, StopOfAnIdleSessionDoesNothing) {
  EXPECT_TRUE(ds::StopProxySession());
  EXPECT_EQ(hs::Calls(), Names{});
  hs::Fail("ProcessCreate");
  ASSERT_FALSE(ds::StartProxySession(nullptr));
  const size_t before = hs::Calls().size();
  EXPECT_TRUE(ds::StopProxySession());  // the detach after a failed attach
  EXPECT_EQ(hs::Calls().size(), before);
}

// The stop after the relay has run and parked: our ends, the companion, then
// the relay's hand-off.
TEST_F(Session, StopClosesOurEndsWaitsForTheCompanionAndHandsTheRelayItsExit) {
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  hs::SetLastError(1400);
  ds::RelayNotifications(nullptr);
  const size_t before = hs::Calls().size();
  EXPECT_TRUE(ds::StopProxySession());
  const Names stop(hs::Calls().begin() + before, hs::Calls().end());
  const std::string relay = std::to_string(hs::kRelayThreadId);
  EXPECT_EQ(stop, (Names{"PipeClose response.read", "PipeClose request.write", "WaitObject proxy 1000",
                         "ProcessClose proxy", "ThreadPost " + relay + " 18",
                         "ThreadPost " + relay + " 34081", "WaitEither parked relay 1000",
                         "EventReset parked", "ThreadQueueExit relay 1400 parked",
                         "WaitObject parked 1000", "ThreadClose relay", "EventClose parked"}));
  EXPECT_EQ(hs::OpenObjects(), Names{});
  EXPECT_TRUE(SessionIsIdle());
}

struct StopCase {
  const char* name;
  uint32_t proxyWait, parkWait, takenWait;
  bool relayRuns;
  Names expected;  // the calls that differ between the cases
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stop : public Session, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stop, EndsTheCompanionAndTheRelayWhateverTheyDo) {
  const StopCase& c = GetParam();
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  if (c.relayRuns) {
    hs::PostToRelay(platform::kWmQuit, 0, 0);
    ds::RelayNotifications(nullptr);
  }
  hs::SetProxyWait(c.proxyWait);
  hs::SetParkWait(c.parkWait);
  hs::SetTakenWait(c.takenWait);
  const size_t before = hs::Calls().size();
  EXPECT_TRUE(ds::StopProxySession());
  Names stop;
  for (size_t i = before; i < hs::Calls().size(); ++i) {
    const std::string& call = hs::Calls()[i];
    for (const char* kind : {"ProcessTerminate", "ThreadTerminate", "ThreadQueueExit", "WaitEither",
                             "ThreadClose", "WaitObject relay"})
      if (call.rfind(kind, 0) == 0) stop.push_back(call);
  }
  EXPECT_EQ(stop, c.expected);
  EXPECT_EQ(hs::OpenObjects(), Names{});
  EXPECT_TRUE(SessionIsIdle());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stop,
    ::testing::Values(
        StopCase{"CompanionLingers", platform::kWaitTimeout, 0, 0, true,
                 {"ProcessTerminate proxy 0", "WaitEither parked relay 1000",
                  "ThreadQueueExit relay 0 parked", "ThreadClose relay"}},
        // Never resumed, the relay cannot park: it is terminated, and the
        // companion's main thread, which it would have closed, is closed here.
        StopCase{"RelayNeverRan", platform::kWaitTimeout, 0, 0, false,
                 {"ProcessTerminate proxy 0", "ThreadTerminate relay 0", "WaitObject relay 1000",
                  "ThreadClose proxy.main", "ThreadClose relay"}},
        StopCase{"RelayDoesNotPark", 0, platform::kWaitTimeout, 0, true,
                 {"WaitEither parked relay 1000", "ThreadTerminate relay 0", "WaitObject relay 1000",
                  "ThreadClose relay"}},
        StopCase{"RelayParksButDoesNotTakeItsExit", 0, 0, platform::kWaitTimeout, true,
                 {"WaitEither parked relay 1000", "ThreadQueueExit relay 0 parked",
                  "ThreadTerminate relay 0", "WaitObject relay 1000", "ThreadClose relay"}},
        // At process exit the relay thread is already gone.
        StopCase{"RelayAlreadyGone", 0, 1, 0, true, {"WaitEither parked relay 1000", "ThreadClose relay"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A companion is resumed only by the relay: one whose relay never ran is
// still suspended, and an unload right after the load does not wait for it.
TEST_F(Session, StopWaitsForTheCompanionOnlyWhenTheRelayResumedIt) {
  for (const bool relayRuns : {false, true}) {
    SCOPED_TRACE(relayRuns ? "relay ran" : "relay never ran");
    SetUp();
    ASSERT_TRUE(ds::StartProxySession(nullptr));
    if (relayRuns) {
      hs::PostToRelay(platform::kWmQuit, 0, 0);
      ds::RelayNotifications(nullptr);
    }
    hs::SetProxyWait(platform::kWaitTimeout);
    EXPECT_TRUE(ds::StopProxySession());
    EXPECT_EQ(hs::CallsOf({"WaitObject proxy"}),
              (Names{relayRuns ? "WaitObject proxy 1000" : "WaitObject proxy 0"}));
    EXPECT_EQ(hs::OpenObjects(), Names{});
  }
}

// An application closing the source from its callback unloads us on the
// relay thread: the stop neither waits for that thread nor ends it.
TEST_F(Session, StopOnTheRelayThreadNeitherWaitsForNorEndsIt) {
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  ds::RelayNotifications(nullptr);
  hs::SetCurrentThread(hs::kRelayThreadId);
  EXPECT_TRUE(ds::StopProxySession());
  EXPECT_EQ(hs::CallsOf({"WaitEither", "ThreadTerminate", "ThreadQueueExit", "WaitObject relay"}), Names{});
  EXPECT_EQ(hs::OpenObjects(), Names{});
  EXPECT_TRUE(SessionIsIdle());
}

// ---- The relay ----------------------------------------------------------------------

TEST_F(Session, RelayCreatesItsQueueBeforeResumingTheCompanion) {
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  ds::RelayNotifications(nullptr);
  EXPECT_EQ(hs::CallsOf({"MessagePeek", "ThreadResume", "ThreadClose", "MessageGetThread", "ThreadPark"}),
            (Names{"ThreadResume relay", "MessagePeek 1024 1024 0", "ThreadResume proxy.main",
                   "ThreadClose proxy.main", "MessageGetThread 34081 34082", "ThreadPark parked relay"}));
}

TEST_F(Session, RelayThatSeesTheStopFirstParksWithoutRunning) {
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  ds::BeginRelayStop();
  hs::SetLastError(5);
  EXPECT_EQ(ds::RelayNotifications(nullptr), 5u);
  EXPECT_EQ(hs::CallsOf({"MessagePeek", "ThreadResume proxy.main", "MessageGetThread", "ThreadPark"}),
            (Names{"ThreadPark parked relay"}));
}

TW_IDENTITY Identity(TW_UINT32 id, const char* product) {
  TW_IDENTITY identity{};
  identity.Id = id;
  std::strncpy(identity.ProductName, product, sizeof identity.ProductName - 1);
  return identity;
}

struct Delivery {
  const char* name;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool dsmLoads, dsmExports, parent, uiThread;
  TW_UINT16 deliveredMsg;  // 0: no DSM_Entry call
  size_t boxes;
  Names calls;
};
void PrintTo(const Delivery& c, std::ostream* os) { *os << c.name; }

class Relay : public Session, public ::testing::WithParamInterface<Delivery> {};

TEST_P(Relay, DeliversEachNotificationOnce) {
  const Delivery& c = GetParam();
  ds::SourceIdentity = Identity(7, "Source");
  ds::AppIdentity = Identity(3, "Application");
  int window;
  if (c.parent) ds::ParentWindow = &window;
  if (c.uiThread) ds::UserInterfaceThreadId = 0x4242;
  hs::SetDsm(c.dsmLoads, c.dsmExports);
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  hs::PostToRelay(c.message, c.wParam, c.lParam);
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  ds::RelayNotifications(nullptr);

  EXPECT_EQ(hs::CallsOf({"WindowFlash", "LibraryLoad", "LibraryProc", "DSM_Entry", "LibraryFree",
                         "ThreadPost"}),
            c.calls);
  ASSERT_EQ(hs::DsmCalls().size(), c.deliveredMsg ? 1u : 0u);
  if (c.deliveredMsg) {
    const hs::DsmCall& call = hs::DsmCalls()[0];
    EXPECT_EQ(std::memcmp(&call.origin, &ds::SourceIdentity, sizeof(TW_IDENTITY)), 0);
    EXPECT_EQ(std::memcmp(&call.destination, &ds::AppIdentity, sizeof(TW_IDENTITY)), 0);
    EXPECT_EQ(call.dg, DG_CONTROL);
    EXPECT_EQ(call.dat, DAT_NULL);
    EXPECT_EQ(call.msg, c.deliveredMsg);
    EXPECT_EQ(call.pData, reinterpret_cast<TW_MEMREF>(c.lParam));
  }
  ASSERT_EQ(host::Boxes().size(), c.boxes);
  if (c.boxes) {
    EXPECT_EQ(host::Boxes()[0].text, "Unable to load TWAINDSM.dll!");
    EXPECT_EQ(host::Boxes()[0].caption, "SendMessage2App");
    EXPECT_EQ(host::Boxes()[0].flags, 0x10u);
  }
  if (c.parent) EXPECT_EQ(hs::Flashes(), std::vector<void*>{&window});
}

constexpr uint32_t kLoud = protocol::WM_RELAY_NOTIFY;
constexpr uint32_t kQuiet = protocol::WM_RELAY_NOTIFY_QUIET;
const Names kDelivered = {"LibraryLoad TWAINDSM.dll", "LibraryProc dsm DSM_Entry", "DSM_Entry",
                          "LibraryFree dsm"};
Names With(Names calls, const Names& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Relay,
    ::testing::Values(
        Delivery{"OnlyTheLowSixteenBitsOfWParamCount", kLoud, 0x10101, 0x5000, true, true, false, false,
                 MSG_XFERREADY, 0, kDelivered},
        Delivery{"QuietIsDeliveredAlike", kQuiet, MSG_CLOSEDSREQ, 0, true, true, false, false,
                 MSG_CLOSEDSREQ, 0, kDelivered},
        Delivery{"TheParentIsFlashedFirst", kLoud, MSG_DEVICEEVENT, 0, true, true, true, false,
                 MSG_DEVICEEVENT, 0, With({"WindowFlash 0"}, kDelivered)},
        Delivery{"TheInterfaceThreadIsWokenAfterTheDsmIsFreed", kLoud, MSG_XFERREADY, 0, true, true,
                 false, true, MSG_XFERREADY, 0, With(kDelivered, {"ThreadPost 16962 0"})},
        Delivery{"LoudWithoutDsmShowsTheBox", kLoud, MSG_XFERREADY, 0, false, true, false, true, 0, 1,
                 {"LibraryLoad TWAINDSM.dll"}},
        Delivery{"QuietWithoutDsmIsDroppedSilently", kQuiet, MSG_XFERREADY, 0, false, true, false, true,
                 0, 0, {"LibraryLoad TWAINDSM.dll"}},
        Delivery{"WithoutTheEntryTheLibraryIsStillFreed", kLoud, MSG_XFERREADY, 0, true, false, false,
                 true, 0, 0, {"LibraryLoad TWAINDSM.dll", "LibraryProc dsm DSM_Entry", "LibraryFree dsm"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, RelayTakesOnlyItsTwoMessagesInOrder) {
  ASSERT_TRUE(ds::StartProxySession(nullptr));
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY_QUIET - 1, MSG_CLOSEDSOK, 0);
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY, MSG_XFERREADY, 0);
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY + 1, MSG_CLOSEDSOK, 0);
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY_QUIET, MSG_CLOSEDSREQ, 0);
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  ds::RelayNotifications(nullptr);
  ASSERT_EQ(hs::DsmCalls().size(), 2u);
  EXPECT_EQ(hs::DsmCalls()[0].msg, MSG_XFERREADY);
  EXPECT_EQ(hs::DsmCalls()[1].msg, MSG_CLOSEDSREQ);
  // Identities never saved go out as zeros.
  const TW_IDENTITY zero{};
  EXPECT_EQ(std::memcmp(&hs::DsmCalls()[0].origin, &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&hs::DsmCalls()[0].destination, &zero, sizeof zero), 0);
}

// The thread that enables the source is the one woken after notifications.
TEST(SessionEntry, UserInterfaceCallsRememberTheirThread) {
  peer::ResetModule();
  ds::UserInterfaceThreadId = 0;
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  TW_USERINTERFACE ui{};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(ds::UserInterfaceThreadId, hs::kCallerThreadId);
}

}  // namespace
