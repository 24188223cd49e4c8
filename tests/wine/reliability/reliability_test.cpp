// The real data source and companion under faults. Each test loads
// Orvale64.ds with Ferrox.exe beside it from a scratch folder, with a
// recording TWAINDSM.dll loaded first so that the relay's deliveries are
// seen. The binary is also its own helper application:
//   --application STEP EVENT FOLDER  loads the source there, goes as far as STEP
//                              (load, open, enable, transfer), signals the
//                              named EVENT and waits to be killed (for
//                              "transfer", inside an endless transfer)
//   --acquire FOLDER           one memory acquisition; exit code 0 when whole
//   --sleep                    sleeps until killed (holding whatever it is
//                              given, such as copies of pipe ends)
// With ORVALE_SOAK=1 the repeated tests run their long counts.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "counts.hpp"
#include "twain/twain.hpp"
#include "version/file_names.h"
#include "wine/support/load_report.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

bool Soak() {
  char value[8];
  const DWORD length = GetEnvironmentVariableA("ORVALE_SOAK", value, sizeof value);
  return length == 1 && value[0] == '1';
}

std::wstring FromBuild(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* c = unixPath; *c; ++c) path.push_back(*c == '/' ? L'\\' : wchar_t(*c));
  return path;
}

std::wstring SelfPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::string ReadAll(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

// ---- The recording DSM ---------------------------------------------------------

HMODULE Dsm;
DSMENTRYPROC DsmEntry;
int (*TakeRecorded)(TW_UINT16*, int);

void LoadDsm() {
  if (Dsm) return;
  Dsm = LoadLibraryW(FromBuild(ORVALE_RECORDING_DSM).c_str());
  DsmEntry = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(Dsm, "DSM_Entry")));
  TakeRecorded = reinterpret_cast<int (*)(TW_UINT16*, int)>(
      reinterpret_cast<void*>(GetProcAddress(Dsm, "TakeRecorded")));
}

// Whether the DSM is told `msg` within `milliseconds` (other messages are
// dropped).
bool Notified(TW_UINT16 msg, DWORD milliseconds = 10000) {
  const DWORD start = GetTickCount();
  do {
    TW_UINT16 got[64];
    const int n = TakeRecorded(got, 64);
    for (int i = 0; i < n; ++i)
      if (got[i] == msg) return true;
    Sleep(2);
  } while (GetTickCount() - start < milliseconds);
  return false;
}

void ForgetNotifications() {
  TW_UINT16 got[64];
  while (TakeRecorded(got, 64) == 64) {
  }
}

TW_HANDLE TW_CALLINGSTYLE Alloc(TW_UINT32 n) { return GlobalAlloc(GHND, n); }
void TW_CALLINGSTYLE Free(TW_HANDLE h) { GlobalFree(h); }
TW_MEMREF TW_CALLINGSTYLE Lock(TW_HANDLE h) { return GlobalLock(h); }
void TW_CALLINGSTYLE Unlock(TW_HANDLE h) { GlobalUnlock(h); }

// ---- A folder holding the bridge, and the application's side of it ----------------

// A new folder each time: the processes of the test before may still be
// ending, their copy of the module mapped, so that its files can be neither
// removed nor written over (the load then fails with ERROR_BAD_EXE_FORMAT).
struct Folder {
  std::wstring path;  // with a trailing backslash
  explicit Folder(const std::wstring& name) {
    static int made = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path = std::wstring(temp) + L"orvale-rel-" + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++made) + L"\\";
    CreateDirectoryW(path.c_str(), nullptr);
    const std::wstring bin = FromBuild(ORVALE_BIN_DIR) + L"\\";
    for (const wchar_t* file : {L"" ORVALE_NAME_DATA_SOURCE, L"" ORVALE_NAME_COMPANION})
      CopyFileW((bin + file).c_str(), (path + file).c_str(), FALSE);
    CloseHandle(CreateFileW(Log().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    SetEnvironmentVariableW(L"USERPROFILE", path.substr(0, path.size() - 1).c_str());
  }
  ~Folder() {
    for (const wchar_t* file : {L"" ORVALE_NAME_DATA_SOURCE, L"" ORVALE_NAME_COMPANION, L"" ORVALE_NAME_LOG})
      DeleteFileW((path + file).c_str());
    RemoveDirectoryW(path.c_str());
  }
  std::wstring Module() const { return path + L"" ORVALE_NAME_DATA_SOURCE; }
  // For a helper's command line: without the trailing backslash, which
  // would escape the closing quote.
  std::wstring Quoted() const { return L"\"" + path.substr(0, path.size() - 1) + L"\""; }
  std::wstring Log() const { return path + L"" ORVALE_NAME_LOG; }
};

struct Source {
  HMODULE module = nullptr;
  DSENTRYPROC entry = nullptr;
  TW_IDENTITY app{};
  TW_IDENTITY id{};
  TW_USERINTERFACE ui{0, 0, nullptr};
  std::string failure;  // why the last load failed

  bool Load(const Folder& folder) {
    LoadDsm();
    module = LoadLibraryW(folder.Module().c_str());
    if (!module) failure = load_report::LoadFailure(GetLastError(), folder.Log());
    entry = module ? reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DS_Entry")))
                   : nullptr;
    app.Id = 1;
    return entry != nullptr;
  }
  void Unload() {
    if (module) FreeLibrary(module);
    module = nullptr;
  }
  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return entry(&app, dg, dat, msg, data);
  }
  bool Open() {
    TW_ENTRYPOINT ep{sizeof ep, DsmEntry, Alloc, Free, Lock, Unlock};
    Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &ep);
    id = {};
    id.Id = 7;
    return Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id) == TWRC_SUCCESS;
  }
  TW_UINT16 SetOneValue(TW_UINT16 cap, TW_UINT16 type, uint32_t item) {
    TW_HANDLE block = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    const TW_ONEVALUE one{type, item};
    std::memcpy(GlobalLock(block), &one, sizeof one);
    GlobalUnlock(block);
    TW_CAPABILITY c{cap, TWON_ONEVALUE, block};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    if (c.hContainer != block) GlobalFree(c.hContainer);
    GlobalFree(block);
    return rc;
  }
  // The capability's current value as a ONEVALUE: its item type, or 0.
  TW_UINT16 CurrentType(TW_UINT16 cap, TW_UINT16* answeredCap = nullptr) {
    TW_CAPABILITY c{cap, 0, nullptr};
    if (Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &c) != TWRC_SUCCESS || !c.hContainer) return 0;
    TW_ONEVALUE one;
    std::memcpy(&one, GlobalLock(c.hContainer), sizeof one);
    GlobalUnlock(c.hContainer);
    GlobalFree(c.hContainer);
    if (answeredCap) *answeredCap = c.Cap;
    return one.ItemType;
  }
  bool Enable(TW_UINT16 mechanism) {
    ForgetNotifications();
    if (SetOneValue(ICAP_XFERMECH, TWTY_UINT16, mechanism) != TWRC_SUCCESS) return false;
    return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS && Notified(MSG_XFERREADY);
  }
  // One strip of one row; its return code.
  TW_UINT16 Strip(Bytes& buffer) {
    TW_IMAGEMEMXFER x{};
    x.Memory = {TWMF_APPOWNS | TWMF_POINTER, uint32_t(buffer.size()), buffer.data()};
    return Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
  }
  Bytes StripBuffer() {
    TW_SETUPMEMXFER setup{};
    Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
    return Bytes(setup.MinBufSize ? setup.MinBufSize : 1);
  }
  // The rest of the current page in strips, then its end; `strips` counts
  // them. TWRC_SUCCESS when the page ended whole, else the failing code.
  TW_UINT16 FinishPage(Bytes& buffer, long& strips) {
    for (;;) {
      const TW_UINT16 rc = Strip(buffer);
      ++strips;
      if (rc == TWRC_XFERDONE) break;
      if (rc != TWRC_SUCCESS) return rc;
    }
    TW_PENDINGXFERS pending{};
    return Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  }
  // Drops what pages are left, disables and closes.
  bool Close() {
    TW_PENDINGXFERS pending{};
    Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    return Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id) == TWRC_SUCCESS;
  }
};

// A process started from this binary with `arguments`.
PROCESS_INFORMATION StartHelper(const std::wstring& arguments, bool inherit = false) {
  std::wstring commandLine = L"\"" + SelfPath() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &startup, &started);
  return started;
}

void EndHelper(PROCESS_INFORMATION& helper) {
  if (!helper.hProcess) return;
  TerminateProcess(helper.hProcess, 0);
  WaitForSingleObject(helper.hProcess, 10000);
  CloseHandle(helper.hProcess);
  CloseHandle(helper.hThread);
  helper = {};
}

constexpr size_t kMemorySlack = 1 << 20;  // heap growth that is no leak

// Polls until the counts match `before` or a few seconds pass. Threads and
// handles settle after an unload, and so does memory: Wine frees the stacks
// of an exited thread (3 MB) only as a later thread exits, so on a busy
// machine one thread's stacks more than before can still be mapped a while
// after the last relay has gone.
counts::Owned Settled(const counts::Owned& before) {
  counts::Owned now = counts::Now();
  for (int i = 0; i < 250 && (now.handles != before.handles || now.threads != before.threads ||
                              now.views != before.views || now.privateBytes > before.privateBytes + kMemorySlack);
       ++i) {
    Sleep(20);
    now = counts::Now();
  }
  return now;
}

// ---- The companion killed at each step ----------------------------------------------

enum class Step { AfterLoad, AfterOpen, AfterEnable, BetweenStrips, DuringNativeTransfer };
const char* Name(Step step) {
  const char* names[] = {"AfterLoad", "AfterOpen", "AfterEnable", "BetweenStrips", "DuringNativeTransfer"};
  return names[int(step)];
}

class CompanionKilled : public ::testing::TestWithParam<Step> {};

TEST_P(CompanionKilled, CallsFailAtOnceTheApplicationLearnsWhyAndTheSourceReopens) {
  const Step step = GetParam();
  Folder folder(L"kill");
  Source source;
  // The first load brings in what stays loaded for good.
  ASSERT_TRUE(source.Load(folder)) << source.failure;
  source.Unload();
  Sleep(100);
  const counts::Owned before = counts::Now();

  ASSERT_TRUE(source.Load(folder)) << source.failure;
  const HANDLE companion = counts::FindChild(GetCurrentProcessId(), L"" ORVALE_NAME_COMPANION);
  ASSERT_NE(companion, nullptr);
  const bool open = step != Step::AfterLoad;
  const bool enabled = step >= Step::AfterEnable;
  if (open) {
    ASSERT_TRUE(source.Open());
  }
  if (enabled) {
    ASSERT_TRUE(source.Enable(step == Step::DuringNativeTransfer ? TWSX_NATIVE : TWSX_MEMORY));
  }
  Bytes buffer;
  if (step == Step::BetweenStrips) {
    buffer = source.StripBuffer();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(source.Strip(buffer), TWRC_SUCCESS);
  }
  ForgetNotifications();

  if (step == Step::DuringNativeTransfer) {
    // Killed while the transfer is on its way; it completes or fails, but
    // it returns.
    std::thread killer([&] {
      Sleep(1);
      TerminateProcess(companion, 77);
    });
    TW_HANDLE dib = nullptr;
    const TW_UINT16 rc = source.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
    killer.join();
    EXPECT_TRUE(rc == TWRC_XFERDONE || rc == TWRC_FAILURE) << rc;
    if (dib) GlobalFree(dib);
  } else {
    TerminateProcess(companion, 77);
  }
  ASSERT_EQ(WaitForSingleObject(companion, 10000), WAIT_OBJECT_0);
  CloseHandle(companion);

  if (enabled) {
    EXPECT_TRUE(Notified(MSG_CLOSEDSREQ)) << "an enabled source asks to be closed";
  } else {
    EXPECT_FALSE(Notified(MSG_CLOSEDSREQ, 300));
  }
  if (open) {
    // Everything fails at once, and DAT_STATUS says why.
    TW_UINT16 cap = 0;
    EXPECT_EQ(source.CurrentType(ICAP_PIXELTYPE, &cap), 0);
    if (step == Step::BetweenStrips) {
      EXPECT_EQ(source.Strip(buffer), TWRC_FAILURE);
    }
    TW_STATUS status{};
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, TWCC_OPERATIONERROR);
    EXPECT_TRUE(source.Close()) << "disabling and closing succeed";
  }
  EXPECT_NE(ReadAll(folder.Log()).find("data source: the companion ended with exit code 77 (0x0000004D)"),
            std::string::npos)
      << ReadAll(folder.Log());

  // The same load opens again with a new companion.
  ASSERT_TRUE(source.Open());
  EXPECT_EQ(source.CurrentType(ICAP_PIXELTYPE), TWTY_UINT16);
  EXPECT_TRUE(source.Close());
  const DWORD start = GetTickCount();
  source.Unload();
  EXPECT_LT(GetTickCount() - start, 5000u) << "the unload is prompt";
  EXPECT_EQ(GetModuleHandleW(folder.Module().c_str()), nullptr);

  DWORD waited = 0;
  for (; counts::ChildProcesses(L"" ORVALE_NAME_COMPANION) != 0 && waited < 10000; waited += 20) Sleep(20);
  EXPECT_EQ(counts::ChildProcesses(L"" ORVALE_NAME_COMPANION), 0) << load_report::ChildProcesses();
  counts::Owned after = counts::Now();
  for (waited = 0; (after.handles != before.handles || after.threads != before.threads) && waited < 5000;
       waited += 20) {
    Sleep(20);
    after = counts::Now();
  }
  // Killed during a native transfer, the companion may have placed its
  // section in this process without the answer that names it: that one
  // handle is beyond anyone's reach.
  const long lost = step == Step::DuringNativeTransfer ? 1 : 0;
  EXPECT_GE(after.handles, before.handles);
  EXPECT_LE(after.handles, before.handles + lost) << counts::Describe(before) << " -> " << counts::Describe(after);
  EXPECT_EQ(after.threads, before.threads) << load_report::NewThreads(before.threadIds, after.threadIds);
  EXPECT_EQ(after.views, before.views);
}

INSTANTIATE_TEST_SUITE_P(Steps, CompanionKilled,
                         ::testing::Values(Step::AfterLoad, Step::AfterOpen, Step::AfterEnable,
                                           Step::BetweenStrips, Step::DuringNativeTransfer),
                         [](const auto& info) { return std::string(Name(info.param)); });

// ---- The application killed at each step -----------------------------------------------

struct ApplicationDeath {
  const char* step;
  bool frozen;  // every thread of the companion stopped, as under a hung driver
};

class ApplicationKilled : public ::testing::TestWithParam<ApplicationDeath> {};

TEST_P(ApplicationKilled, TheCompanionEndsWithItsApplication) {
  const ApplicationDeath& c = GetParam();
  Folder folder(L"application");
  const std::wstring ready = L"orvale-rel-ready-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE readyEvent = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
  std::wstring step(c.step, c.step + strlen(c.step));
  PROCESS_INFORMATION helper = StartHelper(L"--application " + step + L" " + ready + L" " + folder.Quoted());
  ASSERT_NE(helper.hProcess, nullptr);
  ASSERT_EQ(WaitForSingleObject(readyEvent, 30000), WAIT_OBJECT_0);
  const HANDLE companion = counts::FindChild(helper.dwProcessId, L"" ORVALE_NAME_COMPANION);
  ASSERT_NE(companion, nullptr);
  if (c.frozen) counts::FreezeProcess(GetProcessId(companion));
  EndHelper(helper);
  // A hang guard only: the companion ends as its application does.
  EXPECT_EQ(WaitForSingleObject(companion, 10000), WAIT_OBJECT_0);
  TerminateProcess(companion, 0);
  CloseHandle(companion);
  CloseHandle(readyEvent);
}

INSTANTIATE_TEST_SUITE_P(Steps, ApplicationKilled,
                         ::testing::Values(ApplicationDeath{"load", false}, ApplicationDeath{"open", false},
                                           ApplicationDeath{"enable", false}, ApplicationDeath{"transfer", false},
                                           ApplicationDeath{"open", true}, ApplicationDeath{"transfer", true}),
                         [](const auto& info) {
                           return std::string(info.param.step) + (info.param.frozen ? "Frozen" : "");
                         });

// ---- Threads and applications at once -----------------------------------------------------

TEST(Reliability, TwoThreadsEachGetTheirOwnAnswers) {
  Folder folder(L"threads");
  Source source;
  ASSERT_TRUE(source.Load(folder)) << source.failure;
  ASSERT_TRUE(source.Open());
  const int calls = Soak() ? 20000 : 500;
  std::atomic<int> wrong{0};
  const auto ask = [&](TW_UINT16 cap, TW_UINT16 type) {
    for (int i = 0; i < calls; ++i) {
      TW_UINT16 answered = 0;
      if (source.CurrentType(cap, &answered) != type || answered != cap) ++wrong;
    }
  };
  std::thread first(ask, TW_UINT16(ICAP_PIXELTYPE), TW_UINT16(TWTY_UINT16));
  std::thread second(ask, TW_UINT16(ICAP_XRESOLUTION), TW_UINT16(TWTY_FIX32));
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << 2 * calls;
  EXPECT_TRUE(source.Close());
  source.Unload();
}

TEST(Reliability, TwoApplicationsAcquireAtOnce) {
  Folder folder(L"applications");
  PROCESS_INFORMATION applications[2] = {StartHelper(L"--acquire " + folder.Quoted()),
                                  StartHelper(L"--acquire " + folder.Quoted())};
  for (PROCESS_INFORMATION& application : applications) {
    ASSERT_NE(application.hProcess, nullptr);
    ASSERT_EQ(WaitForSingleObject(application.hProcess, 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(application.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(application.hProcess);
    CloseHandle(application.hThread);
  }
}

// ---- What the companion inherits -------------------------------------------------------------

// A pipe the application made inheritable for a child of its own ends when the
// application closes its write end: the companion holds no copy.
TEST(Reliability, TheCompanionInheritsNoneOfTheApplicationsOtherHandles) {
  Folder folder(L"inherit");
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
  Source source;
  ASSERT_TRUE(source.Load(folder)) << source.failure;
  ASSERT_TRUE(source.Open());  // the companion runs
  CloseHandle(write);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr)) << "a write end lives on";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
  CloseHandle(read);
  EXPECT_TRUE(source.Close());
  source.Unload();
}

// Another thread's CreateProcess during the load may capture the
// companion's pipe ends while they are inheritable. Whatever it captured,
// the companion's end is noticed at once.
TEST(Reliability, ACompanionsEndIsNoticedWhileAnotherProcessHoldsItsPipes) {
  Folder folder(L"race");
  std::atomic<bool> racing{true};
  std::vector<PROCESS_INFORMATION> sleepers;
  std::thread racer([&] {
    while (racing && sleepers.size() < 40) sleepers.push_back(StartHelper(L"--sleep", true));
  });
  Source source;
  ASSERT_TRUE(source.Load(folder)) << source.failure;
  ASSERT_TRUE(source.Open());
  ASSERT_TRUE(source.Enable(TWSX_MEMORY));
  racing = false;
  racer.join();
  ForgetNotifications();
  const HANDLE companion = counts::FindChild(GetCurrentProcessId(), L"" ORVALE_NAME_COMPANION);
  ASSERT_NE(companion, nullptr);
  TerminateProcess(companion, 77);
  CloseHandle(companion);
  EXPECT_TRUE(Notified(MSG_CLOSEDSREQ));
  EXPECT_EQ(source.CurrentType(ICAP_PIXELTYPE), 0);
  EXPECT_TRUE(source.Close());
  source.Unload();
  for (PROCESS_INFORMATION& sleeper : sleepers) EndHelper(sleeper);
}

// The same, with the companion killed inside a call: another process holds
// copies of every pipe end of the companion's, so its pipes never break,
// and the call still fails as soon as the companion is gone.
TEST(Reliability, ACallInProgressFailsWhenTheCompanionDiesWhileAnotherProcessHoldsItsPipes) {
  Folder folder(L"stuck");
  Source source;
  ASSERT_TRUE(source.Load(folder));  // what stays loaded for good
  source.Unload();
  Sleep(100);
  const counts::Owned before = counts::Now();

  // The first strip of the first image never returns.
  SetEnvironmentVariableW(L"ORVALE_VSCANNER_FAULT", L"hang:1");
  ASSERT_TRUE(source.Load(folder));
  SetEnvironmentVariableW(L"ORVALE_VSCANNER_FAULT", nullptr);
  ASSERT_TRUE(source.Open());
  ASSERT_TRUE(source.Enable(TWSX_MEMORY));
  Bytes buffer = source.StripBuffer();
  const HANDLE companion = counts::FindChild(GetCurrentProcessId(), L"" ORVALE_NAME_COMPANION, PROCESS_DUP_HANDLE);
  ASSERT_NE(companion, nullptr);
  PROCESS_INFORMATION holder = StartHelper(L"--sleep");
  ASSERT_NE(holder.hProcess, nullptr);
  EXPECT_GE(counts::CopyPipes(companion, holder.hProcess), 2) << "the request's read end, the response's write end";
  ForgetNotifications();

  std::atomic<bool> returned{false};
  TW_UINT16 rc = TWRC_SUCCESS;
  std::thread caller([&] {
    rc = source.Strip(buffer);
    returned = true;
  });
  // Time for the request to reach the hung transfer; were the companion
  // killed before, the call would be in progress all the same.
  Sleep(500);
  EXPECT_FALSE(returned) << "the call is held by the hung transfer";
  TerminateProcess(companion, 77);
  // A hang guard only. Past it, ending the holder breaks the pipes, so the
  // call returns and the test can end.
  for (DWORD waited = 0; !returned && waited < 20000; waited += 10) Sleep(10);
  EXPECT_TRUE(returned) << "the call still waits once the companion has gone";
  if (!returned) EndHelper(holder);
  caller.join();
  EXPECT_EQ(rc, TWRC_FAILURE);
  ASSERT_EQ(WaitForSingleObject(companion, 10000), WAIT_OBJECT_0);
  CloseHandle(companion);

  EXPECT_TRUE(Notified(MSG_CLOSEDSREQ));
  TW_STATUS status{};
  EXPECT_EQ(source.Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_OPERATIONERROR);
  EXPECT_EQ(source.Strip(buffer), TWRC_FAILURE) << "later calls fail at once";
  EXPECT_TRUE(source.Close());
  EXPECT_NE(ReadAll(folder.Log()).find("data source: the companion ended with exit code 77 (0x0000004D)"),
            std::string::npos)
      << ReadAll(folder.Log());

  // A new session, while the holder still has the old pipes.
  ASSERT_TRUE(source.Open());
  EXPECT_EQ(source.CurrentType(ICAP_PIXELTYPE), TWTY_UINT16);
  EXPECT_TRUE(source.Close());
  source.Unload();
  EndHelper(holder);

  DWORD waited = 0;
  for (; counts::ChildProcesses(L"" ORVALE_NAME_COMPANION) != 0 && waited < 10000; waited += 20) Sleep(20);
  EXPECT_EQ(counts::ChildProcesses(L"" ORVALE_NAME_COMPANION), 0) << load_report::ChildProcesses();
  const counts::Owned after = Settled(before);
  EXPECT_EQ(after.handles, before.handles) << counts::Describe(before) << " -> " << counts::Describe(after);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.views, before.views);
}

// ---- Repeated loads and transfers ----------------------------------------------------------

TEST(Reliability, RepeatedLoadsLeaveHandlesViewsThreadsAndMemoryFlat) {
  Folder folder(L"loads");
  const int loads = Soak() ? 1000 : 40;
  const auto cycle = [&] {
    Source source;
    ASSERT_TRUE(source.Load(folder)) << source.failure;
    TW_IDENTITY identity{};
    ASSERT_EQ(source.Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    source.Unload();
  };
  for (int i = 0; i < 3; ++i) cycle();
  Sleep(200);
  const counts::Owned before = counts::Now();
  for (int i = 0; i < loads && !::testing::Test::HasFatalFailure(); ++i) cycle();
  const counts::Owned after = Settled(before);
  EXPECT_EQ(after.handles, before.handles) << counts::Describe(before) << " -> " << counts::Describe(after);
  EXPECT_EQ(after.views, before.views);
  EXPECT_EQ(after.threads, before.threads) << load_report::NewThreads(before.threadIds, after.threadIds);
  EXPECT_LE(after.privateBytes, before.privateBytes + kMemorySlack) << counts::PrivateGrowth(before, after);
  EXPECT_EQ(counts::ChildProcesses(L"" ORVALE_NAME_COMPANION), 0) << load_report::ChildProcesses();
}

TEST(Reliability, RepeatedTransfersLeaveHandlesViewsThreadsAndMemoryFlat) {
  Folder folder(L"transfers");
  const long transfers = Soak() ? 100000 : 1500;
  SetEnvironmentVariableW(L"ORVALE_VSCANNER_PAGES", L"32767");
  Source source;
  ASSERT_TRUE(source.Load(folder)) << source.failure;
  SetEnvironmentVariableW(L"ORVALE_VSCANNER_PAGES", nullptr);
  ASSERT_TRUE(source.Open());
  ASSERT_TRUE(source.Enable(TWSX_MEMORY));
  Bytes buffer = source.StripBuffer();
  long strips = 0;
  ASSERT_EQ(source.FinishPage(buffer, strips), TWRC_SUCCESS) << buffer.size();  // settles what stays
  const counts::Owned before = counts::Now();
  strips = 0;
  while (strips < transfers) ASSERT_EQ(source.FinishPage(buffer, strips), TWRC_SUCCESS) << "after " << strips;
  const counts::Owned after = counts::Now();
  EXPECT_EQ(after.handles, before.handles) << counts::Describe(before) << " -> " << counts::Describe(after);
  EXPECT_EQ(after.views, before.views);
  EXPECT_EQ(after.threads, before.threads) << load_report::NewThreads(before.threadIds, after.threadIds);
  EXPECT_LE(after.privateBytes, before.privateBytes + kMemorySlack) << counts::PrivateGrowth(before, after);
  EXPECT_TRUE(source.Close());
  source.Unload();
}

// ---- The helper application -----------------------------------------------------------------

int ApplicationUntilKilled(const std::wstring& step, const std::wstring& readyName, const std::wstring& folder) {
  const std::wstring path = folder + L"\\";
  SetEnvironmentVariableW(L"USERPROFILE", path.substr(0, path.size() - 1).c_str());
  SetEnvironmentVariableW(L"ORVALE_VSCANNER_PAGES", L"32767");
  Source source;
  LoadDsm();
  source.module = LoadLibraryW((path + L"" ORVALE_NAME_DATA_SOURCE).c_str());
  if (!source.module) {
    std::fprintf(stderr, "%s\n", load_report::LoadFailure(GetLastError(), path + L"" ORVALE_NAME_LOG).c_str());
    return 3;
  }
  source.entry = reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(source.module, "DS_Entry")));
  if (step != L"load" && !source.Open()) return 4;
  if ((step == L"enable" || step == L"transfer") && !source.Enable(TWSX_MEMORY)) return 5;
  const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyName.c_str());
  SetEvent(ready);
  if (step == L"transfer") {
    Bytes buffer = source.StripBuffer();
    for (long strips = 0;;) source.FinishPage(buffer, strips);
  }
  Sleep(INFINITE);
  return 0;
}

int AcquireOnce(const std::wstring& folder) {
  const std::wstring path = folder + L"\\";
  Source source;
  LoadDsm();
  source.module = LoadLibraryW((path + L"" ORVALE_NAME_DATA_SOURCE).c_str());
  if (!source.module) {
    std::fprintf(stderr, "%s\n", load_report::LoadFailure(GetLastError(), path + L"" ORVALE_NAME_LOG).c_str());
    return 3;
  }
  source.entry = reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(source.module, "DS_Entry")));
  if (!source.Open() || !source.Enable(TWSX_MEMORY)) return 4;
  Bytes buffer = source.StripBuffer();
  long strips = 0;
  const bool whole = source.FinishPage(buffer, strips) == TWRC_SUCCESS && source.Close();
  FreeLibrary(source.module);
  return whole && strips > 1 ? 0 : 5;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"--sleep") Sleep(INFINITE);
  if (argc == 5 && std::wstring(argv[1]) == L"--application") return ApplicationUntilKilled(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::wstring(argv[1]) == L"--acquire") return AcquireOnce(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
