// The real data source loaded and unloaded under Wine with the scripted
// companion and the recording DSM: what the companion is given, the log,
// the start's failure, the unload's timing, the relay, and that nothing is
// left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "rig.hpp"
#include "twain/twain.hpp"
#include "version/file_names.h"
#include "wine/support/load_report.hpp"

namespace {

using rig::Folder;

// The log tests compare whole files, so this and the next string must match what is written byte
// for byte, line ends included.
const std::string kBanner = "-------- New TWAIN64 proxy session begins --------\r\n";
const std::string kCompanionOutput = "companion output\r\n";

std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for a negative char other than EOF.
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

class WineSession : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t text[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, text);
    directory_ = text;
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", text, MAX_PATH);
    // An unset and an empty variable both give length 0 and are stored as an empty string, which
    // TearDown turns back into an unset variable.
    profile_ = length ? std::wstring(text, length) : std::wstring();
  }
  void TearDown() override {
    SetCurrentDirectoryW(directory_.c_str());
    for (const wchar_t* name : {L"ORVALE_SESSION_REPORT", L"ORVALE_DSM_RECORD", L"ORVALE_SESSION_SCRIPT",
                                L"ORVALE_SESSION_PROBE"})
      rig::SetVariable(name, nullptr);
    rig::SetVariable(L"USERPROFILE", profile_.empty() ? nullptr : &profile_);
  }

  // A failed load leaves its report (the system's error, the log's
  // refusal line) in loadFailure and its error as the last error.
  static HMODULE Load(const Folder& folder) {
    const HMODULE module = LoadLibraryW(folder.Module().c_str());
    if (module) {
      load_report::RememberModule(module);
    } else {
      const DWORD error = GetLastError();
      loadFailure = load_report::LoadFailure(error, folder.Log());
      SetLastError(error);
    }
    return module;
  }
  static inline std::string loadFailure;
  static rig::DsEntryProc Entry(HMODULE module) {
    return reinterpret_cast<rig::DsEntryProc>(reinterpret_cast<void*>(GetProcAddress(module, "DS_Entry")));
  }
  // The companion runs once its first report line is there.
  static void WaitForCompanion(const Folder& folder) {
    ASSERT_NE(rig::WaitForLine(folder.ReportFile(), "end of start"), "") << "the companion never ran";
  }

 private:
  std::wstring directory_, profile_;
};

// ---- What the companion is given ---------------------------------------------------

TEST_F(WineSession, ACallCrossesRealPipesAndTheCompanionHoldsExactlyItsFourHandles) {
  Folder folder;
  const HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const std::wstring probeValue = std::to_wstring(reinterpret_cast<uintptr_t>(probe));
  rig::SetVariable(L"ORVALE_SESSION_PROBE", &probeValue);
  folder.Prepare("answer 0; answer 0");
  const std::vector<DWORD> before = rig::ThreadIds();
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  WaitForCompanion(folder);

  TW_IDENTITY identity{};
  EXPECT_EQ(Entry(module)(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
  // Thread notifications and the second export change nothing: the next
  // call still crosses.
  const HANDLE thread = CreateThread(nullptr, 0, [](void*) -> DWORD { return 0; }, nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  using Rundll = void(CALLBACK*)(HWND, HINSTANCE, LPSTR, int);
  reinterpret_cast<Rundll>(reinterpret_cast<void*>(GetProcAddress(module, "Rundll_TestDS")))(
      nullptr, nullptr, nullptr, 0);
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(Entry(module)(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  const std::vector<DWORD> threads = rig::ThreadIds();
  // A thread left behind is named by where it started.
  const std::string named = load_report::NewThreads(before, threads);
  FreeLibrary(module);

  const std::vector<std::string> report = rig::Lines(folder.ReportFile());
  const std::string commandLine = rig::Value(report, "command-line [");
  std::smatch numbers;
  ASSERT_TRUE(std::regex_match(commandLine, numbers, std::regex("(-?\\d+) (-?\\d+) (-?\\d+) (-?\\d+)\\]")))
      << commandLine;
  const DWORD relay = DWORD(std::stoul(numbers[1]));
  EXPECT_NE(relay, GetCurrentThreadId());
  EXPECT_NE(std::find(threads.begin(), threads.end(), relay), threads.end()) << "not a thread of ours";
  EXPECT_NE(named.find("thread " + std::to_string(relay) + ": starts at 0x"), std::string::npos) << named;
  EXPECT_NE(named.find(" in Orvale64.ds+0x"), std::string::npos) << named;
  EXPECT_EQ(rig::Value(report, "application-duplicate "), "ok");
  EXPECT_EQ(WaitForSingleObject(probe, 0), WAIT_OBJECT_0);
  EXPECT_EQ(rig::Value(report, "application-other-rights "), "denied");
  EXPECT_EQ(rig::Value(report, "request dg=1 dat=3 msg=0x0001 length="), "176");
  EXPECT_EQ(rig::Value(report, "request dg=1 dat=5 msg=0x0001 length="), "176");
  EXPECT_NE(rig::WaitForLine(folder.ReportFile(), "end of requests"), "");
  CloseHandle(probe);
}

TEST_F(WineSession, TheCompanionComesFromTheModulesFolderAndRunsInTheApplicationsDirectory) {
  Folder folder;
  folder.Prepare("");
  ASSERT_TRUE(SetCurrentDirectoryW(folder.Work().c_str()));
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  WaitForCompanion(folder);
  FreeLibrary(module);
  const std::vector<std::string> report = rig::Lines(folder.ReportFile());
  EXPECT_EQ(Lower(rig::Value(report, "current-directory ")), Lower(rig::Narrow(folder.Work())));
  EXPECT_EQ(Lower(rig::Value(report, "program ")), Lower(rig::Narrow(folder.Path() + L"" ORVALE_NAME_COMPANION)));
}

// ---- The log ---------------------------------------------------------------------------

TEST_F(WineSession, WithoutALogNothingIsWrittenOrCreated) {
  Folder folder;
  folder.Prepare("");
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  WaitForCompanion(folder);
  FreeLibrary(module);
  EXPECT_EQ(rig::Value(rig::Lines(folder.ReportFile()), "use-std-handles "), "0");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder.Home() + L"\\*.*").c_str(), &found);
  int entries = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do entries += found.cFileName[0] != L'.';
    while (FindNextFileW(search, &found));
    FindClose(search);
  }
  EXPECT_EQ(entries, 0) << "something was created in the profile";
}

TEST_F(WineSession, AnExistingLogGetsOneBannerPerLoadWithTheCompanionsOutputAfterIt) {
  Folder folder;
  folder.Prepare("");
  rig::WriteFile(folder.Log(), "before\r\n");
  for (int load = 0; load < 2; ++load) {
    DeleteFileW(folder.ReportFile().c_str());
    const HMODULE module = Load(folder);
    ASSERT_NE(module, nullptr) << loadFailure;
    WaitForCompanion(folder);
    EXPECT_EQ(rig::Value(rig::Lines(folder.ReportFile()), "use-std-handles "), "1");
    FreeLibrary(module);  // waits for the companion, whose output is then in
  }
  EXPECT_EQ(rig::ReadFile(folder.Log()), "before\r\n" + kBanner + kCompanionOutput + kBanner + kCompanionOutput);
}

TEST_F(WineSession, ALogHeldOpenForWritingByAnotherProcessIsLeftAlone) {
  Folder folder;
  folder.Prepare("");
  rig::WriteFile(folder.Log(), "held\r\n");
  const std::wstring ready = L"orvale-hold-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE readyEvent = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
  std::wstring commandLine = L"hold " + folder.Log() + L" " + ready;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION holder{};
  const std::wstring companion = folder.Path() + L"" ORVALE_NAME_COMPANION;
  ASSERT_TRUE(CreateProcessW(companion.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &holder));
  ASSERT_EQ(WaitForSingleObject(readyEvent, 10000), WAIT_OBJECT_0);

  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  WaitForCompanion(folder);
  FreeLibrary(module);
  EXPECT_EQ(rig::Value(rig::Lines(folder.ReportFile()), "use-std-handles "), "0");
  EXPECT_EQ(rig::ReadFile(folder.Log()), "held\r\n");

  TerminateProcess(holder.hProcess, 0);
  WaitForSingleObject(holder.hProcess, 5000);
  CloseHandle(holder.hProcess);
  CloseHandle(holder.hThread);
  CloseHandle(readyEvent);
}

// With no profile, "\Ferrox.log" would name a file at the root of the
// current drive: it must stay untouched.
TEST_F(WineSession, AnUnsetOrEmptyProfileMeansNoLog) {
  Folder folder;
  ASSERT_TRUE(SetCurrentDirectoryW(folder.Work().c_str()));
  const std::wstring root = L"C:\\" ORVALE_NAME_LOG;
  rig::WriteFile(root, "root\r\n");
  const std::wstring empty;
  for (const std::wstring* profile : {static_cast<const std::wstring*>(nullptr), &empty}) {
    SCOPED_TRACE(profile ? "empty" : "unset");
    folder.Prepare("");
    rig::SetVariable(L"USERPROFILE", profile);
    DeleteFileW(folder.ReportFile().c_str());
    const HMODULE module = Load(folder);
    ASSERT_NE(module, nullptr) << loadFailure;
    WaitForCompanion(folder);
    FreeLibrary(module);
    EXPECT_EQ(rig::Value(rig::Lines(folder.ReportFile()), "use-std-handles "), "0");
  }
  EXPECT_EQ(rig::ReadFile(root), "root\r\n");
  DeleteFileW(root.c_str());
}

// ---- A start that fails ----------------------------------------------------------------------

TEST_F(WineSession, WithoutTheCompanionTheLoadFailsAndLeavesNothing) {
  Folder folder({.withCompanion = false});
  folder.Prepare("");
  rig::WriteFile(folder.Log(), "x\r\n");
  const std::vector<DWORD> before = rig::ThreadIds();
  const int threads = int(before.size()), handles = rig::HandleCount();
  EXPECT_EQ(Load(folder), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
  // What a test prints for a failed load names the refused step.
  EXPECT_NE(loadFailure.find("LoadLibrary failed (system error 1114); the log says:\n  "), std::string::npos)
      << loadFailure;
  EXPECT_NE(loadFailure.find("companion not started: the process start failed (system error 2)"),
            std::string::npos)
      << loadFailure;
  EXPECT_EQ(GetModuleHandleW(folder.Module().c_str()), nullptr);
  EXPECT_EQ(rig::Settle(rig::ThreadCount, threads), threads) << load_report::NewThreads(before);
  EXPECT_EQ(rig::ChildProcessCount(), 0);
  EXPECT_EQ(rig::Settle(rig::HandleCount, handles), handles);
  // The banner goes in before the companion is tried, then why it failed.
  const std::string log = rig::ReadFile(folder.Log());
  EXPECT_EQ(log.substr(0, 3 + kBanner.size()), "x\r\n" + kBanner);
  EXPECT_TRUE(std::regex_match(log.substr(3 + kBanner.size()),
                               std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} data source: companion not started: "
                                          "the process start failed \\(system error 2\\)\r\n")))
      << log;
}

// ---- The unload ----------------------------------------------------------------------------

TEST_F(WineSession, UnloadIsQuickWhenTheCompanionExitsAtTheEndOfItsPipe) {
  Folder folder;
  folder.Prepare("");
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  WaitForCompanion(folder);
  const DWORD start = GetTickCount();
  FreeLibrary(module);
  EXPECT_LT(GetTickCount() - start, 800u);
  EXPECT_EQ(rig::Settle(rig::ChildProcessCount, 0), 0) << load_report::ChildProcesses();
}

TEST_F(WineSession, UnloadEndsALingeringCompanionAfterItsSecond) {
  Folder folder;
  folder.Prepare("linger");
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  WaitForCompanion(folder);
  const DWORD pid = DWORD(std::stoul(rig::Value(rig::Lines(folder.ReportFile()), "started pid=")));
  const HANDLE companion = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(companion, nullptr);
  const DWORD start = GetTickCount();
  FreeLibrary(module);
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 950u);
  EXPECT_LT(elapsed, 4000u);
  EXPECT_EQ(WaitForSingleObject(companion, 2000), WAIT_OBJECT_0);
  CloseHandle(companion);
}

// ---- The relay ---------------------------------------------------------------------------------

class WineRelay : public WineSession {
 protected:
  // The record lines of the DSM stand-in, waiting until there are `count`.
  static std::vector<std::string> Records(const Folder& folder, size_t count) {
    const DWORD start = GetTickCount();
    std::vector<std::string> lines;
    // After ten seconds this gives up and returns the lines there are, so callers must check the
    // size before they index.
    while ((lines = rig::Lines(folder.DsmRecordFile())).size() < count && GetTickCount() - start < 10000)
      Sleep(10);
    return lines;
  }
  // The DSM stand-in writes its record inside DSM_Entry; the relay then
  // still frees the library. An unload in between is the stop's bounded
  // fallback (its own test below), so ordinary tests let the delivery end.
  static void FinishDelivery() { Sleep(200); }
  static std::string Field(const std::string& line, const std::string& name) {
    // The added space lets the first field be found like the others. For "thread=12 origin=0:" and
    // the name "thread", the match is at 0, the value begins at 0 + 6 + 2 = 8, and the result is
    // "12".
    const std::string spaced = " " + line;
    const size_t at = spaced.find(" " + name + "=");
    if (at == std::string::npos) return {};
    const size_t begin = at + name.size() + 2;
    // A value ends at the next space, so an origin of "77:Session source" would come back as
    // "77:Session". Tests that check identities compare the end of the line instead.
    return spaced.substr(begin, spaced.find(' ', begin) - begin);
  }
};

TEST_F(WineRelay, NotificationsReachTheDsmWithTheIdentitiesSavedAtTheOpen) {
  Folder folder({.withDsm = true});
  const HMODULE dsm = LoadLibraryW(folder.Dsm().c_str());
  ASSERT_NE(dsm, nullptr);
  // Both notifications wait for a request made after the open has
  // returned, when the identities are saved.
  folder.Prepare("answer 0; answer 0; post 0x8522 0x10101 0x1234; answer 0; post 0x8522 0x10101 0x5678; "
                 "answer-all 0");
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  TW_IDENTITY application = rig::MakeIdentity(55, "Session test app");
  TW_IDENTITY source = rig::MakeIdentity(77, "Session source");
  EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  ASSERT_EQ(Records(folder, 1).size(), 1u);
  EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  const std::vector<std::string> lines = Records(folder, 2);
  ASSERT_EQ(lines.size(), 2u);
  FinishDelivery();
  EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
  FreeLibrary(module);
  EXPECT_EQ(GetModuleHandleW(folder.Module().c_str()), nullptr);

  const std::string relay = rig::Value(rig::Lines(folder.ReportFile()), "command-line [");
  for (const std::string& line : lines) {
    EXPECT_EQ(Field(line, "dg"), "1") << line;
    EXPECT_EQ(Field(line, "dat"), "0") << line;
    EXPECT_EQ(Field(line, "msg"), "0x0101") << line;
    EXPECT_EQ(relay.rfind(Field(line, "thread") + " ", 0), 0u) << "not the relay thread: " << line;
  }
  EXPECT_EQ(lines[0].substr(lines[0].find(" origin=")),
            " origin=77:Session source destination=55:Session test app dg=1 dat=0 msg=0x0101 data=0x1234");
  EXPECT_EQ(Field(lines[1], "data"), "0x5678");
  // The relay freed every load it made: ours is the last reference.
  FreeLibrary(dsm);
  EXPECT_EQ(GetModuleHandleW(L"TWAINDSM.dll"), nullptr);
}

// The relay delivers for the whole session, whatever the source's state:
// before any open and after a failed one with zero identities, after a
// close with those saved at the open. None of it ends the session: the
// one companion answers throughout.
TEST_F(WineRelay, NotificationsOutsideAnOpenSourceAreDeliveredAndTheSessionStays) {
  Folder folder({.withDsm = true});
  const HMODULE dsm = LoadLibraryW(folder.Dsm().c_str());
  ASSERT_NE(dsm, nullptr);
  folder.Prepare("post 0x8522 0x101 0x1; answer 1; post 0x8522 0x102 0x2; answer 0; answer 0; "
                 "post 0x8522 0x104 0x3; answer-all 0");
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  TW_IDENTITY application = rig::MakeIdentity(55, "Session test app");
  TW_IDENTITY source = rig::MakeIdentity(77, "Session source");
  ASSERT_EQ(Records(folder, 1).size(), 1u) << "the notification before any open";
  EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_FAILURE);
  ASSERT_EQ(Records(folder, 2).size(), 2u) << "the notification after a failed open";
  EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
  EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
  const std::vector<std::string> lines = Records(folder, 3);
  ASSERT_EQ(lines.size(), 3u) << "the notification after the close";
  TW_IDENTITY identity{};
  EXPECT_EQ(Entry(module)(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
  FinishDelivery();
  const std::vector<std::string> report = rig::Lines(folder.ReportFile());
  FreeLibrary(module);
  EXPECT_EQ(GetModuleHandleW(folder.Module().c_str()), nullptr);
  FreeLibrary(dsm);

  EXPECT_EQ(lines[0].substr(lines[0].find(" origin=")),
            " origin=0: destination=0: dg=1 dat=0 msg=0x0101 data=0x1");
  EXPECT_EQ(lines[1].substr(lines[1].find(" origin=")),
            " origin=0: destination=0: dg=1 dat=0 msg=0x0102 data=0x2");
  EXPECT_EQ(lines[2].substr(lines[2].find(" origin=")),
            " origin=77:Session source destination=55:Session test app dg=1 dat=0 msg=0x0104 data=0x3");
  size_t starts = 0, requests = 0;
  for (const std::string& line : report) {
    starts += line.rfind("started pid=", 0) == 0;
    requests += line.rfind("request ", 0) == 0;
  }
  EXPECT_EQ(starts, 1u) << "one companion for the whole session";
  EXPECT_EQ(requests, 4u) << "every call reached it";
}

// An application that frees the library right after a delivery, with the source
// still open and without a further call, unloads it: the relay's reference
// went after the delivery. So for a companion that works and for one that
// no longer answers (ended by the stop after its second).
TEST_F(WineRelay, AnUnloadRightAfterADeliveryToAnOpenSourceLeavesNothing) {
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "companion no longer answers" : "companion works");
    Folder folder({.withDsm = true});
    const HMODULE dsm = LoadLibraryW(folder.Dsm().c_str());
    ASSERT_NE(dsm, nullptr);
    folder.Prepare(frozen ? "answer 0; post 0x8522 0x101 0; linger" : "answer 0; post 0x8522 0x101 0; answer-all 0");
    const std::vector<DWORD> before = rig::ThreadIds();
    const int threads = int(before.size());
    const int handles = rig::HandleCount();
    const HMODULE module = Load(folder);
    ASSERT_NE(module, nullptr) << loadFailure;
    TW_IDENTITY application = rig::MakeIdentity(5, "Freeing app");
    TW_IDENTITY source = rig::MakeIdentity(9, "Session source");
    ASSERT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    ASSERT_EQ(Records(folder, 1).size(), 1u);
    FreeLibrary(module);
    const DWORD start = GetTickCount();
    while (GetModuleHandleW(folder.Module().c_str()) && GetTickCount() - start < 10000) Sleep(5);
    EXPECT_EQ(GetModuleHandleW(folder.Module().c_str()), nullptr) << "the module stays loaded";
    EXPECT_EQ(rig::Settle(rig::ThreadCount, threads, 20000), threads) << load_report::NewThreads(before);
    EXPECT_EQ(rig::Settle(rig::ChildProcessCount, 0), 0) << load_report::ChildProcesses();
    FreeLibrary(dsm);
    EXPECT_EQ(GetModuleHandleW(L"TWAINDSM.dll"), nullptr);
    EXPECT_EQ(rig::Settle(rig::HandleCount, handles, 20000), handles);
  }
}

// An application that closes the source from its callback and lets the DSM
// unload it there, again and again: the relay holds the module through the
// callback and releases it afterwards from a thread of the system's, which
// brings the unload. Nothing runs in the unmapped module.
rig::DsEntryProc closingEntry;
HMODULE closingModule;
TW_IDENTITY closingApplication, closingSource;

TEST_F(WineRelay, ClosingAndFreeingFromTheCallbackIsSafeTimeAfterTime) {
  Folder folder({.withDsm = true});
  const HMODULE dsm = LoadLibraryW(folder.Dsm().c_str());
  ASSERT_NE(dsm, nullptr);
  using SetCallback = void (*)(void (*)(TW_UINT16));
  const auto setCallback =
      reinterpret_cast<SetCallback>(reinterpret_cast<void*>(GetProcAddress(dsm, "RecordingDsm_SetCallback")));
  setCallback([](TW_UINT16 msg) {
    if (msg != MSG_CLOSEDSREQ) return;
    closingEntry(&closingApplication, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr);
    closingEntry(&closingApplication, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &closingSource);
    FreeLibrary(closingModule);  // as the DSM does after a close
  });
  folder.Prepare("answer 0; answer 0; post 0x8522 0x102 0; answer-all 0");
  const std::vector<DWORD> before = rig::ThreadIds();
  const int threads = int(before.size());
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    closingModule = Load(folder);
    ASSERT_NE(closingModule, nullptr) << loadFailure;
    closingEntry = Entry(closingModule);
    closingApplication = rig::MakeIdentity(5, "Closing app");
    closingSource = rig::MakeIdentity(9, "Session source");
    ASSERT_EQ(closingEntry(&closingApplication, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &closingSource),
              TWRC_SUCCESS);
    TW_USERINTERFACE ui{};
    ASSERT_EQ(closingEntry(&closingApplication, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui),
              TWRC_SUCCESS);
    const DWORD start = GetTickCount();
    while (GetModuleHandleW(folder.Module().c_str()) && GetTickCount() - start < 10000) Sleep(2);
    ASSERT_EQ(GetModuleHandleW(folder.Module().c_str()), nullptr) << "not unloaded after the callback's close";
  }
  setCallback(nullptr);
  EXPECT_EQ(rig::Settle(rig::ThreadCount, threads, 20000), threads) << load_report::NewThreads(before);
  EXPECT_EQ(rig::Settle(rig::ChildProcessCount, 0), 0) << load_report::ChildProcesses();
  FreeLibrary(dsm);
}

TEST_F(WineRelay, WithoutAReachableDsmNotificationsAreDroppedAndTheRelayLivesOn) {
  Folder folder({.withDsm = true});  // in the module's folder, which is not searched
  ASSERT_TRUE(SetCurrentDirectoryW(folder.Work().c_str()));
  const HMODULE reachable = LoadLibraryA("TWAINDSM.dll");
  if (reachable) FreeLibrary(reachable);
  ASSERT_EQ(reachable, nullptr) << "a TWAINDSM.dll is reachable from the test application";
  folder.Prepare("post 0x8521 0x101 0; post 0x8522 0x102 0; answer 0; post 0x8522 0x103 0; answer-all 0");
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  ASSERT_NE(rig::WaitForLine(folder.ReportFile(), "posted 0x8522"), "");
  Sleep(500);  // the relay takes both long before this
  EXPECT_FALSE(rig::Exists(folder.DsmRecordFile()));

  const HMODULE dsm = LoadLibraryW(folder.Dsm().c_str());
  ASSERT_NE(dsm, nullptr);
  TW_IDENTITY identity{};
  EXPECT_EQ(Entry(module)(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
  const std::vector<std::string> lines = Records(folder, 1);
  FinishDelivery();
  FreeLibrary(module);
  FreeLibrary(dsm);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Field(lines[0], "msg"), "0x0103");
}

// An application whose callback only sets a flag, and which waits in
// GetMessage for it, is woken by the WM_NULL the relay posts after the
// DSM's call.
std::atomic<bool> callbackRan;
// Both values are written on the thread that runs the callback and read on the test's thread, so
// they are atomic.
std::atomic<DWORD> callbackThread;

TEST_F(WineRelay, TheApplicationThreadIsWokenAfterItsCallback) {
  Folder folder({.withDsm = true});
  const HMODULE dsm = LoadLibraryW(folder.Dsm().c_str());
  ASSERT_NE(dsm, nullptr);
  using SetCallback = void (*)(void (*)(TW_UINT16));
  reinterpret_cast<SetCallback>(reinterpret_cast<void*>(GetProcAddress(dsm, "RecordingDsm_SetCallback")))(
      [](TW_UINT16) {
        callbackThread = GetCurrentThreadId();
        callbackRan = true;
      });
  folder.Prepare("answer 0; answer 0; post 0x8522 0x101 0; answer-all 0");
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  TW_IDENTITY application = rig::MakeIdentity(5, "Waiting app");
  TW_IDENTITY source = rig::MakeIdentity(9, "Session source");
  ASSERT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
  TW_USERINTERFACE ui{};
  ASSERT_EQ(Entry(module)(&application, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);

  const UINT_PTR timer = SetTimer(nullptr, 0, 5000, nullptr);
  MSG message{};
  bool woken = false;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (callbackRan) {
      woken = message.message == WM_NULL && message.hwnd == nullptr;
      break;
    }
    if (message.message == WM_TIMER) break;
  }
  KillTimer(nullptr, timer);
  ASSERT_EQ(Entry(module)(&application, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
  FreeLibrary(module);
  FreeLibrary(dsm);
  EXPECT_TRUE(callbackRan.load());
  EXPECT_TRUE(woken) << "woken by message " << message.message;
  EXPECT_NE(callbackThread.load(), GetCurrentThreadId());
}

// A notification the source raised while it served a call reaches the
// application's callback before that call returns, as from a source in
// process, on the relay thread; the application's thread meanwhile lets
// through what the callback sends to its windows. One raised outside any
// call goes at once, as before.
std::atomic<bool> raisedCallReturned;
std::atomic<int> raisedCallbacks, raisedBeforeReturn;
std::atomic<DWORD> raisedCallbackThread;
HWND raisedWindow;
std::atomic<bool> raisedSendAnswered;

TEST_F(WineRelay, ANotificationRaisedInsideACallIsDeliveredBeforeTheCallReturns) {
  Folder folder({.withDsm = true});
  const HMODULE dsm = LoadLibraryW(folder.Dsm().c_str());
  ASSERT_NE(dsm, nullptr);
  // A window of the application's thread, which the callback sends to.
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM w, LPARAM l) -> LRESULT {
    if (message == WM_APP) return 42;
    return DefWindowProcW(window, message, w, l);
  };
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"OrvaleRaisedTest";
  RegisterClassW(&windowClass);
  raisedWindow = CreateWindowW(L"OrvaleRaisedTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               windowClass.hInstance, nullptr);
  ASSERT_NE(raisedWindow, nullptr);
  using SetCallback = void (*)(void (*)(TW_UINT16));
  const auto setCallback =
      reinterpret_cast<SetCallback>(reinterpret_cast<void*>(GetProcAddress(dsm, "RecordingDsm_SetCallback")));
  setCallback([](TW_UINT16 msg) {
    ++raisedCallbacks;
    if (msg != MSG_XFERREADY) return;
    raisedCallbackThread = GetCurrentThreadId();
    raisedSendAnswered = SendMessageW(raisedWindow, WM_APP, 0, 0) == 42;
    if (!raisedCallReturned) ++raisedBeforeReturn;
  });
  folder.Prepare("answer 0; raise 0 0x101; post 0x8522 0x104 0; answer-all 0");
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  TW_IDENTITY application = rig::MakeIdentity(5, "Raising app");
  TW_IDENTITY source = rig::MakeIdentity(9, "Session source");
  ASSERT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
  TW_USERINTERFACE ui{};
  EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  raisedCallReturned = true;
  EXPECT_EQ(raisedBeforeReturn.load(), 1) << "the callback came after the call returned";
  EXPECT_TRUE(raisedSendAnswered.load()) << "the application's window did not answer the callback";
  EXPECT_NE(raisedCallbackThread.load(), GetCurrentThreadId());
  const std::vector<std::string> lines = Records(folder, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Field(lines[0], "msg"), "0x0101");
  EXPECT_EQ(lines[0].substr(lines[0].find(" origin=")),
            " origin=9:Session source destination=5:Raising app dg=1 dat=0 msg=0x0101 data=0x0");
  EXPECT_EQ(Field(lines[1], "msg"), "0x0104") << "raised outside a call";
  FinishDelivery();
  EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
  FreeLibrary(module);
  setCallback(nullptr);
  DestroyWindow(raisedWindow);
  FreeLibrary(dsm);
  EXPECT_EQ(raisedCallbacks.load(), 2);
}

// An unload that comes while the relay is inside a delivery only drops a
// reference: the relay holds the module until the callback has returned,
// and the unload then happens on the relay thread, which leaves the module
// from system code. Nothing is terminated inside the application's code.
std::atomic<bool> slowCallbackEntered;
// The two flags enclose the callback's sleep, so the first without the second means that a
// delivery is under way.
std::atomic<bool> slowCallbackDone;

TEST_F(WineRelay, AnUnloadDuringADeliveryWaitsForItsEnd) {
  Folder folder({.withDsm = true});
  const HMODULE dsm = LoadLibraryW(folder.Dsm().c_str());
  ASSERT_NE(dsm, nullptr);
  using SetCallback = void (*)(void (*)(TW_UINT16));
  const auto setCallback =
      reinterpret_cast<SetCallback>(reinterpret_cast<void*>(GetProcAddress(dsm, "RecordingDsm_SetCallback")));
  setCallback([](TW_UINT16) {
    slowCallbackEntered = true;
    Sleep(300);
    slowCallbackDone = true;
  });
  folder.Prepare("post 0x8522 0x101 0; answer-all 0");
  const std::vector<DWORD> before = rig::ThreadIds();
  const int threads = int(before.size());
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  const DWORD begin = GetTickCount();
  while (!slowCallbackEntered && GetTickCount() - begin < 10000) Sleep(1);
  ASSERT_TRUE(slowCallbackEntered.load());
  FreeLibrary(module);
  EXPECT_FALSE(slowCallbackDone.load());
  EXPECT_NE(GetModuleHandleW(folder.Module().c_str()), nullptr) << "unmapped under the delivery";
  const DWORD start = GetTickCount();
  while (GetModuleHandleW(folder.Module().c_str()) && GetTickCount() - start < 10000) Sleep(5);
  EXPECT_TRUE(slowCallbackDone.load());
  EXPECT_EQ(GetModuleHandleW(folder.Module().c_str()), nullptr);
  EXPECT_EQ(rig::Settle(rig::ThreadCount, threads), threads) << load_report::NewThreads(before);
  EXPECT_EQ(rig::Settle(rig::ChildProcessCount, 0), 0) << load_report::ChildProcesses();
  setCallback(nullptr);
  for (int i = 0; i < 3 && GetModuleHandleW(L"TWAINDSM.dll"); ++i) FreeLibrary(dsm);
  EXPECT_EQ(GetModuleHandleW(L"TWAINDSM.dll"), nullptr);
}

// ---- Calls in flight as the companion ends -----------------------------------------------

// A call on another thread, waiting for the companion's answer.
struct PendingCall {
  rig::DsEntryProc entry;
  TW_IDENTITY* origin;
  TW_UINT16 dat, msg;
  void* data;
  TW_UINT16 result = 0xFFFF;
  HANDLE thread = nullptr;

  void Start() {
    thread = CreateThread(
        nullptr, 0,
        [](void* self) -> DWORD {
          auto& call = *static_cast<PendingCall*>(self);
          call.result = call.entry(call.origin, DG_CONTROL, call.dat, call.msg, call.data);
          return 0;
        },
        this, 0, nullptr);
  }
  bool Finish(DWORD milliseconds = 10000) {
    const bool done = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return done;
  }
};

HANDLE OpenCompanion(const Folder& folder, DWORD access) {
  const std::string line = rig::WaitForLine(folder.ReportFile(), "started pid=");
  return line.empty() ? nullptr : OpenProcess(access, FALSE, DWORD(std::stoul(line.substr(12))));
}

size_t Starts(const Folder& folder) {
  size_t starts = 0;
  for (const std::string& line : rig::Lines(folder.ReportFile())) starts += line.rfind("started pid=", 0) == 0;
  return starts;
}

// The driver crashes or hangs inside a disable or a close, or the user ends
// the hung companion: the call in flight succeeds, as one made after the
// end does, so that the DSM lets the source go; the next open starts a new
// companion and works.
TEST_F(WineSession, ADisableOrCloseInFlightAsTheCompanionEndsSucceedsAndTheSourceReopens) {
  for (const TW_UINT16 msg : {TW_UINT16(MSG_DISABLEDS), TW_UINT16(MSG_CLOSEDS)}) {
    SCOPED_TRACE(msg == MSG_CLOSEDS ? "close" : "disable");
    Folder folder({.withDsm = true});
    const HMODULE dsm = LoadLibraryW(folder.Dsm().c_str());  // for the relay's close request
    ASSERT_NE(dsm, nullptr);
    folder.Prepare(msg == MSG_CLOSEDS ? "answer 0; swallow; sleep 600000"
                                      : "answer 0; answer 0; swallow; sleep 600000");
    const HMODULE module = Load(folder);
    ASSERT_NE(module, nullptr) << loadFailure;
    TW_IDENTITY application = rig::MakeIdentity(5, "App");
    TW_IDENTITY source = rig::MakeIdentity(9, "Session source");
    TW_USERINTERFACE ui{};
    ASSERT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    if (msg == MSG_DISABLEDS) {
      ASSERT_EQ(Entry(module)(&application, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    }
    const HANDLE companion = OpenCompanion(folder, PROCESS_TERMINATE | SYNCHRONIZE);
    ASSERT_NE(companion, nullptr);
    PendingCall call{Entry(module), &application, TW_UINT16(msg == MSG_CLOSEDS ? DAT_IDENTITY : DAT_USERINTERFACE),
                     msg, msg == MSG_CLOSEDS ? static_cast<void*>(&source) : static_cast<void*>(&ui)};
    call.Start();
    char request[64];
    std::snprintf(request, sizeof request, "request dg=1 dat=%u msg=0x%04x", call.dat, msg);
    ASSERT_NE(rig::WaitForLine(folder.ReportFile(), request), "");
    EXPECT_EQ(WaitForSingleObject(call.thread, 0), WAIT_TIMEOUT) << "the call did not wait";
    TerminateProcess(companion, 0xC0000005);
    ASSERT_TRUE(call.Finish());
    EXPECT_EQ(call.result, TWRC_SUCCESS);
    CloseHandle(companion);
    if (msg == MSG_DISABLEDS) {
      EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
    }
    folder.Prepare("answer-all 0");
    EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    EXPECT_EQ(Starts(folder), 2u);
    FreeLibrary(module);
    EXPECT_EQ(GetModuleHandleW(folder.Module().c_str()), nullptr);
    FreeLibrary(dsm);
  }
}

// The driver dies inside MSG_OPENDS: the DSM asks the source's status at
// once, and hears why without waiting for a new companion.
TEST_F(WineSession, TheStatusAfterADeathInsideTheOpenSaysWhyAtOnce) {
  Folder folder;
  folder.Prepare("swallow; sleep 600000");
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  TW_IDENTITY application = rig::MakeIdentity(5, "App");
  TW_IDENTITY source = rig::MakeIdentity(9, "Session source");
  const HANDLE companion = OpenCompanion(folder, PROCESS_TERMINATE | SYNCHRONIZE);
  ASSERT_NE(companion, nullptr);
  PendingCall open{Entry(module), &application, DAT_IDENTITY, MSG_OPENDS, &source};
  open.Start();
  ASSERT_NE(rig::WaitForLine(folder.ReportFile(), "request dg=1 dat=3 msg=0x0401"), "");
  TerminateProcess(companion, 0xC0000005);
  ASSERT_TRUE(open.Finish());
  CloseHandle(companion);
  EXPECT_EQ(open.result, TWRC_FAILURE);
  TW_STATUS status{0xEEEE, 0xEEEE};
  EXPECT_EQ(Entry(module)(&application, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_OPERATIONERROR);
  EXPECT_EQ(Starts(folder), 1u) << "a new companion was started for the status";
  FreeLibrary(module);
}

// An application frees the module while another of its threads waits for a
// companion that stopped answering: the unload cancels the call, waits
// for it to leave the module's code and ends the companion. Nothing runs
// in the unmapped module, and nothing is left.
TEST_F(WineSession, AnUnloadDuringACallToAHungCompanionEndsTheCallFirst) {
  Folder folder;
  folder.Prepare("answer 0; swallow; sleep 600000");
  const std::vector<DWORD> before = rig::ThreadIds();
  const int threads = int(before.size());
  const HMODULE module = Load(folder);
  ASSERT_NE(module, nullptr) << loadFailure;
  TW_IDENTITY application = rig::MakeIdentity(5, "App");
  TW_IDENTITY source = rig::MakeIdentity(9, "Session source");
  ASSERT_EQ(Entry(module)(&application, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
  TW_PENDINGXFERS pending{};
  PendingCall call{Entry(module), &application, DAT_PENDINGXFERS, MSG_GET, &pending};
  call.Start();
  ASSERT_NE(rig::WaitForLine(folder.ReportFile(), "request dg=1 dat=5 "), "");
  FreeLibrary(module);
  EXPECT_EQ(GetModuleHandleW(folder.Module().c_str()), nullptr);
  ASSERT_TRUE(call.Finish());
  EXPECT_EQ(call.result, TWRC_FAILURE);
  EXPECT_EQ(rig::Settle(rig::ThreadCount, threads, 20000), threads) << load_report::NewThreads(before);
  EXPECT_EQ(rig::Settle(rig::ChildProcessCount, 0), 0) << load_report::ChildProcesses();
}

// ---- Nothing left behind ---------------------------------------------------------------------

TEST_F(WineSession, RepeatedLoadAndUnloadLeavesNoThreadProcessOrHandle) {
  Folder folder;
  folder.Prepare("answer-all 0");
  rig::WriteFile(folder.Log(), "");  // so that a refused start says why
  const auto cycle = [&](bool call) {
    const HMODULE module = Load(folder);
    ASSERT_NE(module, nullptr) << loadFailure;
    if (call) {
      TW_IDENTITY identity{};
      ASSERT_EQ(Entry(module)(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    }
    FreeLibrary(module);
  };
  cycle(true);  // the first load brings in what stays loaded for good
  Sleep(300);
  const std::vector<DWORD> before = rig::ThreadIds();
  const int threads = int(before.size());
  const int handles = rig::HandleCount();
  for (int i = 0; i < 200; ++i) {
    cycle(true);
    if (HasFatalFailure()) return;
  }
  // Unloaded straight after the load, before the relay has run.
  for (int i = 0; i < 3; ++i) cycle(false);
  // A thread left behind stays for good, so a long wait loses nothing; one
  // run saw a thread and a handle outlive a 5 s wait and be gone a moment
  // later.
  constexpr DWORD kSettle = 20000;
  EXPECT_EQ(rig::Settle(rig::ThreadCount, threads, kSettle), threads) << load_report::NewThreads(before);
  EXPECT_EQ(rig::Settle(rig::ChildProcessCount, 0), 0) << load_report::ChildProcesses();
  EXPECT_EQ(rig::Settle(rig::HandleCount, handles, kSettle), handles);
  EXPECT_EQ(GetModuleHandleW(folder.Module().c_str()), nullptr);
}

}  // namespace
