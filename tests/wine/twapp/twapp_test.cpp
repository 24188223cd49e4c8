// The application core as twscan, the benchmarks and the driver host use
// it: the DSM stand-in loaded by name or path, the test sources and the
// standalone virtual scanner installed under %WINDIR%\twain_64 by the
// fixture. A test source notifies on request through TestSource_Notify.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "twain/fix32.hpp"
#include "twapp/capability.hpp"
#include "twapp/dsm_win32.hpp"
#include "twapp/identity.hpp"
#include "twapp/source_win32.hpp"
#include "twapp/transfer.hpp"
#include "twapp/values.hpp"
#include "twapp/wait_win32.hpp"
#include "twapp/window_win32.hpp"

namespace twapp {
namespace {

// Drives the core through whole TWAIN sessions and checks each result: load and open a DSM, open a
// source, listen, enable it, wait for its notice, transfer, end the transfer, disable, close. One
// fixture has the window and DSM open before a test body starts; the other leaves that to a
// helper, so one test can go through several kinds of DSM. Notices are raised through functions
// exported by the very modules the DSM and the core have loaded, so both sides share those
// modules' static state. They arrive in a recording sink or a waiter, either directly by callback
// or once the test pumps its message queue.
constexpr DWORD kHangGuardMs = 30000;

// The result ends in a backslash, so a relative source path can be appended to it directly.
std::string SourceFolder() {
  char windows[MAX_PATH];
  GetEnvironmentVariableA("WINDIR", windows, MAX_PATH);
  return std::string(windows) + "\\twain_64\\";
}

// Keeps a source's module loaded beside the DSM's own load of it, to reach
// its test exports.
struct HeldSource {
  // Windows keeps one instance per module path and counts its loads, so this handle reaches the
  // same globals as the copy the DSM opens. A failed load leaves the handle null.
  explicit HeldSource(const std::string& relative)
      : module(LoadLibraryA((SourceFolder() + relative).c_str())) {}
  ~HeldSource() { if (module) FreeLibrary(module); }
  // Raises msg from inside the source, on the calling thread or on another one. A missing export
  // gives TWRC_FAILURE, which the callers that assert TWRC_SUCCESS report.
  TW_UINT16 Notify(TW_UINT16 msg, bool otherThread) const {
    using NotifyProc = TW_UINT16 (*)(TW_UINT16, int);
    // Going through void* keeps compilers from warning about a cast between unrelated function
    // types.
    auto notify = reinterpret_cast<NotifyProc>(
        reinterpret_cast<void*>(GetProcAddress(module, "TestSource_Notify")));
    return notify ? notify(msg, otherThread ? 1 : 0) : TWRC_FAILURE;
  }
  HMODULE module;
};

// Keeps the last notification and counts them all. The fields are atomic because a callback may
// arrive on a thread other than the one that reads them.
struct Recorder final : Sink {
  std::atomic<int> count{0};
  std::atomic<TW_UINT32> sourceId{0};
  std::atomic<TW_UINT16> msg{0};
  std::atomic<DWORD> thread{0};
  void OnSourceMessage(TW_UINT32 id, TW_UINT16 m) override {
    sourceId = id;
    msg = m;
    thread = GetCurrentThreadId();
    // Raised after the other fields are stored, so a reader that sees the new count also sees the
    // values that belong to it.
    ++count;
  }
};

// The braces zero whatever is not set here. The product name is read back from the opened DSM by
// one of the tests.
TW_IDENTITY TestApp() {
  AppDescription d{};
  d.manufacturer = "Orvale";
  d.family = "Tests";
  d.product = "core test";
  d.info = "core test";
  d.versionMajor = 1;
  d.protocolMajor = 2;
  d.protocolMinor = 5;
  return MakeAppIdentity(d);
}

// Fills in the product name and leaves the Id at 0, so a source is picked by name alone. The name
// has to fit the fixed array, as strcpy does not check its length.
TW_IDENTITY Named(const char* name) {
  TW_IDENTITY id{};
  std::strcpy(id.ProductName, name);
  return id;
}

class Core : public ::testing::Test {
 protected:
  // The window comes first because its handle is passed to the DSM as the parent. A failed
  // assertion in SetUp makes gtest skip the test body.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(window_.Create(L"OrvaleCoreTest", error)) << error;
    ASSERT_TRUE(dsm_.Load(L"TWAINDSM.dll", error)) << error;
    ASSERT_TRUE(dsm_.Open(TestApp(), window_.Handle(), error)) << error;
  }
  // Offers the thread's queued messages to the source as a driver host's
  // loop does; true when one was the source's.
  bool PumpThroughSource(Source& source) {
    // Stays true once one message was the source's, while the loop goes on until the queue is
    // empty. PeekMessage does not wait, so a notice must be raised before this is called.
    bool theirs = false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // A message the source claims is not dispatched as well; the others go to their windows as
      // usual.
      if (source.ProcessEvent(message)) { theirs = true; continue; }
      DispatchMessageW(&message);
    }
    return theirs;
  }

  MessageWindow window_;
  Dsm dsm_;
};

TEST(CoreLoad, TakesAFileNameOrAPathAndNamesWhatIsMissing) {
  Dsm byName;
  std::string error;
  ASSERT_TRUE(byName.Load(L"TWAINDSM.dll", error)) << error;
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(byName.Module(), path, MAX_PATH), 0u);

  Dsm byPath;
  ASSERT_TRUE(byPath.Load(path, error)) << error;
  // Equal handles show that the name and the full path led to one loaded module.
  EXPECT_EQ(byPath.Module(), byName.Module());

  Dsm missing;
  EXPECT_FALSE(missing.Load(L"C:\\nowhere\\TWAINDSM.dll", error));
  EXPECT_NE(error.find("cannot load C:\\nowhere\\TWAINDSM.dll"), std::string::npos) << error;
  EXPECT_EQ(missing.Module(), nullptr);

  // kernel32.dll loads but lacks the export, so this takes a later failure than a missing file
  // does. The null Module() afterwards shows that the load was not kept.
  Dsm notADsm;
  EXPECT_FALSE(notADsm.Load(L"kernel32.dll", error));
  EXPECT_EQ(error, "kernel32.dll has no DSM_Entry");
  EXPECT_EQ(notADsm.Module(), nullptr);

  // Nothing loaded: every call fails cleanly, and so does opening.
  EXPECT_EQ(notADsm.Call(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
  EXPECT_FALSE(notADsm.Open(TestApp(), nullptr, error));
  EXPECT_FALSE(notADsm.IsOpen());
}

// Without all four of the DSM's functions (a TWAIN 1.x DSM gives none) the
// blocks come from the global heap, movable as TWAIN's are.
TEST(CoreMemory, FallsBackToTheGlobalHeapUnlessTheDsmGaveEveryFunction) {
  Memory memory;
  TW_ENTRYPOINT partial{};
  partial.Size = sizeof partial;
  // Returns null so that any use of it shows up at once as a failed allocation.
  partial.DSM_MemAllocate = [](TW_UINT32) -> TW_HANDLE { return nullptr; };
  memory.Use(partial);
  EXPECT_FALSE(memory.FromDsm());
  TW_HANDLE block = memory.Allocate(10);
  ASSERT_NE(block, nullptr) << "the DSM's lone allocator was used";
  // The low bits of GlobalFlags hold the lock count, so 0 means that allocating left the block
  // unlocked.
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
  auto* bytes = static_cast<uint8_t*>(memory.Lock(block));
  ASSERT_NE(bytes, nullptr);
  // For a fixed global block the handle is the pointer itself; a movable one locks to a different
  // address.
  EXPECT_NE(static_cast<void*>(bytes), static_cast<void*>(block)) << "not a movable block";
  // Marks the last of the ten bytes, so the copy is shown to reach the end of the block.
  bytes[9] = 7;
  memory.Unlock(block);
  std::vector<uint8_t> copy;
  ASSERT_TRUE(memory.Copy(block, copy));
  // At least, not exactly, 10: the heap may round a block's size up.
  ASSERT_GE(copy.size(), 10u);
  EXPECT_EQ(copy[9], 7);
  memory.Free(block);
  // A null handle also empties the vector, which still held the previous copy.
  EXPECT_FALSE(memory.Copy(nullptr, copy));
  EXPECT_TRUE(copy.empty());
}

TEST_F(Core, OpensAsTheCallerWithItsWindowAndTakesTheDsmsMemory) {
  EXPECT_TRUE(dsm_.IsOpen());
  EXPECT_NE(dsm_.App().Id, 0u);
  EXPECT_TRUE(dsm_.IsTwain2());
  EXPECT_EQ(dsm_.Parent(), window_.Handle());
  EXPECT_EQ(Text(dsm_.App().ProductName), "core test");
  ASSERT_TRUE(dsm_.Mem().FromDsm());
  Memory& memory = dsm_.Mem();
  TW_HANDLE block = memory.Allocate(100);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(memory.Size(block), 100u);
  void* bytes = memory.Lock(block);
  ASSERT_NE(bytes, nullptr);
  std::memset(bytes, 0x5A, 100);
  memory.Unlock(block);
  std::vector<uint8_t> copy;
  ASSERT_TRUE(memory.Copy(block, copy));
  EXPECT_GE(copy.size(), 100u);
  EXPECT_EQ(copy[99], 0x5A);
  // The block goes back while the DSM is still open, since its memory came from the DSM and Close
  // gives those functions up.
  memory.Free(block);

  std::string error;
  // A second Open is refused and leaves the first session for Close to end.
  EXPECT_FALSE(dsm_.Open(TestApp(), window_.Handle(), error));
  EXPECT_EQ(error, "opening the DSM: it is open already");
  dsm_.Close();
  EXPECT_FALSE(dsm_.IsOpen());
  EXPECT_FALSE(dsm_.Mem().FromDsm());
  EXPECT_EQ(dsm_.Module(), nullptr);
}

TEST_F(Core, ListsEverySourceOnceAndFindsOneByItsWholeName) {
  std::vector<std::string> names;
  TW_IDENTITY id;
  TW_UINT16 rc = dsm_.First(id);
  // rc outlives the loop, so the check below can tell a list that ran out from an enumeration that
  // failed.
  for (; rc == TWRC_SUCCESS; rc = dsm_.Next(id)) names.push_back(Text(id.ProductName));
  EXPECT_EQ(rc, TWRC_ENDOFLIST);
  for (const char* name : {"TestSourceA", "TestSourceB1x", "TestSourceRefuses", "Virtual Scanner"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;

  TW_IDENTITY found;
  ASSERT_TRUE(dsm_.Find("TestSourceB1x", found));
  EXPECT_EQ(Text(found.ProductName), "TestSourceB1x");
  EXPECT_NE(found.Id, 0u);
  // "TestSource" begins three of the names listed above, so a prefix match would find one of them.
  EXPECT_FALSE(dsm_.Find("TestSource", found)) << "a prefix is not a name";
  // found still held TestSourceB1x, so an Id of 0 shows that a failed search clears its output.
  EXPECT_EQ(found.Id, 0u);
  TW_IDENTITY byDefault;
  ASSERT_EQ(dsm_.Default(byDefault), TWRC_SUCCESS);
  // Which source is the default depends on the machine; it has to be one of those listed.
  EXPECT_EQ(std::count(names.begin(), names.end(), Text(byDefault.ProductName)), 1);
}

TEST_F(Core, AnOpenThatFailsIsInWordsAndLeavesNothingOpen) {
  struct Case { const char* name; const char* condition; };
  // The first is installed but will not open, the second does not exist; the return code is the
  // same and the condition code tells them apart.
  const Case table[] = {{"TestSourceRefuses", "TWCC_DENIED"}, {"No Such Scanner", "TWCC_NODS"}};
  for (const Case& c : table) {
    Source source(dsm_);
    const TW_UINT16 rc = source.Open(Named(c.name));
    EXPECT_EQ(rc, TWRC_FAILURE) << c.name;
    EXPECT_FALSE(source.IsOpen()) << c.name;
    // Asked straight after the failure, because a TWAIN condition code lasts until the next
    // operation. No source is open, hence the nullptr.
    EXPECT_EQ(dsm_.Describe("opening", rc, nullptr), std::string("opening failed: TWRC_FAILURE, ") + c.condition);
    EXPECT_EQ(source.Close(), TWRC_SUCCESS) << "closing what never opened does nothing";
  }
}

// Which path a source's notifications take, and that each reaches the sink
// with the source's Id: a callback on the thread that raised it, or the
// DSM's slot emptied by DAT_EVENT in the application's own loop.
TEST_F(Core, NotificationsTakeTheCallbackOrTheEventPath) {
  struct Case { const char* file; const char* name; bool wanted; Delivery path; };
  // The first two rows differ in the wish alone, which decides the path for TestSourceA. The third
  // shows that a wish for a callback does not give TestSourceB1x one.
  const Case table[] = {
      {"orvale-tests\\sub\\TestSourceA.ds", "TestSourceA", true, Delivery::Callback},
      {"orvale-tests\\sub\\TestSourceA.ds", "TestSourceA", false, Delivery::Event},
      {"orvale-tests\\TestSourceB1x.ds", "TestSourceB1x", true, Delivery::Event},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.name) + (c.wanted ? " with a callback wanted" : " by DAT_EVENT"));
    HeldSource held(c.file);
    ASSERT_NE(held.module, nullptr);
    Recorder sink;
    // Declared after the sink and the held module, so it is destroyed before either if an
    // assertion leaves the test early.
    Source source(dsm_);
    ASSERT_EQ(source.Open(Named(c.name)), TWRC_SUCCESS);
    EXPECT_EQ(source.Path(), Delivery::None);
    ASSERT_EQ(source.Listen(sink, c.wanted), c.path);
    ASSERT_EQ(held.Notify(MSG_XFERREADY, true), TWRC_SUCCESS);
    if (c.path == Delivery::Callback) {
      // Checked without waiting: by the callback path the sink has been called by the time Notify
      // returns, even from another thread.
      EXPECT_EQ(sink.count, 1);
      EXPECT_NE(sink.thread, GetCurrentThreadId()) << "not on the thread that raised it";
    } else {
      EXPECT_EQ(sink.count, 0) << "delivered before the loop asked";
      EXPECT_TRUE(PumpThroughSource(source)) << "the DSM's wake-up was not the source's";
      EXPECT_EQ(sink.count, 1);
      // DAT_EVENT delivers inside ProcessEvent, so the sink runs on the thread that pumps.
      EXPECT_EQ(sink.thread, GetCurrentThreadId());
    }
    EXPECT_EQ(sink.msg, MSG_XFERREADY);
    EXPECT_EQ(sink.sourceId, source.Identity().Id);

    // Ends delivery but leaves the source open, so the same session can listen again below.
    source.StopListening();
    EXPECT_EQ(source.Path(), Delivery::None);
    held.Notify(MSG_CLOSEDSREQ, true);
    // Also drains any wake-up this notice queued, so that it cannot be taken for the next one.
    PumpThroughSource(source);
    EXPECT_EQ(sink.count, 1) << "delivered after listening stopped";

    // The DSM keeps a callback for the session: listening again without
    // one still takes it, and the new sink gets what the source raises.
    Recorder again;
    // In the first row this returns Callback although none is wanted. In the second row the same
    // source, closed and opened again, returns Event for the same argument, so the callback does
    // not outlive the session.
    ASSERT_EQ(source.Listen(again, false), c.path);
    ASSERT_EQ(held.Notify(MSG_CLOSEDSOK, true), TWRC_SUCCESS);
    if (c.path == Delivery::Event) PumpThroughSource(source);
    EXPECT_EQ(again.count, 1);
    EXPECT_EQ(again.msg, MSG_CLOSEDSOK);
    EXPECT_EQ(sink.count, 1);
    EXPECT_EQ(source.Close(), TWRC_SUCCESS);
  }
}

// A wait that nothing ends gives up at its time and says so.
TEST_F(Core, AWaitWithoutANotificationEndsAtItsTime) {
  Waiter waiter;
  Source source(dsm_);
  ASSERT_EQ(source.Open(Named("TestSourceB1x")), TWRC_SUCCESS);
  ASSERT_EQ(source.Listen(waiter, true), Delivery::Event);
  PostMessageW(window_.Handle(), WM_NULL, 0, 0);  // pumped through the source, not its notice
  // 0 is the answer for a wait that timed out.
  EXPECT_EQ(waiter.Wait(source, 100), 0);
  waiter.OnSourceMessage(0, MSG_DEVICEEVENT);  // not what a wait is for
  EXPECT_EQ(waiter.Wait(source, 100), 0);
  waiter.OnSourceMessage(0, MSG_CLOSEDSREQ);
  // The notice came before the wait began and still ends it, so one that arrives early is not
  // lost. The long limit bounds a hang and costs nothing when the test passes.
  EXPECT_EQ(waiter.Wait(source, kHangGuardMs), MSG_CLOSEDSREQ);
  waiter.OnSourceMessage(0, MSG_XFERREADY);
  waiter.Reset();
  EXPECT_EQ(waiter.Wait(source, 100), 0) << "Reset kept a notice";
}

// Two sources listening at once, each with its own sink: the scanner's
// MSG_XFERREADY and the test source's MSG_DEVICEEVENT go where they belong.
TEST_F(Core, TwoSourcesEachReachTheirOwnSink) {
  HeldSource held("orvale-tests\\sub\\TestSourceA.ds");
  Recorder testSink;
  Waiter scannerSink;
  Source test(dsm_), scanner(dsm_);
  ASSERT_EQ(test.Open(Named("TestSourceA")), TWRC_SUCCESS);
  ASSERT_EQ(scanner.Open(Named("Virtual Scanner")), TWRC_SUCCESS);
  ASSERT_EQ(test.Listen(testSink, true), Delivery::Callback);
  ASSERT_EQ(scanner.Listen(scannerSink, true), Delivery::Callback);

  // No user interface, not modal, and the test's window as parent.
  TW_USERINTERFACE ui{FALSE, FALSE, window_.Handle()};
  ASSERT_EQ(scanner.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(scannerSink.Wait(scanner, kHangGuardMs), MSG_XFERREADY);
  EXPECT_EQ(testSink.count, 0);

  // Raised on this thread, so the callback has finished when Notify returns and the sink can be
  // checked at once.
  ASSERT_EQ(held.Notify(MSG_DEVICEEVENT, false), TWRC_SUCCESS);
  EXPECT_EQ(testSink.count, 1);
  EXPECT_EQ(testSink.msg, MSG_DEVICEEVENT);
  EXPECT_EQ(testSink.sourceId, test.Identity().Id);

  // MSG_XFERREADY left the source ready to transfer. The pending images must be dropped before
  // TWAIN allows it to be disabled.
  EXPECT_EQ(ResetTransfers(scanner), TWRC_SUCCESS);
  EXPECT_EQ(scanner.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
}

// A 5 x 3 grey page of a test source, natively from the TWAIN 2 one waited
// for by callback, and by memory strips from the TWAIN 1.x one waited for
// through DAT_EVENT.
TEST_F(Core, NativeAndMemoryTransfersOfTheTestSources) {
  const TW_UINT32 stride = 8;  // 5 grey pixels, padded to 32 bits
  for (bool callback : {true, false}) {
    SCOPED_TRACE(callback ? "by callback, native" : "by DAT_EVENT, memory");
    Waiter waiter;
    Source source(dsm_);
    ASSERT_EQ(source.Open(Named(callback ? "TestSourceA" : "TestSourceB1x")), TWRC_SUCCESS);
    ASSERT_EQ(source.Listen(waiter, true), callback ? Delivery::Callback : Delivery::Event);
    // Negotiated before MSG_ENABLEDS, because capabilities are normally settable just while the
    // source is open but not yet enabled.
    ASSERT_EQ(SetOneValue(source, {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY}), TWRC_SUCCESS);
    TW_UINT16 conType = 0;
    std::vector<uint8_t> container;
    ASSERT_EQ(GetContainer(source, ICAP_PIXELTYPE, MSG_GETCURRENT, conType, container), TWRC_SUCCESS);
    EXPECT_EQ(conType, TWON_ONEVALUE);
    ASSERT_GE(container.size(), sizeof(TW_ONEVALUE));
    TW_ONEVALUE one;
    // Copied out because a byte vector's data need not be treated as a TW_ONEVALUE in place.
    std::memcpy(&one, container.data(), sizeof one);
    EXPECT_EQ(one.ItemType, TWTY_UINT16);
    EXPECT_EQ(one.Item, TW_UINT32{TWPT_GRAY});

    TW_USERINTERFACE ui{FALSE, FALSE, window_.Handle()};
    ASSERT_EQ(source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    ASSERT_EQ(waiter.Wait(source, kHangGuardMs), MSG_XFERREADY);
    if (callback) {
      TW_HANDLE handle;
      ASSERT_EQ(NativeTransfer(source, handle), TWRC_XFERDONE);
      // The application has to free a native image, and by the DSM's own memory functions, hence
      // the Mem() argument.
      const OwnedBlock image(dsm_.Mem(), handle);
      // A 40-byte bitmap header, 256 palette entries of 4 bytes and 3 rows of 8: 40 + 1024 + 24 =
      // 1088 bytes. The allocator may give more.
      EXPECT_GE(image.Size(), 40u + 256 * 4 + stride * 3);
    } else {
      TW_SETUPMEMXFER setup{};
      ASSERT_EQ(source.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
      const TW_UINT32 size = StripBufferSize(setup);
      ASSERT_GE(size, stride);
      // 0xEE is 238, which is no pixel of this page, so bytes the source did not write fail the
      // comparison.
      std::vector<uint8_t> buffer(size, 0xEE);
      for (TW_UINT32 row = 0; row < 3; ++row) {
        TW_IMAGEMEMXFER strip;
        // The source hands over one row per strip, however large the buffer, and the last row
        // reports TWRC_XFERDONE in place of TWRC_SUCCESS.
        EXPECT_EQ(MemoryStrip(source, buffer.data(), size, strip),
                  row == 2 ? TWRC_XFERDONE : TWRC_SUCCESS);
        EXPECT_EQ(strip.Memory.Flags, TW_UINT32{TWMF_APPOWNS | TWMF_POINTER});
        EXPECT_EQ(strip.YOffset, row);
        EXPECT_EQ(strip.BytesWritten, stride);
        // Row 0 reads 0, 50, 100, 150, 200 and row 2 reads 40, 90, 140, 190, 240. Each strip
        // starts again at the front of the buffer, so a row left over from the previous strip
        // would be off by 20.
        for (int x = 0; x < 5; ++x) EXPECT_EQ(buffer[x], uint8_t(50 * x + 20 * row)) << x;
      }
    }
    // Starts at a value the source would not report, so the 0 below must have been written by the
    // call.
    TW_UINT16 pending = 99;
    EXPECT_EQ(EndTransfer(source, pending), TWRC_SUCCESS);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    EXPECT_EQ(source.Close(), TWRC_SUCCESS);
  }
}

// The virtual scanner writes a BMP where the core names the file.
TEST_F(Core, FileTransferOfTheVirtualScanner) {
  char folder[MAX_PATH], name[MAX_PATH];
  ASSERT_TRUE(GetTempPathA(MAX_PATH, folder) && GetTempFileNameA(folder, "twa", 0, name));
  Waiter waiter;
  Source source(dsm_);
  ASSERT_EQ(source.Open(Named("Virtual Scanner")), TWRC_SUCCESS);
  ASSERT_EQ(source.Listen(waiter, true), Delivery::Callback);
  ASSERT_EQ(SetOneValue(source, {ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE}), TWRC_SUCCESS);
  ASSERT_EQ(SetOneValue(source, {ICAP_IMAGEFILEFORMAT, TWTY_UINT16, TWFF_BMP}), TWRC_SUCCESS);
  const TW_UINT16 rc = SetOneValue(source, {ICAP_XRESOLUTION, TWTY_FIX32, twain::fix32::Bits(50)});
  EXPECT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS) << rc;
  TW_USERINTERFACE ui{FALSE, FALSE, window_.Handle()};
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_EQ(waiter.Wait(source, kHangGuardMs), MSG_XFERREADY);
  TW_SETUPFILEXFER setup;
  ASSERT_TRUE(FillSetupFile(setup, name, TWFF_BMP));
  ASSERT_EQ(NameFile(source, setup), TWRC_SUCCESS);
  EXPECT_EQ(FileTransfer(source), TWRC_XFERDONE) << source.Describe("the file transfer", TWRC_FAILURE);
  char magic[2] = {};
  if (FILE* file = std::fopen(name, "rb")) {
    EXPECT_EQ(std::fread(magic, 1, 2, file), 2u);
    std::fclose(file);
  }
  DeleteFileA(name);
  EXPECT_EQ(std::string(magic, 2), "BM");
  TW_UINT16 pending;
  EXPECT_EQ(EndTransfer(source, pending), TWRC_SUCCESS);
  if (pending) ResetTransfers(source);
  EXPECT_EQ(source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
}

// ---- Against the scripted DSM ----------------------------------------------------

struct Received {
  // The layout must stay the same as that of the DSM's own Received, because ScriptedDsm_Log
  // copies raw bytes into an array of these.
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
};

// The scripted DSM loaded by its full path, set up for one case.
class Scripted : public ::testing::Test {
 protected:
  void Open(bool twain2, bool refusesCallback, bool refusesCallback2) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    std::wstring file(path, length);
    file = file.substr(0, file.find_last_of(L'\\') + 1) + L"" ORVALE_SCRIPTED_DSM;
    std::string error;
    ASSERT_TRUE(window_.Create(L"OrvaleCoreScripted", error)) << error;
    ASSERT_TRUE(dsm_.Load(file.c_str(), error)) << error;
    using SetProc = void (*)(int, int, int);
    auto set = reinterpret_cast<SetProc>(
        reinterpret_cast<void*>(GetProcAddress(dsm_.Module(), "ScriptedDsm_Set")));
    ASSERT_NE(set, nullptr);
    set(twain2, refusesCallback, refusesCallback2);
    ASSERT_TRUE(dsm_.Open(TestApp(), window_.Handle(), error)) << error;
  }
  std::vector<TW_UINT16> DatsReceived() {
    using LogProc = int (*)(Received*, int);
    auto log = reinterpret_cast<LogProc>(
        reinterpret_cast<void*>(GetProcAddress(dsm_.Module(), "ScriptedDsm_Log")));
    Received got[64];
    std::vector<TW_UINT16> dats;
    for (int i = 0, n = log ? log(got, 64) : 0; i < n; ++i) dats.push_back(got[i].dat);
    return dats;
  }
  void RefuseClose() {
    auto refuse = reinterpret_cast<void (*)(int)>(
        reinterpret_cast<void*>(GetProcAddress(dsm_.Module(), "ScriptedDsm_RefuseClose")));
    ASSERT_NE(refuse, nullptr);
    refuse(1);
  }
  TW_UINT16 Raise(TW_UINT16 msg) {
    using RaiseProc = TW_UINT16 (*)(TW_UINT16);
    auto raise = reinterpret_cast<RaiseProc>(
        reinterpret_cast<void*>(GetProcAddress(dsm_.Module(), "ScriptedDsm_Raise")));
    return raise ? raise(msg) : TWRC_FAILURE;
  }

  MessageWindow window_;
  Dsm dsm_;
};

// A TWAIN 1.x DSM (twain_32.dll is one): no memory functions are asked
// for, blocks come from the global heap, and even a TWAIN 2 source is
// heard through DAT_EVENT, with no callback asked of the DSM.
TEST_F(Scripted, ATwain1DsmGivesTheGlobalHeapAndTheEventPath) {
  Open(false, false, false);
  EXPECT_FALSE(dsm_.IsTwain2());
  EXPECT_FALSE(dsm_.Mem().FromDsm());
  Recorder sink;
  Source source(dsm_);
  ASSERT_EQ(source.Open(Named("Scripted")), TWRC_SUCCESS);
  // The source reports TWAIN 2 itself, but that counts for nothing under a DSM that does not.
  EXPECT_FALSE(source.IsTwain2());
  EXPECT_EQ(source.Listen(sink, true), Delivery::Event);
  const std::vector<TW_UINT16> dats = DatsReceived();
  EXPECT_EQ(std::count(dats.begin(), dats.end(), DAT_ENTRYPOINT), 0);
  EXPECT_EQ(std::count(dats.begin(), dats.end(), DAT_CALLBACK), 0);
  EXPECT_EQ(std::count(dats.begin(), dats.end(), DAT_CALLBACK2), 0);
  EXPECT_EQ(source.Close(), TWRC_SUCCESS);
}

// A TWAIN 2 DSM that refuses DAT_CALLBACK gets DAT_CALLBACK2; one that
// refuses both leaves the event path, and the slot it did not keep.
TEST_F(Scripted, ARefusedCallbackFallsBackToCallback2ThenToEvents) {
  struct Case { bool refuses1, refuses2; Delivery path; size_t calls; };
  // calls is how many registration triplets the DSM should see: one if DAT_CALLBACK is accepted,
  // two if DAT_CALLBACK2 has to be tried.
  const Case table[] = {{false, false, Delivery::Callback, 1},
                        {true, false, Delivery::Callback, 2},
                        {true, true, Delivery::Event, 2}};
  for (const Case& c : table) {
    SCOPED_TRACE(std::to_string(c.refuses1) + std::to_string(c.refuses2));
    // Ends the previous row's session so that Open can load and set up the DSM again; on the first
    // row nothing is open yet.
    dsm_.Close();
    Open(true, c.refuses1, c.refuses2);
    Recorder sink;
    Source source(dsm_);
    ASSERT_EQ(source.Open(Named("Scripted")), TWRC_SUCCESS);
    ASSERT_EQ(source.Listen(sink, true), c.path);
    std::vector<TW_UINT16> dats = DatsReceived();
    // Keeps the registration triplets in the order received. With DAT_CALLBACK refused, what
    // remains is DAT_CALLBACK, then DAT_CALLBACK2.
    dats.erase(std::remove_if(dats.begin(), dats.end(),
                              [](TW_UINT16 dat) { return dat != DAT_CALLBACK && dat != DAT_CALLBACK2; }),
               dats.end());
    ASSERT_EQ(dats.size(), c.calls);
    EXPECT_EQ(dats[0], DAT_CALLBACK);
    if (c.calls == 2) {
      EXPECT_EQ(dats[1], DAT_CALLBACK2);
    }
    if (c.path == Delivery::Callback) {
      EXPECT_EQ(Raise(MSG_XFERREADY), TWRC_SUCCESS);
      EXPECT_EQ(sink.count, 1);
      EXPECT_EQ(sink.sourceId, source.Identity().Id);
    }
    EXPECT_EQ(source.Close(), TWRC_SUCCESS);
    if (c.path == Delivery::Callback) {
      // The DSM still holds the callback, as it forgets it just in ScriptedDsm_Set. The failure
      // therefore comes from the core's own callback, whose slot has no sink any more.
      EXPECT_EQ(Raise(MSG_XFERREADY), TWRC_FAILURE) << "a closed source's slot still delivers";
      EXPECT_EQ(sink.count, 1);
    }
  }
  // Every slot was given back: all of them can be taken at once.
  Recorder sinks[kCallbackSlots];
  int slots[kCallbackSlots];
  for (int i = 0; i < kCallbackSlots; ++i) {
    TWAIN_CALLBACK proc;
    // Takes each slot with a sink of its own; a negative result means that none was free, so one
    // left behind by a row above would show here.
    slots[i] = ClaimCallbackSlot(sinks[i], proc);
    EXPECT_GE(slots[i], 0) << "a slot was kept";
  }
  // The slots belong to the process, not to a Dsm or Source, so they must be handed back for later
  // tests.
  for (int slot : slots) ReleaseCallbackSlot(slot);
}

// A source that refuses MSG_CLOSEDS stays open and keeps its callback at
// the DSM, so its slot stays taken; once the DSM has closed it itself
// (MSG_CLOSEDSM), Forget gives the slot back.
TEST_F(Scripted, ARefusedCloseKeepsTheSlotUntilTheSourceIsForgotten) {
  Open(true, false, false);
  RefuseClose();
  Recorder sink;
  Source source(dsm_);
  ASSERT_EQ(source.Open(Named("Scripted")), TWRC_SUCCESS);
  ASSERT_EQ(source.Listen(sink, true), Delivery::Callback);
  EXPECT_EQ(source.Close(), TWRC_FAILURE);
  EXPECT_TRUE(source.IsOpen());
  ASSERT_EQ(source.Listen(sink, true), Delivery::Callback) << "the callback the DSM still holds";
  EXPECT_EQ(Raise(MSG_CLOSEDSREQ), TWRC_SUCCESS);
  EXPECT_EQ(sink.count, 1);
  dsm_.Close();
  source.Forget();
  EXPECT_FALSE(source.IsOpen());
  EXPECT_EQ(source.Close(), TWRC_SUCCESS) << "nothing is left to close";
  Recorder sinks[kCallbackSlots];
  int slots[kCallbackSlots];
  for (int i = 0; i < kCallbackSlots; ++i) {
    TWAIN_CALLBACK proc;
    slots[i] = ClaimCallbackSlot(sinks[i], proc);
    EXPECT_GE(slots[i], 0) << "the forgotten source's slot was kept";
  }
  for (int slot : slots) ReleaseCallbackSlot(slot);
}

}  // namespace
}  // namespace twapp
