// The scanner's state machine and sessions, through its DS_Entry.
#include "vscanner_fixture.hpp"

namespace vscanner_test {
namespace {

using vscanner::State;

TEST_F(ScannerTest, IdentityIsAnOwnTwain2DataSource) {
  TW_IDENTITY before{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &before), TWRC_SUCCESS);
  EXPECT_STREQ(before.Manufacturer, "Orvale");
  EXPECT_STREQ(before.ProductName, "Virtual Scanner");
  // The cast hands gtest a copy rather than a reference to a field of a TWAIN structure, which is
  // packed.
  EXPECT_EQ(TW_UINT32(before.SupportedGroups), DF_DS2 | DG_CONTROL | DG_IMAGE);
  // Major and minor are joined into one number, so 2.4 gives 24 and passes, and 3.0 gives 30 and
  // passes as well, which a test of the minor alone would refuse.
  EXPECT_GE(before.ProtocolMajor * 10 + before.ProtocolMinor, 24);
  // Enumeration by the DSM calls it with no origin before any open.
  EXPECT_EQ(vscanner::Entry(*scanner, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &before),
            TWRC_SUCCESS);
  // Open passes the Id 7 in the identity of MSG_OPENDS; the scanner has to keep it and give it
  // back here.
  Open();
  TW_IDENTITY after{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &after), TWRC_SUCCESS);
  EXPECT_EQ(after.Id, 7u) << "the Id the DSM gave at MSG_OPENDS";
}

// One row per triplet and state: what a call in that state gives.
struct StateCase {
  const char* name;
  State state;
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  Result expected;
};

class StateMachineTest : public ScannerTest, public ::testing::WithParamInterface<StateCase> {
 protected:
  // Brings the scanner to `state` the way an application does.
  void Reach(State state) {
    // Each later state is reached through the earlier ones, so the function stops as soon as the
    // wanted one is there: Loaded, Open, then Enabled, Ready or Transferring.
    if (state == State::Loaded) return;
    Open();
    if (state == State::Open) return;
    Enable();
    // Enable also delivers MSG_XFERREADY and so ends in Ready. MSG_RESET drops the pending images,
    // which takes the scanner back to Enabled.
    if (state == State::Enabled) {
      TW_PENDINGXFERS pending{};
      ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
      return;
    }
    if (state == State::Ready) return;
    TW_HANDLE dib = nullptr;
    // A finished native transfer with no MSG_ENDXFER after it leaves the scanner in Transferring.
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
    movable::Free(dib);
  }
};

TEST_P(StateMachineTest, TripletInState) {
  const StateCase& c = GetParam();
  Reach(c.state);
  // The ASSERTs in Reach leave only Reach, so the state is checked again before the triplet is
  // tried; otherwise a wrong start could pass for a wrong answer.
  ASSERT_EQ(scanner->state, c.state);
  // One zeroed, aligned buffer serves as the structure of whichever triplet the row names. The
  // lines below fill in just those for which zeros would not do.
  alignas(8) uint8_t data[2048] = {};
  TW_CAPABILITY* cap = reinterpret_cast<TW_CAPABILITY*>(data);
  if (c.dat == DAT_CAPABILITY) *cap = {ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
  // FileName is the first field of TW_SETUPFILEXFER, so the string can be written at the start of
  // the buffer. The Format behind it stays 0, which is TWFF_TIFF.
  if (c.dat == DAT_SETUPFILEXFER) std::strcpy(reinterpret_cast<char*>(data), "state.tif");
  // The group is a 32-bit value stored low byte first; the upper bytes are zero already.
  if (c.dat == DAT_XFERGROUP) data[1] = 0, data[0] = DG_IMAGE;
  EXPECT_EQ(CallWithStatus(c.dg, c.dat, c.msg, data), c.expected);
  // Containers and images handed out by a successful call belong to the application. After a
  // refused call the handle field still holds the null it was given.
  if (c.dat == DAT_CAPABILITY) movable::Free(cap->hContainer);
  if (c.dat == DAT_IMAGENATIVEXFER) movable::Free(*reinterpret_cast<TW_HANDLE*>(data));
}

constexpr Result kOk{TWRC_SUCCESS, TWCC_SUCCESS};
// kSeq is the answer to a known operation in the wrong state, kBadProtocol the answer to an
// operation the scanner doesn't have. The second wins: in State::Open a native MSG_GET gives kSeq,
// but a native MSG_SET gives kBadProtocol.
constexpr Result kSeq{TWRC_FAILURE, TWCC_SEQERROR};
constexpr Result kBadProtocol{TWRC_FAILURE, TWCC_BADPROTOCOL};

// The rows pin both sides of a boundary where they can: capabilities may be read up to
// Transferring but reset only in Open, and extended image information is refused in Ready because
// the image has not been transferred yet. CloseOpen and the rows that start in Loaded also need
// DAT_STATUS to answer while no source is open, as CallWithStatus asks for it after the call.
const StateCase kStateCases[] = {
    {"CapGetBeforeOpen", State::Loaded, DG_CONTROL, DAT_CAPABILITY, MSG_GET, kSeq},
    {"CapGetOpen", State::Open, DG_CONTROL, DAT_CAPABILITY, MSG_GET, kOk},
    {"CapGetEnabled", State::Enabled, DG_CONTROL, DAT_CAPABILITY, MSG_GET, kOk},
    {"CapGetTransferring", State::Transferring, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, kOk},
    {"CapResetOpen", State::Open, DG_CONTROL, DAT_CAPABILITY, MSG_RESET, kOk},
    {"CapResetEnabled", State::Enabled, DG_CONTROL, DAT_CAPABILITY, MSG_RESET, kSeq},
    {"CapResetAllReady", State::Ready, DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, kSeq},
    {"EnableTwice", State::Enabled, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, kSeq},
    {"DisableWhenOpen", State::Open, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, kSeq},
    {"DisableWhenReady", State::Ready, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, kSeq},
    {"DisableEnabled", State::Enabled, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, kOk},
    {"CloseWhenEnabled", State::Enabled, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, kSeq},
    {"CloseOpen", State::Open, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, kOk},
    {"OpenTwice", State::Open, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, kSeq},
    {"ImageInfoOpen", State::Open, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, kSeq},
    {"ImageInfoReady", State::Ready, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, kOk},
    {"ImageInfoTransferring", State::Transferring, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, kOk},
    {"NativeOpen", State::Open, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, kSeq},
    {"NativeSetOpen", State::Open, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_SET, kBadProtocol},
    {"MemSetOpen", State::Open, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_SET, kBadProtocol},
    {"MemGetEnabled", State::Enabled, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, kSeq},
    {"NativeTwice", State::Transferring, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, kSeq},
    {"FileInTransferring", State::Transferring, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, kSeq},
    {"ExtInfoReady", State::Ready, DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, kSeq},
    {"EndXferEnabled", State::Enabled, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, kSeq},
    {"EndXferTransferring", State::Transferring, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, kOk},
    {"PendingResetTransferring", State::Transferring, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, kSeq},
    {"PendingGetOpen", State::Open, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, kOk},
    {"SetupMemTransferring", State::Transferring, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, kSeq},
    {"SetupMemReady", State::Ready, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, kOk},
    {"SetupFileSetReady", State::Ready, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, kOk},
    {"SetupFileResetEnabled", State::Enabled, DG_CONTROL, DAT_SETUPFILEXFER, MSG_RESET, kSeq},
    {"LayoutGetEnabled", State::Enabled, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, kOk},
    {"LayoutResetEnabled", State::Enabled, DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, kSeq},
    {"LayoutGetCurrent", State::Open, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETCURRENT, kBadProtocol},
    {"XferGroupSetEnabled", State::Enabled, DG_CONTROL, DAT_XFERGROUP, MSG_SET, kSeq},
    {"XferGroupSetOpen", State::Open, DG_CONTROL, DAT_XFERGROUP, MSG_SET, kOk},
    {"CustomDataEnabled", State::Enabled, DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, kSeq},
    {"UnknownDat", State::Open, DG_CONTROL, 0x0077, MSG_GET, kBadProtocol},
    {"AudioGroup", State::Open, DG_AUDIO, DAT_AUDIOINFO, MSG_GET, kBadProtocol},
    {"StatusUtf8", State::Open, DG_CONTROL, DAT_STATUSUTF8, MSG_GET, kBadProtocol},
    {"EventOpen", State::Open, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, {TWRC_NOTDSEVENT, TWCC_SUCCESS}},
    {"EventBeforeOpen", State::Loaded, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, kSeq},
};

// The row's name becomes part of the test's name, so names have to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Table, StateMachineTest, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerTest, StatusReturnsTheConditionOnceThenClearsIt) {
  Open();
  // The null data pointer is not what is reported: in State::Open the wrong state is found first.
  // CallWithStatus has already fetched the condition once, so the read that follows must find it
  // cleared.
  EXPECT_EQ(CallWithStatus(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, nullptr), kSeq);
  TW_STATUS status{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_SUCCESS);
}

TEST_F(ScannerTest, NullDataIsABadValue) {
  Open();
  // Reading the layout is allowed in State::Open, so the call gets past the state check and the
  // null pointer is what fails.
  EXPECT_EQ(CallWithStatus(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, nullptr),
            (Result{TWRC_FAILURE, TWCC_BADVALUE}));
}

TEST_F(ScannerTest, NotificationsWaitUntilTheTripletHasReturned) {
  Open();
  TW_USERINTERFACE ui{1, 1, nullptr};
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_TRUE(Notifications().empty()) << "nothing is sent inside MSG_ENABLEDS";
  // The step to Ready belongs to the delivery, not to MSG_ENABLEDS. An application therefore can't
  // find the scanner ready before it has been told.
  EXPECT_EQ(scanner->state, State::Enabled);
  ASSERT_TRUE(vscanner::HasNotifications(*scanner));
  vscanner::DeliverNotifications(*scanner);
  EXPECT_EQ(Notifications(), std::vector<TW_UINT16>{MSG_XFERREADY});
  EXPECT_EQ(scanner->state, State::Ready);
  EXPECT_FALSE(vscanner::HasNotifications(*scanner));
}

// Under a TWAIN 2 DSM (an entry point given) an application's DAT_EVENT
// never takes a notification: one that registered a callback ignores what
// DAT_EVENT returns and would wait for ever. Under a 1.x DSM DAT_EVENT is
// the only way it can go.
TEST_F(ScannerTest, ProcessEventHandsNotificationsBackOnlyWithoutAnEntryPoint) {
  Open();
  TW_USERINTERFACE ui{0, 0, nullptr};
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  // TWMessage starts as 0xFFFF so that MSG_NULL afterwards proves the scanner wrote the field even
  // though it had nothing to hand back.
  TW_EVENT event{nullptr, 0xFFFF};
  EXPECT_EQ(Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_NULL);
  // The DAT_EVENT call above must not have used up the notification; it still goes out through the
  // entry point.
  vscanner::DeliverNotifications(*scanner);
  EXPECT_EQ(Notifications(), std::vector<TW_UINT16>{MSG_XFERREADY});
  EXPECT_EQ(scanner->state, State::Ready);

  auto old = std::make_unique<vscanner::Scanner>();  // under a 1.x DSM: no DAT_ENTRYPOINT
  TW_IDENTITY identity{};
  identity.Id = 8;
  ASSERT_EQ(vscanner::Entry(*old, &app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity), TWRC_SUCCESS);
  ASSERT_EQ(vscanner::Entry(*old, &app, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  // HasNotifications speaks for the entry point route. Without one it stays false though
  // MSG_XFERREADY is waiting for DAT_EVENT.
  EXPECT_FALSE(vscanner::HasNotifications(*old));
  event = {nullptr, 0xFFFF};
  EXPECT_EQ(vscanner::Entry(*old, &app, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_XFERREADY);
  // Handing the message back through DAT_EVENT moves the state on just as DeliverNotifications
  // does on the other route.
  EXPECT_EQ(old->state, State::Ready);
  // The message was taken off by the call before, so the next event finds nothing and TWMessage is
  // set back to MSG_NULL.
  EXPECT_EQ(vscanner::Entry(*old, &app, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_NULL);
}

// The TWAIN 1.x personality of old drivers: the identity a DSM reads before
// opening says 1.9 without DF_DS2, DAT_ENTRYPOINT is unknown, and the
// session keeps the personality it opened with. Only the standalone source
// takes it: the companion's built-in scanner never sees DAT_EVENT.
TEST_F(ScannerTest, Twain1PersonalityKnowsNoEntryPointAndNotifiesThroughEvent) {
  setenv("ORVALE_VSCANNER_TWAIN", "1", 1);
  struct Case {
    bool ownSource;
    TW_UINT16 protocolMajor;
    TW_UINT32 ds2;
  };
  // The same variable is set in both rounds; ownSource alone decides. The standalone source
  // reports major version 1 without DF_DS2, the built-in one stays at 2 with the flag.
  for (const Case c : {Case{true, 1, 0}, Case{false, 2, DF_DS2}}) {
    SCOPED_TRACE(c.ownSource ? "standalone" : "built-in");
    scanner = std::make_unique<vscanner::Scanner>();
    scanner->ownSource = c.ownSource;
    TW_IDENTITY identity{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    EXPECT_EQ(identity.ProtocolMajor, c.protocolMajor);
    EXPECT_EQ(identity.SupportedGroups & DF_DS2, c.ds2);
  }
  scanner = std::make_unique<vscanner::Scanner>();
  scanner->ownSource = true;
  TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), RecordingDsm, MemAllocate, MemFree, MemLock, MemUnlock};
  // The refused entry point leaves this scanner without a DSM to call, which the silent
  // DeliverNotifications further down depends on.
  EXPECT_EQ(CallWithStatus(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry),
            (Result{TWRC_FAILURE, TWCC_BADPROTOCOL}));
  TW_IDENTITY identity{};
  identity.Id = 9;
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity), TWRC_SUCCESS);
  // MSG_OPENDS writes the scanner's own identity into the structure it was given, so the
  // personality can be read from it without another call.
  EXPECT_EQ(identity.SupportedGroups & DF_DS2, 0u);
  EXPECT_EQ(identity.ProtocolMinor, 9);
  // The variable goes away while the source is open. A scanner that looked at it on each MSG_GET
  // would now report version 2.
  unsetenv("ORVALE_VSCANNER_TWAIN");
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
  EXPECT_EQ(identity.ProtocolMajor, 1) << "the session keeps its personality";
  TW_USERINTERFACE ui{0, 0, nullptr};
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  // Delivery without an entry point must neither send the notification nor lose it: DAT_EVENT
  // picks it up below, and only then is the state Ready.
  vscanner::DeliverNotifications(*scanner);
  EXPECT_TRUE(Notifications().empty()) << "no DSM entry to notify through";
  TW_EVENT event{nullptr, 0xFFFF};
  EXPECT_EQ(Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_XFERREADY);
  EXPECT_EQ(scanner->state, State::Ready);
}

// With a notify delay MSG_ENABLEDS raises nothing itself; the scanner's
// owner is told once, and the raise counts only for the session it was made for.
TEST_F(ScannerTest, DeferredNotificationIsRaisedOnlyForItsOwnSession) {
  setenv("ORVALE_VSCANNER_NOTIFY_DELAY", "250", 1);
  Open();
  // The delay is read at MSG_OPENDS, so the variable can be removed at once; the 250 still holds
  // for both times the source is enabled below.
  unsetenv("ORVALE_VSCANNER_NOTIFY_DELAY");
  TW_USERINTERFACE ui{0, 0, nullptr};
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_FALSE(vscanner::HasNotifications(*scanner));
  uint32_t delay = 0, session = 0, again = 0;
  // TakeDeferred gives the owner the delay to wait and the session number to pass to RaiseDeferred
  // when the time is up.
  ASSERT_TRUE(vscanner::TakeDeferred(*scanner, delay, session));
  EXPECT_EQ(delay, 250u);
  EXPECT_FALSE(vscanner::TakeDeferred(*scanner, delay, again)) << "told once";
  // A raise with another session's number is refused and must not use up the pending one, since
  // the right number still works on the next line.
  EXPECT_FALSE(vscanner::RaiseDeferred(*scanner, session + 1));
  // RaiseDeferred only queues MSG_XFERREADY. DeliverNotifications sends it and moves the state, as
  // without a delay.
  ASSERT_TRUE(vscanner::RaiseDeferred(*scanner, session));
  EXPECT_FALSE(vscanner::RaiseDeferred(*scanner, session)) << "raised once";
  vscanner::DeliverNotifications(*scanner);
  EXPECT_EQ(Notifications(), std::vector<TW_UINT16>{MSG_XFERREADY});
  EXPECT_EQ(scanner->state, State::Ready);

  // Disabled before the delay ran out: the late raise finds nothing.
  TW_PENDINGXFERS pending{};
  // MSG_DISABLEDS is refused in Ready, so the pending image is dropped first to get back to
  // Enabled.
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_TRUE(vscanner::TakeDeferred(*scanner, delay, session));
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  // The number was right when it was taken, but MSG_DISABLEDS ended that session. Without this
  // refusal a late timer would announce an image to an application that has already disabled the
  // source.
  EXPECT_FALSE(vscanner::RaiseDeferred(*scanner, session));
  EXPECT_FALSE(vscanner::HasNotifications(*scanner));
}

TEST_F(ScannerTest, UiOnlySessionEndsWithCloseDsOk) {
  Open();
  TW_USERINTERFACE ui{1, 0, nullptr};
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &ui), TWRC_SUCCESS);
  vscanner::DeliverNotifications(*scanner);
  // No image is offered in such a session: MSG_CLOSEDSOK comes alone, and the state stays Enabled,
  // from where the application may disable the source.
  EXPECT_EQ(Notifications(), std::vector<TW_UINT16>{MSG_CLOSEDSOK});
  EXPECT_EQ(scanner->state, State::Enabled);
}

// Pages a session gives: feeder or flatbed, simplex or duplex, the
// transfer count, and the pages in the feeder from the environment.
struct FeederCase {
  const char* name;
  const char* pages;  // ORVALE_VSCANNER_PAGES, or NULL
  bool feeder;
  bool duplex;
  // -1 sets no limit; a positive count caps the images, not the sheets.
  int16_t xferCount;
  uint16_t images;
};

class FeederTest : public ScannerTest, public ::testing::WithParamInterface<FeederCase> {};

TEST_P(FeederTest, SessionGivesItsImagesThenEnds) {
  const FeederCase& c = GetParam();
  // The page count has to be set before Open, because MSG_OPENDS reads it. TearDown removes it.
  if (c.pages) setenv("ORVALE_VSCANNER_PAGES", c.pages, 1);
  Open();
  ASSERT_EQ(SetOneValue(CAP_FEEDERENABLED, TWTY_BOOL, c.feeder), TWRC_SUCCESS);
  ASSERT_EQ(SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, c.duplex), TWRC_SUCCESS);
  // The cast keeps the sign out of the upper half of the 32-bit item: -1 goes in as 0x0000FFFF,
  // not 0xFFFFFFFF.
  ASSERT_EQ(SetOneValue(CAP_XFERCOUNT, TWTY_INT16, uint16_t(c.xferCount)), TWRC_SUCCESS);
  Enable();
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  // The count includes the image that is ready now, so it is the full number before the first
  // transfer.
  EXPECT_EQ(pending.Count, c.images);
  uint16_t transferred = 0;
  do {
    TW_HANDLE dib = nullptr;
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
    movable::Free(dib);
    ++transferred;
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    // MSG_ENDXFER reports what is left after the image it ends: four sheets give 3, 2, 1 and 0.
    EXPECT_EQ(pending.Count, c.images - transferred);
  } while (pending.Count != 0 && transferred < 100);
  EXPECT_EQ(transferred, c.images);
  // The MSG_ENDXFER that finds nothing left goes back to Enabled by itself, so MSG_DISABLEDS is
  // accepted without a MSG_RESET.
  EXPECT_EQ(scanner->state, State::Enabled);
  EXPECT_EQ(Notifications(), std::vector<TW_UINT16>{MSG_XFERREADY}) << "one XFERREADY a session";
  TW_USERINTERFACE ui{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
}

// The image count is sheets times sides, cut to the transfer count: 3 sheets in duplex give 6, 4
// sheets with a count of 2 give 2, and 2 sheets with a count of 5 still give 2. The flatbed holds
// one page, so the 5 in its row has no effect.
const FeederCase kFeederCases[] = {
    {"FlatbedGivesOne", "5", false, false, -1, 1},
    {"FeederDefaultOneSheet", nullptr, true, false, -1, 1},
    {"FeederAllSheets", "4", true, false, -1, 4},
    {"DuplexTwoSidesASheet", "3", true, true, -1, 6},
    {"TransferCountLimits", "4", true, false, 2, 2},
    {"TransferCountAboveSheets", "2", true, false, 5, 2},
};
INSTANTIATE_TEST_SUITE_P(Table, FeederTest, ::testing::ValuesIn(kFeederCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerTest, ResetEndsTheSessionsImages) {
  setenv("ORVALE_VSCANNER_PAGES", "3", 1);
  Open();
  Enable();
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  // Three sheets were pending and none was transferred; one reset drops them all, where
  // MSG_ENDXFER would drop one.
  EXPECT_EQ(pending.Count, 0);
  EXPECT_EQ(scanner->state, State::Enabled);
}

TEST_F(ScannerTest, PaperJamFailsThatImageAndEmptiesTheFeeder) {
  setenv("ORVALE_VSCANNER_PAGES", "3", 1);
  // The number in a fault counts images from 1, so the first transfer works and the second one
  // jams.
  setenv("ORVALE_VSCANNER_FAULT", "jam:2", 1);
  Open();
  Enable();
  TW_HANDLE dib = nullptr;
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
  movable::Free(dib);
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  // The jam doesn't show in the count beforehand: two images are still promised until the transfer
  // is tried.
  ASSERT_EQ(pending.Count, 2);
  dib = nullptr;
  EXPECT_EQ(CallWithStatus(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib),
            (Result{TWRC_FAILURE, TWCC_PAPERJAM}));
  EXPECT_EQ(dib, nullptr);
  EXPECT_EQ(scanner->state, State::Ready) << "a failed transfer stays in state 6";
  // After a failed transfer MSG_ENDXFER is accepted in Ready too. It reports 0 and not 1, because
  // the third sheet is given up with the jammed one.
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 0);
  EXPECT_EQ(scanner->state, State::Enabled);
}

TEST_F(ScannerTest, CancelAsksToCloseInsteadOfTheImage) {
  for (const char* fault : {"cancel:1", "cancel:2"}) {
    SCOPED_TRACE(fault);
    // Both rounds share the global list, so what the first one recorded has to go before the
    // second is compared.
    Notifications().clear();
    scanner = std::make_unique<vscanner::Scanner>();
    setenv("ORVALE_VSCANNER_PAGES", "3", 1);
    setenv("ORVALE_VSCANNER_FAULT", fault, 1);
    Open();
    Enable();
    if (std::strcmp(fault, "cancel:2") == 0) {
      TW_HANDLE dib = nullptr;
      ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
      movable::Free(dib);
      TW_PENDINGXFERS pending{};
      ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
      // Two sheets are left in the feeder, but the cancel ends the session's images. The request
      // to close is raised inside MSG_ENDXFER and, like other notifications, waits for
      // DeliverNotifications.
      EXPECT_EQ(pending.Count, 0);
      vscanner::DeliverNotifications(*scanner);
      EXPECT_EQ(Notifications(), (std::vector<TW_UINT16>{MSG_XFERREADY, MSG_CLOSEDSREQ}));
    } else {
      // A cancel at the first image comes in place of MSG_XFERREADY, so Enable leaves the scanner
      // in Enabled and not in Ready.
      EXPECT_EQ(Notifications(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
    }
    EXPECT_EQ(scanner->state, State::Enabled);
  }
}

// A part that can't be read falls back to its default and clears `valid`, while the good parts
// beside it are kept: "bogus,jam:2,hang:3" still gives a jam at 2 and a hang at 3. A number has to
// fill its whole text, so "3pages" gives 1 sheet and not 3, and 40000 is out of range for both
// sheets and delay. An empty delay counts as none and stays valid.
TEST_F(ScannerTest, EnvironmentIsParsedStrictly) {
  const struct {
    const char* pages;
    const char* faults;
    const char* delay;
    vscanner::Environment expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, {1, 0, 0, 0, 0, 0, true}},
      {"12", "jam:3", "", {12, 3, 0, 0, 0, 0, true}},
      {"2", "cancel:4,jam:1", "500", {2, 1, 4, 0, 500, 0, true}},
      {"-3", "jam:x,cancel:", "-1", {1, 0, 0, 0, 0, 0, false}},
      {"40000", "bogus,jam:2,hang:3", "40000", {1, 2, 0, 3, 0, 0, false}},
      {"1", "hang:", "x", {1, 0, 0, 0, 0, 0, false}},
      {"3pages", nullptr, nullptr, {1, 0, 0, 0, 0, 0, false}},
      {"2", "jam:2x", nullptr, {2, 0, 0, 0, 0, 0, false}},
      {"abc", nullptr, nullptr, {1, 0, 0, 0, 0, 0, false}},
      {"3", "crash:2", nullptr, {3, 0, 0, 0, 0, 2, true}},
  };
  for (const auto& c : cases) {
    // The strings are passed in directly, so the table needs no setenv and a null can stand for a
    // variable that isn't set.
    const vscanner::Environment env = vscanner::ReadEnvironment(c.pages, c.faults, c.delay);
    // The fields are compared one by one so that a failure names the string behind it; the
    // conditional keeps a null pointer out of the stream.
    EXPECT_EQ(env.sheets, c.expected.sheets) << (c.pages ? c.pages : "(none)");
    EXPECT_EQ(env.jamAt, c.expected.jamAt) << (c.faults ? c.faults : "(none)");
    EXPECT_EQ(env.cancelAt, c.expected.cancelAt) << (c.faults ? c.faults : "(none)");
    EXPECT_EQ(env.hangAt, c.expected.hangAt) << (c.faults ? c.faults : "(none)");
    EXPECT_EQ(env.notifyDelayMs, c.expected.notifyDelayMs) << (c.delay ? c.delay : "(none)");
    EXPECT_EQ(env.crashAt, c.expected.crashAt) << (c.faults ? c.faults : "(none)");
    EXPECT_EQ(env.valid, c.expected.valid) << (c.pages ? c.pages : "(none)") << " / "
                                           << (c.faults ? c.faults : "(none)");
  }
}

// A value that means nothing is refused at MSG_OPENDS rather than ignored.
TEST_F(ScannerTest, AMalformedEnvironmentRefusesTheOpen) {
  setenv("ORVALE_VSCANNER_PAGES", "three", 1);
  TW_IDENTITY id{};
  EXPECT_EQ(CallWithStatus(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), (Result{TWRC_FAILURE, TWCC_BADVALUE}));
  // A refused open changes no state, so the same scanner can be opened once the value is
  // corrected. That works because each MSG_OPENDS reads the environment again.
  EXPECT_EQ(scanner->state, State::Loaded);
  setenv("ORVALE_VSCANNER_PAGES", "3", 1);
  EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
}

}  // namespace
}  // namespace vscanner_test
