// The start and stop of the companion and the relay thread's loop, over the
// stand-in: which objects are made, which are handed to the companion, the
// order in which everything is closed, and every failure path.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ds/entry.hpp"
#include "ds/source_state.hpp"
#include "ds/relay.hpp"
#include "ds/session.hpp"
#include "protocol/messages.hpp"
#include "support/peer.hpp"
#include "support/platform_native.hpp"
#include "support/platform_session_native.hpp"
#include "version/file_names.h"

namespace {

namespace hs = native::session;
using Names = std::vector<std::string>;

constexpr char16_t kLogPath[] = u"C:\\Users\\scan\\" ORVALE_NAME_LOG;
const Names kCloses = {"PipeClose", "ProcessClose", "ThreadClose", "FileClose", "JobClose"};
const Names kPipeEnds = {"request.read", "request.write", "response.read", "response.write"};

std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// "%d" of the low 32 bits.
std::string Decimal(uintptr_t value) { return std::to_string(static_cast<int32_t>(value)); }

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    native::Reset();
    hs::Reset();
    ds::Module = {};
  }
  void TearDown() override { EXPECT_EQ(hs::Errors(), Names{}); }

  static bool SessionIsIdle() {
    const ds::ProxySession& s = ds::Module.session;
    return !s.requestWrite && !s.responseRead && !s.proxyProcess && !s.proxyMainThread &&
           s.relayThreadId == 0 && !ds::Module.relay.thread && !s.job && !s.log;
  }
};

// ---- Start -----------------------------------------------------------------------

TEST_F(Session, StartHandsTheCompanionItsFourNumbersAndNothingElse) {
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  ASSERT_EQ(hs::Launches().size(), 1u);
  const hs::Launch& launch = hs::Launches()[0];
  EXPECT_EQ(Utf8(launch.application), "C:\\Program Files\\Orvale\\" ORVALE_NAME_COMPANION);
  // The handles' low 32 bits have the top bit set: they print negative.
  const std::string expected = Decimal(hs::kRelayThreadId) + " " + Decimal(hs::HandleValue("application")) +
                               " " + Decimal(hs::HandleValue("request.read")) + " " +
                               Decimal(hs::HandleValue("response.write"));
  EXPECT_EQ(Utf8(launch.commandLine), expected);
  EXPECT_EQ(Decimal(hs::HandleValue("application")).front(), '-');
  EXPECT_EQ(Utf8(launch.currentDirectory), "C:\\Users\\scan\\Documents");
  EXPECT_TRUE(launch.inheritHandles);
  EXPECT_EQ(launch.creationFlags, 0x08000004u);
  // No log file: the startup information stays empty.
  EXPECT_EQ(launch.startupFlags, 0u);
  EXPECT_EQ(launch.stdInput + launch.stdOutput + launch.stdError, "");
  EXPECT_EQ(launch.inheritable, (Names{"request.read", "response.write", "application"}));
  EXPECT_EQ(launch.inherited, (Names{"request.read", "response.write", "application"}));
}

TEST_F(Session, StartMakesItsObjectsInOrderAndKeepsOnlyItsOwn) {
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  EXPECT_EQ(hs::CallsOf({"PipeCreate", "ThreadCreate", "JobCreateKillOnClose",
                         "HandleDuplicate", "ProcessCreate", "JobAssign", "ThreadResume"}),
            (Names{"PipeCreate 32768", "PipeCreate 32768", "ThreadCreate flags=4",
                   "JobCreateKillOnClose", "HandleDuplicate request.read access=0 inherit=1 options=3",
                   "HandleDuplicate response.write access=0 inherit=1 options=3",
                   "HandleDuplicate self access=64 inherit=1 options=0", "ProcessCreate",
                   "JobAssign job companion", "ThreadResume relay"}));
  EXPECT_EQ(hs::CallsOf(kCloses), (Names{"ProcessClose application", "PipeClose response.write",
                                         "PipeClose request.read"}));
  EXPECT_EQ(hs::OpenObjects(),
            (Names{"request.write", "response.read", "relay", "job", "companion", "companion.main"}));
  EXPECT_EQ(hs::NameOf(ds::Module.session.job), "job");
  EXPECT_EQ(hs::NameOf(ds::Module.session.requestWrite), "request.write");
  EXPECT_EQ(hs::NameOf(ds::Module.session.responseRead), "response.read");
  EXPECT_EQ(hs::NameOf(ds::Module.session.proxyProcess), "companion");
  EXPECT_EQ(hs::NameOf(ds::Module.session.proxyMainThread), "companion.main");
  EXPECT_EQ(ds::Module.session.relayThreadId, hs::kRelayThreadId);
}

TEST_F(Session, AnExistingLogGetsOneBannerAndBecomesTheCompanionsOutput) {
  hs::AddFile(kLogPath, "earlier session\r\n");
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  ASSERT_EQ(hs::FileOpenings().size(), 1u);
  const hs::FileOpening& open = hs::FileOpenings()[0];
  EXPECT_EQ(Utf8(open.path), Utf8(kLogPath));
  EXPECT_EQ(open.access, 0x40000000u);
  EXPECT_EQ(open.share, 0x1u);
  EXPECT_FALSE(open.inherit) << "ours; the companion gets an inheritable copy";
  EXPECT_EQ(open.disposition, 3u);
  EXPECT_EQ(open.flags, 0x08000080u);
  EXPECT_EQ(hs::FileContent(kLogPath),
            "earlier session\r\n-------- New TWAIN64 proxy session begins --------\r\n");
  EXPECT_EQ(hs::CallsOf({"FileSeek", "FileWrite"}), (Names{"FileSeek log 0 2", "FileWrite log 52"}));
  const hs::Launch& launch = hs::Launches().at(0);
  EXPECT_EQ(launch.startupFlags, 0x100u);
  // The application's other standard handles would not be inherited: none are given.
  EXPECT_EQ(launch.stdInput, "");
  EXPECT_EQ(launch.stdOutput, "log");
  EXPECT_EQ(launch.stdError, "");
  EXPECT_EQ(launch.inheritable, (Names{"request.read", "response.write", "application", "log"}));
  EXPECT_EQ(launch.inherited, (Names{"request.read", "response.write", "application", "log"}));
  EXPECT_EQ(hs::CallsOf(kCloses), (Names{"FileClose log", "ProcessClose application",
                                         "PipeClose response.write", "PipeClose request.read"}));
  // Our own copy stays for the session's lines, and goes with the stop.
  EXPECT_EQ(hs::NameOf(ds::Module.session.log), "log");
  EXPECT_EQ(hs::OpenObjects(),
            (Names{"log", "request.write", "response.read", "relay", "job", "companion", "companion.main"}));
  ds::StopProxySession(ds::SessionPartsOf(ds::Module));
  EXPECT_EQ(hs::OpenObjects(), Names{});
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
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  EXPECT_EQ(hs::FileOpenings().size(), c.triesOpen ? 1u : 0u);
  EXPECT_EQ(hs::FileContent(kLogPath), c.fileExists ? std::optional<std::string>("kept") : std::nullopt);
  EXPECT_EQ(hs::CallsOf({"FileSeek", "FileWrite", "FileClose"}), Names{});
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
  hs::AddFile(profile + u"\\" ORVALE_NAME_LOG);
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  EXPECT_EQ(hs::FileContent(profile + u"\\" ORVALE_NAME_LOG)->size(), 52u);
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
  EXPECT_FALSE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  EXPECT_EQ(hs::CallsOf({"PipeCreate", "ThreadCreate", "ProcessCreate"}), Names{});
  EXPECT_EQ(hs::OpenObjects(), Names{});
  EXPECT_TRUE(SessionIsIdle());
}

const std::u16string kModule = u"C:\\Orvale\\" ORVALE_NAME_DATA_SOURCE;
const std::u16string kDirectory = u"C:\\work";

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"ModulePathTruncated", u"C:\\" + std::u16string(2100, u'm') + u"\\" ORVALE_NAME_DATA_SOURCE,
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
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  EXPECT_EQ(hs::Launches().at(0).application, folder + u"\\" ORVALE_NAME_COMPANION);
}

TEST_F(Session, ARelativeModulePathIsMadeFullAgainstTheCurrentDirectory) {
  hs::SetModulePath(u"" ORVALE_NAME_DATA_SOURCE);
  hs::SetCurrentDirectory(u"D:\\scans");
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  EXPECT_EQ(Utf8(hs::Launches().at(0).application), "D:\\scans\\" ORVALE_NAME_COMPANION);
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
  EXPECT_FALSE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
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
        StartFailure{"RelayThread", "ThreadCreate", 1, false,
                     {"PipeClose response.write", "PipeClose response.read",
                      "PipeClose request.write", "PipeClose request.read"}},
        StartFailure{"Job", "JobCreateKillOnClose", 1, false,
                     {"ThreadClose relay", "PipeClose response.write", "PipeClose response.read",
                      "PipeClose request.write", "PipeClose request.read"}},
        // A failed duplication closes its source: that end is not closed again.
        StartFailure{"RequestEndNotInheritable", "HandleDuplicate", 1, false,
                     {"ProcessClose application", "PipeClose response.write", "PipeClose response.read",
                      "PipeClose request.write", "ThreadClose relay", "JobClose job"}},
        StartFailure{"ResponseEndNotInheritable", "HandleDuplicate", 2, false,
                     {"ProcessClose application", "PipeClose request.read", "PipeClose response.read",
                      "PipeClose request.write", "ThreadClose relay", "JobClose job"}},
        StartFailure{"NoApplicationHandle", "HandleDuplicate", 3, false,
                     {"PipeClose response.write", "PipeClose request.read", "PipeClose response.read",
                      "PipeClose request.write", "ThreadClose relay", "JobClose job"}},
        StartFailure{"Companion", "ProcessCreate", 1, false,
                     {"ProcessClose application", "PipeClose response.write", "PipeClose request.read",
                      "PipeClose response.read", "PipeClose request.write", "ThreadClose relay",
                      "JobClose job"}},
        // The companion's copy of the log goes with the other hand-overs, ours last.
        StartFailure{"CompanionWithLog", "ProcessCreate", 1, true,
                     {"FileClose log", "ProcessClose application", "PipeClose response.write",
                      "PipeClose request.read", "PipeClose response.read", "PipeClose request.write",
                      "ThreadClose relay", "JobClose job", "FileClose log"}},
        // Created but never resumed, it is ended before it runs.
        StartFailure{"JobAssignment", "JobAssign", 1, false,
                     {"ProcessClose application", "PipeClose response.write", "PipeClose request.read",
                      "ProcessClose companion", "ThreadClose companion.main", "PipeClose response.read",
                      "PipeClose request.write", "ThreadClose relay", "JobClose job"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, AFailedCompanionTerminatesTheRelayBeforeClosingOurEndsAndKeepsTheBanner) {
  hs::AddFile(kLogPath);
  hs::Fail("ProcessCreate");
  EXPECT_FALSE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  const Names tail = hs::CallsOf({"ThreadTerminate", "PipeClose response.read", "PipeClose request.write"});
  EXPECT_EQ(tail, (Names{"ThreadTerminate relay 0", "PipeClose response.read", "PipeClose request.write"}));
  EXPECT_EQ(hs::FileContent(kLogPath)->size(), 52u + 92u);
  EXPECT_EQ(native::Boxes().size(), 0u);
}

// Whichever step refuses the start, the log says which, with the system's
// error, after the banner.
TEST_F(Session, ARefusedStartSaysWhichStepFailedAndWhy) {
  const std::string banner = "-------- New TWAIN64 proxy session begins --------\r\n";
  const struct {
    const char* operation;
    int occurrence;
    const char* step;
  } cases[] = {
      {"PipeCreate", 1, "the request pipe"},
      {"PipeCreate", 2, "the response pipe"},
      {"ThreadCreate", 1, "the relay thread"},
      {"JobCreateKillOnClose", 1, "the job"},
      {"HandleDuplicate", 2, "handing over the handles"},
      {"ProcessCreate", 1, "the process start"},
      {"JobAssign", 1, "the job assignment"},
      {"ModuleFileName", 1, "finding the companion's path"},
  };
  for (const auto& c : cases) {
    SetUp();
    hs::AddFile(kLogPath);
    hs::Fail(c.operation, c.occurrence);
    hs::SetLastError(1455);
    EXPECT_FALSE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr)) << c.step;
    const uint32_t error = std::string(c.step) == "finding the companion's path" ? 0 : 1455;
    EXPECT_EQ(hs::FileContent(kLogPath), banner + "09:05:07.042 data source: companion not started: " +
                                             c.step + " failed (system error " + std::to_string(error) +
                                             ")\r\n");
    EXPECT_EQ(hs::OpenObjects(), Names{}) << c.step;
    EXPECT_TRUE(SessionIsIdle()) << c.step;
  }
}

// A companion the system ends before it runs is started again, with the
// same launch, while attempts are left; any other failure is not retried.
TEST_F(Session, ACompanionEndedBeforeItRanIsStartedAgain) {
  const std::string again =
      "09:05:07.042 data source: the companion ended before it ran (system error 1359); starting it again\r\n";
  const struct {
    const char* name;
    uint32_t error;
    int failures;
    bool started;
    int attempts;
    std::string logged;  // after the banner
  } cases[] = {
      {"once", 1359, 1, true, 2, again},
      {"twice", 1359, 2, true, 3, again + again},
      {"every time", 1359, 3, false, 3,
       again + again + "09:05:07.042 data source: companion not started: the process start failed (system error 1359)\r\n"},
      {"missing file", 2, 1, false, 1,
       "09:05:07.042 data source: companion not started: the process start failed (system error 2)\r\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    hs::AddFile(kLogPath);
    for (int i = 1; i <= c.failures; ++i) hs::Fail("ProcessCreate", i);
    hs::SetLastError(c.error);
    EXPECT_EQ(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr), c.started) << c.name;
    ASSERT_EQ(hs::Launches().size(), size_t(c.attempts)) << c.name;
    for (const hs::Launch& launch : hs::Launches()) {
      EXPECT_EQ(launch.commandLine, hs::Launches()[0].commandLine) << c.name;
      EXPECT_EQ(launch.inherited, hs::Launches()[0].inherited) << c.name;
    }
    EXPECT_EQ(hs::FileContent(kLogPath), "-------- New TWAIN64 proxy session begins --------\r\n" + c.logged)
        << c.name;
    if (c.started) {
      EXPECT_EQ(hs::CallsOf({"JobAssign"}), Names{"JobAssign job companion"}) << c.name;
      EXPECT_TRUE(ds::StopProxySession(ds::SessionPartsOf(ds::Module)));
    } else {
      EXPECT_TRUE(SessionIsIdle()) << c.name;
    }
    EXPECT_EQ(hs::OpenObjects(), Names{}) << c.name;
  }
}

// ---- Stop ------------------------------------------------------------------------

TEST_F(Session, StopOfAnIdleSessionDoesNothing) {
  EXPECT_TRUE(ds::StopProxySession(ds::SessionPartsOf(ds::Module)));
  EXPECT_EQ(hs::Calls(), Names{});
  hs::Fail("ProcessCreate");
  ASSERT_FALSE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  const size_t before = hs::Calls().size();
  EXPECT_TRUE(ds::StopProxySession(ds::SessionPartsOf(ds::Module)));  // the detach after a failed attach
  EXPECT_EQ(hs::Calls().size(), before);
}

// The stop after the relay has run and parked: our ends, the companion, then
// the relay's hand-off.
TEST_F(Session, StopClosesOurEndsWaitsForTheCompanionAndHandsTheRelayItsExit) {
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  hs::SetLastError(1400);
  ds::RelayThread(nullptr);
  const size_t before = hs::Calls().size();
  EXPECT_TRUE(ds::StopProxySession(ds::SessionPartsOf(ds::Module)));
  const Names stop(hs::Calls().begin() + before, hs::Calls().end());
  const std::string relay = std::to_string(hs::kRelayThreadId);
  EXPECT_EQ(stop, (Names{"PipeClose response.read", "PipeClose request.write", "WaitObject companion 1000",
                         "ProcessClose companion", "ThreadPost " + relay + " 18",
                         "ThreadPost " + relay + " 34081", "ThreadOutsideModule relay",
                         "ThreadQueueExit relay 1400", "ThreadClose relay",
                         "JobClose job"}));
  EXPECT_EQ(hs::OpenObjects(), Names{});
  EXPECT_TRUE(SessionIsIdle());
}

struct StopCase {
  const char* name;
  uint32_t proxyWait;
  bool parks, running, relayRuns;
  Names expected;  // the calls that differ between the cases
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stop : public Session, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stop, EndsTheCompanionAndTheRelayWhateverTheyDo) {
  const StopCase& c = GetParam();
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  if (c.relayRuns) {
    hs::PostToRelay(platform::kWmQuit, 0, 0);
    ds::RelayThread(nullptr);
  }
  hs::SetProxyWait(c.proxyWait);
  hs::SetRelay(c.parks, c.running);
  const size_t before = hs::Calls().size();
  EXPECT_TRUE(ds::StopProxySession(ds::SessionPartsOf(ds::Module)));
  Names stop;
  for (size_t i = before; i < hs::Calls().size(); ++i) {
    const std::string& call = hs::Calls()[i];
    for (const char* kind : {"ProcessTerminate", "ThreadTerminate", "ThreadQueueExit", "ThreadOutsideModule",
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
        StopCase{"CompanionLingers", platform::kWaitTimeout, true, true, true,
                 {"ProcessTerminate companion 0", "ThreadOutsideModule relay", "ThreadQueueExit relay 0",
                  "ThreadClose relay"}},
        // Never resumed, the relay cannot park: it is terminated, and the
        // companion's main thread, which it would have closed, is closed here.
        StopCase{"RelayNeverRan", platform::kWaitTimeout, true, true, false,
                 {"ProcessTerminate companion 0", "ThreadTerminate relay 0", "WaitObject relay 4294967295",
                  "ThreadClose companion.main", "ThreadClose relay"}},
        // At process exit the relay thread is already gone.
        StopCase{"RelayAlreadyGone", 0, false, false, true,
                 {"ThreadOutsideModule relay", "WaitObject relay 1", "ThreadClose relay"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A companion is resumed only by the relay: one whose relay never ran is
// still suspended, and an unload right after the load does not wait for it.
TEST_F(Session, StopWaitsForTheCompanionOnlyWhenTheRelayResumedIt) {
  for (const bool relayRuns : {false, true}) {
    SCOPED_TRACE(relayRuns ? "relay ran" : "relay never ran");
    SetUp();
    ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
    if (relayRuns) {
      hs::PostToRelay(platform::kWmQuit, 0, 0);
      ds::RelayThread(nullptr);
    }
    hs::SetProxyWait(platform::kWaitTimeout);
    EXPECT_TRUE(ds::StopProxySession(ds::SessionPartsOf(ds::Module)));
    EXPECT_EQ(hs::CallsOf({"WaitObject companion"}),
              (Names{relayRuns ? "WaitObject companion 1000" : "WaitObject companion 0"}));
    EXPECT_EQ(hs::OpenObjects(), Names{});
  }
}

// An application closing the source from its callback unloads us on the
// relay thread: the stop neither waits for that thread nor ends it.
TEST_F(Session, StopOnTheRelayThreadNeitherWaitsForNorEndsIt) {
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  ds::RelayThread(nullptr);
  hs::SetCurrentThread(hs::kRelayThreadId);
  EXPECT_TRUE(ds::StopProxySession(ds::SessionPartsOf(ds::Module)));
  EXPECT_EQ(hs::CallsOf({"ThreadOutsideModule", "ThreadTerminate", "WaitObject relay"}), Names{});
  EXPECT_EQ(hs::OpenObjects(), Names{});
  EXPECT_TRUE(SessionIsIdle());
}

// ---- The relay ----------------------------------------------------------------------

TEST_F(Session, RelayCreatesItsQueueBeforeResumingTheCompanion) {
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  ds::RelayThread(nullptr);
  EXPECT_EQ(hs::CallsOf({"MessagePeek", "ThreadResume", "ThreadClose", "MessageWaitOr", "MessageTake",
                         "ThreadPark"}),
            (Names{"ThreadResume relay", "MessagePeek 1024 1024 0", "ThreadResume companion.main",
                   "ThreadClose companion.main", "MessageWaitOr companion 4294967295", "MessageTake 34081 34082",
                   "ThreadPark"}));
}

TEST_F(Session, RelayThatSeesTheStopFirstParksWithoutRunning) {
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  ds::BeginRelayStop(ds::Module.relay);
  hs::SetLastError(5);
  EXPECT_EQ(ds::RelayThread(nullptr), 5u);
  EXPECT_EQ(hs::CallsOf({"MessagePeek", "ThreadResume companion.main", "MessageWaitOr", "ThreadPark"}),
            (Names{"ThreadPark"}));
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
  ds::Module.source.source = Identity(7, "Source");
  ds::Module.source.app = Identity(3, "Application");
  int window;
  if (c.parent) ds::Module.source.parentWindow = &window;
  if (c.uiThread) ds::Module.relay.userInterfaceThreadId = 0x4242;
  hs::SetDsm(c.dsmLoads, c.dsmExports);
  ds::Module.source.open = 1;
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  hs::PostToRelay(c.message, c.wParam, c.lParam);
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  ds::RelayThread(nullptr);

  EXPECT_EQ(hs::CallsOf({"WindowFlash", "LibraryLoad", "LibraryProc", "DSM_Entry", "LibraryFree dsm",
                         "ThreadPost"}),
            c.calls);
  // The module is held from before the delivery, and released after it
  // from a thread of the system's.
  EXPECT_EQ(hs::CallsOf({"ModuleHold", "LibraryLoad", "LibraryFree module", "ModuleReleaseOnNewThread"}),
            (Names{"ModuleHold", "LibraryLoad TWAINDSM.dll", "ModuleReleaseOnNewThread module"}));
  EXPECT_EQ(hs::OpenObjects(), (Names{"request.write", "response.read", "relay", "job", "companion"}))
      << "the module reference is released";
  ASSERT_EQ(hs::DsmCalls().size(), c.deliveredMsg ? 1u : 0u);
  if (c.deliveredMsg) {
    const hs::DsmCall& call = hs::DsmCalls()[0];
    EXPECT_EQ(std::memcmp(&call.origin, &ds::Module.source.source, sizeof(TW_IDENTITY)), 0);
    EXPECT_EQ(std::memcmp(&call.destination, &ds::Module.source.app, sizeof(TW_IDENTITY)), 0);
    EXPECT_EQ(call.dg, DG_CONTROL);
    EXPECT_EQ(call.dat, DAT_NULL);
    EXPECT_EQ(call.msg, c.deliveredMsg);
    EXPECT_EQ(call.pData, reinterpret_cast<TW_MEMREF>(c.lParam));
  }
  ASSERT_EQ(native::Boxes().size(), c.boxes);
  if (c.boxes) {
    EXPECT_EQ(native::Boxes()[0].text, "Unable to load TWAINDSM.dll!");
    EXPECT_EQ(native::Boxes()[0].caption, "SendMessage2App");
    EXPECT_EQ(native::Boxes()[0].flags, 0x10u);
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
  ds::Module.source.open = 1;
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY_QUIET - 1, MSG_CLOSEDSOK, 0);
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY, MSG_XFERREADY, 0);
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY + 1, MSG_CLOSEDSOK, 0);
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY_QUIET, MSG_CLOSEDSREQ, 0);
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  ds::RelayThread(nullptr);
  ASSERT_EQ(hs::DsmCalls().size(), 2u);
  EXPECT_EQ(hs::DsmCalls()[0].msg, MSG_XFERREADY);
  EXPECT_EQ(hs::DsmCalls()[1].msg, MSG_CLOSEDSREQ);
  // Identities never saved go out as zeros.
  const TW_IDENTITY zero{};
  EXPECT_EQ(std::memcmp(&hs::DsmCalls()[0].origin, &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&hs::DsmCalls()[0].destination, &zero, sizeof zero), 0);
}

// ---- The companion's end and the relay's own ---------------------------------------

// The companion ends by itself: the relay sees it at once, marks the
// session ended, says so in the log and, only for an enabled source, asks
// the application to close it; then it waits for messages alone.
TEST_F(Session, RelayNoticesTheCompanionsEndAndAsksAnEnabledSourceToClose) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "open only");
    SetUp();
    hs::AddFile(kLogPath);
    ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
    ds::Module.source.open = 1;
    ds::Module.source.enabled = enabled ? 1u : 0u;
    hs::EndProxy(0xC0000005);
    hs::PostToRelay(platform::kWmQuit, 0, 0);
    ds::RelayThread(nullptr);

    EXPECT_TRUE(ds::SessionEnded(ds::Module.session));
    ASSERT_EQ(hs::DsmCalls().size(), enabled ? 1u : 0u);
    if (enabled) EXPECT_EQ(hs::DsmCalls()[0].msg, MSG_CLOSEDSREQ);
    EXPECT_EQ(hs::CallsOf({"MessageWaitOr"}),
              (Names{"MessageWaitOr companion 4294967295", "MessageWaitOr null 4294967295"}));
    const std::string log = hs::FileContent(kLogPath).value_or("");
    const std::string line =
        "09:05:07.042 data source: the companion ended with exit code 3221225477 (0xC0000005)\r\n";
    ASSERT_GE(log.size(), line.size());
    EXPECT_EQ(log.substr(log.size() - line.size()), line);
    ds::StopProxySession(ds::SessionPartsOf(ds::Module));
    EXPECT_EQ(hs::OpenObjects(), Names{});
  }
}

// The relay stays for the whole session, whatever the source's state: a
// notification before any open or after a close is delivered, the
// reference goes after each delivery from a thread of the system's, and
// the session goes on.
TEST_F(Session, RelayDeliversWhateverTheSourcesStateAndStays) {
  for (const uint32_t open : {0u, 1u}) {
    SCOPED_TRACE(open ? "open" : "not open");
    SetUp();
    ds::Module.source.open = open;
    ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
    hs::PostToRelay(protocol::WM_RELAY_NOTIFY, MSG_CLOSEDSREQ, 0);
    hs::PostToRelay(protocol::WM_RELAY_NOTIFY, MSG_XFERREADY, 0);
    hs::PostToRelay(platform::kWmQuit, 0, 0);
    ds::RelayThread(nullptr);
    ASSERT_EQ(hs::DsmCalls().size(), 2u);
    EXPECT_EQ(hs::CallsOf({"ModuleHold", "ModuleReleaseOnNewThread", "ModuleReleaseAndExitThread", "ThreadPark"}),
              (Names{"ModuleHold", "ModuleReleaseOnNewThread module", "ModuleHold",
                     "ModuleReleaseOnNewThread module", "ThreadPark"}));
    EXPECT_FALSE(ds::SessionEnded(ds::Module.session)) << "a notification never ends the session";
    ds::StopProxySession(ds::SessionPartsOf(ds::Module));
    EXPECT_EQ(hs::OpenObjects(), Names{});
    EXPECT_TRUE(SessionIsIdle());
  }
}

// Without a thread to release its reference on, the relay leaves for good,
// dropping it from system code; the session counts as ended, and the stop
// then neither wakes, waits for nor ends the relay.
TEST_F(Session, ARelayThatCannotReleaseOnAThreadLeavesForGood) {
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  hs::Fail("ModuleReleaseOnNewThread");
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY, MSG_CLOSEDSREQ, 0);
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY, MSG_XFERREADY, 0);
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  ds::RelayThread(nullptr);
  ASSERT_EQ(hs::DsmCalls().size(), 1u);
  EXPECT_EQ(hs::CallsOf({"ModuleHold", "ModuleReleaseAndExitThread", "LibraryFree module", "ThreadPark"}),
            (Names{"ModuleHold", "ModuleReleaseAndExitThread module 0"}));
  EXPECT_TRUE(ds::SessionEnded(ds::Module.session)) << "the next open needs a new session";

  const size_t before = hs::Calls().size();
  ds::StopProxySession(ds::SessionPartsOf(ds::Module));
  const Names stop(hs::Calls().begin() + before, hs::Calls().end());
  const std::string wake = "ThreadPost " + std::to_string(hs::kRelayThreadId) + " 34081";
  for (const std::string call : {"ThreadOutsideModule", "ThreadTerminate", wake.c_str()})
    for (const std::string& made : stop) EXPECT_NE(made.rfind(call, 0), 0u) << made;
  EXPECT_EQ(hs::OpenObjects(), Names{});
  EXPECT_TRUE(SessionIsIdle());
}

// A call whose source raised notifications returns once the relay has
// delivered the last of them, which the companion numbered in wParam's
// bits 16 to 31 (only the low 16 count as the message). On the relay thread
// itself (a call from the application's callback) it never waits.
TEST_F(Session, ACallWaitsForTheDeliveryOfWhatItsSourceRaised) {
  ds::Module.source.open = 1;
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY, MSG_XFERREADY | 1 << 16, 0);
  hs::PostToRelay(protocol::WM_RELAY_NOTIFY, MSG_DEVICEEVENT | 2 << 16, 0);
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  hs::SetCurrentThread(hs::kRelayThreadId);
  ds::AwaitDelivery(ds::Module.relay, ds::Module.session, 2);  // would wait for good off the relay thread
  ds::RelayThread(nullptr);
  ASSERT_EQ(hs::DsmCalls().size(), 2u);
  EXPECT_EQ(hs::DsmCalls()[0].msg, MSG_XFERREADY);
  EXPECT_EQ(hs::DsmCalls()[1].msg, MSG_DEVICEEVENT);
  hs::SetCurrentThread(hs::kCallerThreadId);
  for (const uint16_t delivered : {1, 2}) ds::AwaitDelivery(ds::Module.relay, ds::Module.session, delivered);
  EXPECT_EQ(hs::CallsOf({"MessageWaitSent"}), Names{});
  ds::StopProxySession(ds::SessionPartsOf(ds::Module));
  EXPECT_EQ(hs::OpenObjects(), Names{});
}

// Where the stop finds the relay decides how it waits. A stop during a
// delivery (only a new session's start, outside the loader lock, can meet
// one) waits for it however long it takes; only a relay that may be blocked
// on the loader lock, taking its reference, is given a bound and ended.
TEST_F(Session, TheStopWaitsAsLongAsTheRelayNeedsNoLock) {
  struct Case {
    ds::RelayPhase phase;
    Names calls;
  };
  // In a phase that needs no lock the relay is looked at until it has
  // parked (here at the first look, having run to its park already).
  for (const Case& c : {Case{ds::kRelayDelivering, {"ThreadOutsideModule relay", "ThreadQueueExit relay 0"}},
                        Case{ds::kRelayWaiting, {"ThreadOutsideModule relay", "ThreadQueueExit relay 0"}},
                        Case{ds::kRelayHolding, {"ThreadOutsideModule relay", "ThreadQueueExit relay 0"}}}) {
    SetUp();
    ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
    hs::PostToRelay(platform::kWmQuit, 0, 0);
    ds::RelayThread(nullptr);
    ds::EndRelay(ds::Module.relay, ds::Module.session, c.phase);
    EXPECT_EQ(hs::CallsOf({"ThreadOutsideModule", "ThreadQueueExit", "ThreadTerminate", "WaitObject relay"}),
              c.calls)
        << c.phase;
    ds::StopProxySession(ds::SessionPartsOf(ds::Module));
    EXPECT_EQ(hs::Errors(), Names{}) << c.phase;
  }
  // A parked relay whose exit cannot be queued is ended where it is parked.
  SetUp();
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  hs::PostToRelay(platform::kWmQuit, 0, 0);
  ds::RelayThread(nullptr);
  hs::Fail("ThreadQueueExit");
  ds::EndRelay(ds::Module.relay, ds::Module.session, ds::kRelayWaiting);
  EXPECT_EQ(hs::CallsOf({"ThreadOutsideModule", "ThreadQueueExit", "ThreadTerminate", "WaitObject relay"}),
            (Names{"ThreadOutsideModule relay", "ThreadQueueExit relay 0", "ThreadTerminate relay 0",
                   "WaitObject relay 4294967295"}));
  ds::StopProxySession(ds::SessionPartsOf(ds::Module));
  // Taking its reference it may wait for the loader lock the unload holds:
  // after about kParkWait looks it is ended.
  SetUp();
  ASSERT_TRUE(ds::StartProxySession(ds::SessionPartsOf(ds::Module), nullptr));
  hs::SetRelay(false, true);
  ds::EndRelay(ds::Module.relay, ds::Module.session, ds::kRelayHolding);
  EXPECT_EQ(hs::CallsOf({"WaitObject relay 1"}).size(), 1000u);
  EXPECT_EQ(hs::CallsOf({"ThreadTerminate"}), Names{"ThreadTerminate relay 0"});
  EXPECT_EQ(hs::CallsOf({"WaitObject relay 4294967295"}).size(), 1u);
  ds::StopProxySession(ds::SessionPartsOf(ds::Module));
}

// The thread that enables the source is the one woken after notifications.
TEST(SessionEntry, UserInterfaceCallsRememberTheirThread) {
  peer::ResetModule();
  ds::Module.relay.userInterfaceThreadId = 0;
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  TW_USERINTERFACE ui{};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(ds::Module.relay.userInterfaceThreadId, hs::kCallerThreadId);
}

// Once the session has ended with the source open, nothing is sent: the
// application learns why from DAT_STATUS, can disable and close the source
// (so that the DSM lets it go), and every other call fails at once.
TEST(SessionEntry, AfterTheCompanionsEndAnOpenSourceAnswersHere) {
  peer::ResetModule();
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  ds::Module.source.open = 1;
  ds::Module.source.enabled = 1;
  ds::MarkSessionEnded(ds::Module.session);
  int window;
  ds::Module.source.parentWindow = &window;

  const struct {
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    TW_UINT16 result;
  } calls[] = {
      {DG_CONTROL, DAT_CAPABILITY, MSG_GET, TWRC_FAILURE},
      {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, TWRC_FAILURE},
      {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, TWRC_FAILURE},
      {DG_CONTROL, DAT_STATUS, MSG_GET, TWRC_SUCCESS},
      {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, TWRC_SUCCESS},
      {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWRC_SUCCESS},
  };
  for (const auto& c : calls) {
    uint8_t data[sizeof(TW_IDENTITY)] = {};
    std::memset(data, 0xEE, sizeof data);
    EXPECT_EQ(DS_Entry(nullptr, c.dg, c.dat, c.msg, data), c.result) << c.dat << "/" << c.msg;
    if (c.dat == DAT_STATUS) {
      TW_STATUS status;
      std::memcpy(&status, data, sizeof status);
      EXPECT_EQ(status.ConditionCode, TWCC_OPERATIONERROR);
      EXPECT_EQ(status.Data, 0);
    }
  }
  EXPECT_EQ(native::SentRequests().size(), 0u);
  EXPECT_EQ(ds::Module.source.parentWindow, nullptr);
  EXPECT_FALSE(ds::SourceEnabled(ds::Module.source));
  EXPECT_FALSE(ds::SourceOpen(ds::Module.source));

  // A condition code held from before is still given first.
  ds::Module.source.open = 1;
  ds::Module.source.enabled = 0;
  TW_UINT32 group = 0;
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_SETUPMEMXFER, MSG_SET, &group), TWRC_FAILURE);
  TW_STATUS status{};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_BADPROTOCOL);
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_OPERATIONERROR);
  ds::Module = {};
}

// The state the relay reads follows the forwarded answers that change it.
TEST(SessionEntry, OpenAndEnabledFollowTheCompanionsAnswers) {
  peer::ResetModule();
  TW_IDENTITY identity{};
  TW_USERINTERFACE ui{};
  peer::AnswerAlways(peer::Response(TWRC_FAILURE));
  DS_Entry(&identity, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity);
  EXPECT_FALSE(ds::SourceOpen(ds::Module.source)) << "a refused open";
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  DS_Entry(&identity, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity);
  EXPECT_TRUE(ds::SourceOpen(ds::Module.source));
  DS_Entry(&identity, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &ui);
  EXPECT_TRUE(ds::SourceEnabled(ds::Module.source));
  DS_Entry(&identity, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  EXPECT_FALSE(ds::SourceEnabled(ds::Module.source));
  DS_Entry(&identity, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  DS_Entry(&identity, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &identity);
  EXPECT_FALSE(ds::SourceOpen(ds::Module.source));
  EXPECT_FALSE(ds::SourceEnabled(ds::Module.source));
  ds::Module = {};
}

}  // namespace
