// The DSM stand-in loaded as an application loads it, with the test
// sources installed under %WINDIR%\twain_64\orvale-tests (twain_32 for the
// 32-bit build) by the fixture.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "twain/twain.hpp"

namespace {

// Drives the TWAIN source manager through its exported DSM_Entry, as an application would, and
// checks return codes, condition codes and the traffic it passes on. The fixture loads the DLL,
// opens it on a message-only window and closes it after the test; its helpers send triplets with
// app_ as the origin. HeldSource shares a loaded test source with the DSM and reads that source's
// log, so tests note the log's length before an action and compare what was added. Notifications
// travel the other way, from source through the DSM into RecordCallback, which leaves them in the
// global Called. The last test skips the fixture because it needs a DSM that was never opened.
struct Received {
  TW_UINT32 originId;
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
};
using LogProc = int (*)(Received*, int);
using NotifyProc = TW_UINT16 (*)(TW_UINT16, int);

// The result ends in a backslash, so a relative path can be appended directly. TW_SOURCE_FOLDER
// has to be a string literal, since it is joined to its neighbours at compile time.
std::string TestFolder() {
  char windows[MAX_PATH];
  GetEnvironmentVariableA("WINDIR", windows, MAX_PATH);
  return std::string(windows) + "\\" TW_SOURCE_FOLDER "\\orvale-tests\\";
}

// A test source kept loaded by the test itself, so its record survives the
// DSM's FreeLibrary.
struct HeldSource {
  // Windows counts references to a loaded DLL, so when the DSM loads the same path it gets this
  // same module and its globals. That is what makes traffic sent by the DSM visible in Log().
  explicit HeldSource(const std::string& relative)
      : module(LoadLibraryA((TestFolder() + relative).c_str())) {}
  ~HeldSource() { if (module) FreeLibrary(module); }
  // Returns a copy of the record since the source was loaded, not since the last call. The 256
  // slots match the source's own limit, and the source returns how many it filled.
  std::vector<Received> Log() const {
    auto log = reinterpret_cast<LogProc>(reinterpret_cast<void*>(GetProcAddress(module, "TestSource_Log")));
    std::vector<Received> out(256);
    out.resize(log(out.data(), static_cast<int>(out.size())));
    return out;
  }
  // The result is the DSM's answer to the source's message. With otherThread the source waits for
  // its new thread to finish, so a callback made during the message has already run when this
  // returns.
  TW_UINT16 Notify(TW_UINT16 msg, bool otherThread) const {
    auto notify = reinterpret_cast<NotifyProc>(
        reinterpret_cast<void*>(GetProcAddress(module, "TestSource_Notify")));
    return notify(msg, otherThread ? 1 : 0);
  }
  HMODULE module;
};

// dat starts at 0xFFFF because a notification carries DAT_NULL, which is zero; a zero default
// would look like a delivered one.
struct CallbackRecord {
  TW_UINT32 originId = 0;
  TW_UINT32 destId = 0;
  TW_UINT16 dat = 0xFFFF;
  TW_UINT16 msg = 0;
  DWORD thread = 0;
  int calls = 0;
};
// Written on whichever thread the source notifies from. Tests read it after Notify has returned,
// and so after that thread has ended.
CallbackRecord Called;

TW_UINT16 TW_CALLINGSTYLE RecordCallback(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32,
                                         TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  // The new record is built in full before it is assigned, so Called.calls + 1 still reads the old
  // count.
  Called = {origin ? origin->Id : 0, dest ? dest->Id : 0, dat, msg, GetCurrentThreadId(),
            Called.calls + 1};
  return TWRC_SUCCESS;
}

class Dsm : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("TWAINDSM.dll");
    ASSERT_NE(module_, nullptr);
    entry_ = reinterpret_cast<DSMENTRYPROC>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DSM_Entry")));
    ASSERT_NE(entry_, nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "OrvaleDsmTest";
    // The result is not checked: when several tests share a process, the class is already
    // registered from the second one on, and window creation uses that registration.
    RegisterClassA(&windowClass);
    // A message-only window is never shown but still has messages posted to it, which the test
    // without a callback relies on.
    window_ = CreateWindowExA(0, "OrvaleDsmTest", "dsm test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    std::strcpy(app_.ProductName, "dsm test");
    app_.ProtocolMajor = 2;
    app_.ProtocolMinor = 4;
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    ASSERT_EQ(Call(nullptr, DAT_PARENT, MSG_OPENDSM, &window_), TWRC_SUCCESS);
    // Called outlives the fixture, so counts from an earlier test must be dropped here.
    Called = {};
  }
  // The DSM is closed while its parent window still exists, and the library goes last because
  // entry_ points into it.
  void TearDown() override {
    Call(nullptr, DAT_PARENT, MSG_CLOSEDSM, &window_);
    DestroyWindow(window_);
    FreeLibrary(module_);
  }
  // A null dest addresses the DSM itself; a source's identity addresses that source. app_ is
  // passed writable because opening the DSM fills in its Id and adds a group flag.
  TW_UINT16 Call(TW_IDENTITY* dest, TW_UINT16 dat, TW_UINT16 msg, void* data,
                 TW_UINT32 dg = DG_CONTROL) {
    return entry_(&app_, dest, dg, dat, msg, data);
  }
  // Reading the condition also clears it, so call this once, directly after the failure to be
  // explained.
  TW_UINT16 DsmCondition() {
    TW_STATUS status{};
    EXPECT_EQ(Call(nullptr, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    return status.ConditionCode;
  }
  // Stops at the first code other than TWRC_SUCCESS, so a failure ends the list just as its normal
  // end does. Callers use at(0), which throws if the list is empty.
  std::vector<TW_IDENTITY> List() {
    std::vector<TW_IDENTITY> all;
    TW_IDENTITY id{};
    for (TW_UINT16 rc = Call(nullptr, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
         rc = Call(nullptr, DAT_IDENTITY, MSG_GETNEXT, &id))
      all.push_back(id);
    return all;
  }
  // Id stays zero, leaving the name as the only thing to select by.
  TW_IDENTITY Named(const char* name) {
    TW_IDENTITY id{};
    std::strcpy(id.ProductName, name);
    return id;
  }

  HMODULE module_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  HWND window_ = nullptr;
  TW_IDENTITY app_{};
};

// SetUp never sets DF_DSM2, so finding it shows the DSM wrote to the identity; DF_APP2 surviving
// shows it added the flag to the existing ones.
TEST_F(Dsm, OpenGivesTheApplicationAnIdAndSaysItIsTwain2) {
  EXPECT_NE(app_.Id, 0u);
  EXPECT_TRUE(app_.SupportedGroups & DF_DSM2);
  EXPECT_TRUE(app_.SupportedGroups & DF_APP2);
}

TEST_F(Dsm, ListsEachSourceOnceWithItsIdentityAndADistinctId) {
  const std::vector<TW_IDENTITY> all = List();
  struct Expected { const char* name; TW_UINT16 major, minor; bool ds2; };
  const Expected table[] = {{"TestSourceA", 2, 4, true}, {"TestSourceB1x", 1, 9, false},
                            {"TestSourceRefuses", 2, 4, true}};
  // Entries are looked up by name, so further sources in the list do no harm. TestSourceRefuses
  // must appear too, since it refuses only when opened.
  for (const Expected& e : table) {
    int seen = 0;
    for (const TW_IDENTITY& id : all) {
      if (std::strcmp(id.ProductName, e.name) != 0) continue;
      ++seen;
      EXPECT_EQ(id.ProtocolMajor, e.major) << e.name;
      EXPECT_EQ(id.ProtocolMinor, e.minor) << e.name;
      EXPECT_EQ((id.SupportedGroups & DF_DS2) != 0, e.ds2) << e.name;
    }
    EXPECT_EQ(seen, 1) << e.name;
  }
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_NE(all[i].Id, 0u);
    EXPECT_NE(all[i].Id, app_.Id);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(all[i].Id, all[j].Id);
  }
  TW_IDENTITY after{};
  // List() already ran to the end; asking again must report the end once more and not start over.
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_GETNEXT, &after), TWRC_ENDOFLIST);
  TW_IDENTITY byDefault{};
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_GETDEFAULT, &byDefault), TWRC_SUCCESS);
  EXPECT_EQ(byDefault.Id, all.at(0).Id);
}

TEST_F(Dsm, OpensASourceByNameByIdOrTheDefault) {
  const std::vector<TW_IDENTITY> all = List();
  TW_IDENTITY byName = Named("TestSourceB1x");
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &byName), TWRC_SUCCESS);
  // Asks by name for a source that is already open. byName keeps the Id from the first open, which
  // the close below needs.
  TW_IDENTITY again = Named("TestSourceB1x");
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &again), TWRC_FAILURE);
  EXPECT_EQ(DsmCondition(), TWCC_SEQERROR);
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_CLOSEDS, &byName), TWRC_SUCCESS);

  // Only the Id is given, so the name checked after the open must have been filled in by the DSM.
  TW_IDENTITY byId{};
  for (const TW_IDENTITY& id : all)
    if (std::strcmp(id.ProductName, "TestSourceA") == 0) byId.Id = id.Id;
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &byId), TWRC_SUCCESS);
  EXPECT_STREQ(byId.ProductName, "TestSourceA");
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_CLOSEDS, &byId), TWRC_SUCCESS);

  // With neither name nor Id, the DSM must pick the default, which is the first source listed.
  TW_IDENTITY byDefault{};
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &byDefault), TWRC_SUCCESS);
  EXPECT_EQ(byDefault.Id, all.at(0).Id);
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_CLOSEDS, &byDefault), TWRC_SUCCESS);
}

TEST_F(Dsm, RefusedOpensSayWhy) {
  struct Case { const char* name; TW_UINT16 condition; };
  // The first case never reaches a source. In the second the source itself holds TWCC_DENIED, so
  // the DSM has to collect that condition and report it as its own.
  const Case table[] = {{"NoSuchSource", TWCC_NODS}, {"TestSourceRefuses", TWCC_DENIED}};
  for (const Case& c : table) {
    TW_IDENTITY id = Named(c.name);
    EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE) << c.name;
    EXPECT_EQ(DsmCondition(), c.condition) << c.name;
    EXPECT_EQ(DsmCondition(), TWCC_SUCCESS) << "reading the status clears it";
  }
}

TEST_F(Dsm, SendsTheEntryPointsBeforeOpeningOnlyATwain2Source) {
  struct Case { const char* file; const char* name; bool expectEntryPoint; };
  const Case table[] = {{"sub\\TestSourceA.ds", "TestSourceA", true},
                        {"TestSourceB1x.ds", "TestSourceB1x", false}};
  for (const Case& c : table) {
    HeldSource held(c.file);
    ASSERT_NE(held.module, nullptr) << c.file;
    const size_t before = held.Log().size();
    TW_IDENTITY id = Named(c.name);
    ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
    const std::vector<Received> log = held.Log();
    std::vector<TW_UINT16> dats;
    for (size_t i = before; i < log.size(); ++i) dats.push_back(log[i].dat);
    const std::vector<TW_UINT16> expected =
        c.expectEntryPoint ? std::vector<TW_UINT16>{DAT_ENTRYPOINT, DAT_IDENTITY}
                           : std::vector<TW_UINT16>{DAT_IDENTITY};
    EXPECT_EQ(dats, expected) << c.name;
    // The list above holds only DATs, so this confirms that the final DAT_IDENTITY was the open
    // and not an identity query.
    EXPECT_EQ(log.back().msg, MSG_OPENDS);
    EXPECT_EQ(log.back().originId, app_.Id);
    EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
  }
}

TEST_F(Dsm, ClosingTheDsmClosesAnOpenSourceInOrder) {
  HeldSource held("sub\\TestSourceA.ds");
  TW_IDENTITY id = Named("TestSourceA");
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
  const size_t before = held.Log().size();
  ASSERT_EQ(Call(nullptr, DAT_PARENT, MSG_CLOSEDSM, &window_), TWRC_SUCCESS);
  const std::vector<Received> log = held.Log();
  std::vector<std::pair<TW_UINT16, TW_UINT16>> sent;
  for (size_t i = before; i < log.size(); ++i) sent.emplace_back(log[i].dat, log[i].msg);
  // The source was never enabled, yet the full wind-down is expected: transfers end first, then
  // the interface is disabled, then the source closes.
  const std::vector<std::pair<TW_UINT16, TW_UINT16>> expected = {
      {DAT_PENDINGXFERS, MSG_ENDXFER}, {DAT_PENDINGXFERS, MSG_RESET},
      {DAT_USERINTERFACE, MSG_DISABLEDS}, {DAT_IDENTITY, MSG_CLOSEDS}};
  EXPECT_EQ(sent, expected);
  // Open again for TearDown.
  ASSERT_EQ(Call(nullptr, DAT_PARENT, MSG_OPENDSM, &window_), TWRC_SUCCESS);
}

TEST_F(Dsm, PassesOtherTripletsToTheOpenSourceAndRefusesUnknownDestinations) {
  HeldSource held("sub\\TestSourceA.ds");
  TW_IDENTITY id = Named("TestSourceA");
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(Call(&id, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(held.Log().back().dat, DAT_PENDINGXFERS);
  EXPECT_EQ(held.Log().back().originId, app_.Id);

  // Everything but the Id still matches an open source, so the refusal shows that destinations are
  // matched by Id.
  TW_IDENTITY stranger = id;
  stranger.Id = 9999;
  EXPECT_EQ(Call(&stranger, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
  EXPECT_EQ(DsmCondition(), TWCC_BADDEST);
  // Capabilities belong to a source, so the DSM refuses this when addressed itself. pending only
  // fills the data argument.
  EXPECT_EQ(Call(nullptr, DAT_CAPABILITY, MSG_GET, &pending), TWRC_FAILURE);
  EXPECT_EQ(DsmCondition(), TWCC_BADPROTOCOL);
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
}

TEST_F(Dsm, HandsOutEntryPointsOnlyForTheRightSize) {
  TW_ENTRYPOINT points{};
  // The packed structure is a 4-byte size and five pointers: 4 + 5 * 8 = 44 in a 64-bit build, 4 +
  // 5 * 4 = 24 in a 32-bit one.
  points.Size = sizeof points == 44 ? 24 : 44;  // the other width's
  EXPECT_EQ(Call(nullptr, DAT_ENTRYPOINT, MSG_GET, &points), TWRC_FAILURE);
  EXPECT_EQ(DsmCondition(), TWCC_BADVALUE);
  points.Size = sizeof points;
  ASSERT_EQ(Call(nullptr, DAT_ENTRYPOINT, MSG_GET, &points), TWRC_SUCCESS);
  ASSERT_NE(points.DSM_MemAllocate, nullptr);
  TW_HANDLE block = points.DSM_MemAllocate(100);
  ASSERT_NE(block, nullptr);
  auto* bytes = static_cast<uint8_t*>(points.DSM_MemLock(block));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[99], 0) << "blocks are zeroed";
  points.DSM_MemUnlock(block);
  points.DSM_MemFree(block);
  EXPECT_EQ(reinterpret_cast<void*>(points.DSM_Entry),
            reinterpret_cast<void*>(entry_));
}

TEST_F(Dsm, DeliversNotificationsToTheCallbackOnTheSourcesThread) {
  HeldSource held("sub\\TestSourceA.ds");
  TW_IDENTITY id = Named("TestSourceA");
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
  TW_CALLBACK callback{RecordCallback, 0, 0};
  ASSERT_EQ(Call(&id, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback), TWRC_SUCCESS);
  const size_t before = held.Log().size();
  ASSERT_EQ(held.Notify(MSG_XFERREADY, true), TWRC_SUCCESS);
  EXPECT_EQ(Called.calls, 1);
  EXPECT_EQ(Called.msg, MSG_XFERREADY);
  EXPECT_EQ(Called.dat, DAT_NULL);
  // The roles are reversed from the application's calls: here the source is the origin and the
  // application the destination.
  EXPECT_EQ(Called.originId, id.Id);
  EXPECT_EQ(Called.destId, app_.Id);
  EXPECT_NE(Called.thread, GetCurrentThreadId());
  EXPECT_EQ(held.Log().size(), before) << "the DSM answers a notification itself";

  // The refusal must come before the callback is reached, which is why the call count below stays
  // at 1.
  EXPECT_EQ(held.Notify(MSG_ENDXFER, false), TWRC_FAILURE) << "not a notification";
  EXPECT_EQ(DsmCondition(), TWCC_BADPROTOCOL);
  EXPECT_EQ(Called.calls, 1);
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
}

TEST_F(Dsm, WithoutACallbackKeepsTheLastNotificationForProcessEvent) {
  HeldSource held("sub\\TestSourceA.ds");
  TW_IDENTITY id = Named("TestSourceA");
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
  MSG drain;
  // WM_NULL is zero, and PeekMessage treats two zero bounds as no filter, so a leftover message
  // would satisfy the wake check below. The queue is emptied first.
  while (PeekMessageA(&drain, nullptr, 0, 0, PM_REMOVE)) {}
  ASSERT_EQ(held.Notify(MSG_CLOSEDSREQ, true), TWRC_SUCCESS);
  ASSERT_EQ(held.Notify(MSG_XFERREADY, true), TWRC_SUCCESS);
  EXPECT_EQ(Called.calls, 0);

  MSG woken{};
  ASSERT_TRUE(PeekMessageA(&woken, window_, WM_NULL, WM_NULL, PM_REMOVE))
      << "the parent window is woken";
  const size_t before = held.Log().size();
  // TWMessage starts at 0xFFFF so that a value written by the DSM or the source can be told from
  // an untouched field.
  TW_EVENT event{&woken, 0xFFFF};
  EXPECT_EQ(Call(&id, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_XFERREADY) << "a later message replaces an unread one";
  EXPECT_EQ(held.Log().size(), before) << "the DSM answered without the source";

  event.TWMessage = 0xFFFF;
  // The previous call emptied the slot, so this event goes on to the source, which writes MSG_NULL
  // and declines it.
  EXPECT_EQ(Call(&id, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_NULL);
  EXPECT_EQ(held.Log().back().dat, DAT_EVENT) << "an empty slot lets the source answer";
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
}

TEST(DsmClosed, RefusesEverythingButOpenAndStatus) {
  HMODULE module = LoadLibraryA("TWAINDSM.dll");
  ASSERT_NE(module, nullptr);
  auto entry = reinterpret_cast<DSMENTRYPROC>(
      reinterpret_cast<void*>(GetProcAddress(module, "DSM_Entry")));
  TW_IDENTITY app{};
  TW_IDENTITY id{};
  // Leaves TWCC_SEQERROR behind, which the status call below must be able to read although the DSM
  // is closed.
  EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE);
  TW_STATUS status{};
  EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_SEQERROR);
  EXPECT_EQ(entry(nullptr, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_FAILURE);
  FreeLibrary(module);
}

}  // namespace
