// The companion's loop over in-memory messages: request bytes in, the
// virtual scanner behind it, response bytes out, sections through a
// stand-in of the application's process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "companion/exchanges/entry_point.hpp"
#include "companion/process/command_line.hpp"
#include "companion/server/serve.hpp"
#include "movable/movable.hpp"
#include "movable/movable_native.hpp"
#include "protocol/extinfo_entries.hpp"
#include "protocol/header.hpp"
#include "protocol/transfer_body.hpp"
#include "support/companion_application_native.hpp"
#include "vscanner/scanner.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using protocol::LoadU16;
using protocol::LoadU32;
using protocol::StoreU16;
using protocol::StoreU32;

using companion_support::FakeApplication;

using companion_support::Backend;
using companion_support::BackendEntry;

// A copy of one answer with its header fields read out, so a test can hold several answers while
// the loop's output buffer is used again.
struct Response {
  uint32_t length;
  uint32_t returnCode;
  uint32_t dataOffset;
  Bytes message;
  // The offset counts from the start of the message, and 0 means no body. A body of zero bytes
  // gives the same empty vector, so a test that has to tell the two apart looks at dataOffset.
  Bytes Body() const { return dataOffset ? Bytes(message.begin() + dataOffset, message.end()) : Bytes{}; }
};

// A body that isn't empty always sets the data offset. The withBody flag is for the remaining
// case, a body announced but with no bytes in it, which leaves the message at its 176-byte header.
Bytes Request(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const Bytes& body = {}, bool withBody = false) {
  using namespace protocol;
  Bytes m(request::kHeaderSize + body.size());
  EncodeRequestHeader(m.data(), uint32_t(m.size()), nullptr, dg, dat, msg, withBody || !body.empty());
  std::copy(body.begin(), body.end(), m.begin() + request::kHeaderSize);
  return m;
}

// The return code of a response that passes the data source's check.
uint32_t ReturnCodeOf(const uint8_t* response, uint32_t length) {
  protocol::ResponseView header{};
  EXPECT_EQ(protocol::VerifyResponse({response, length}, header), nullptr);
  return header.returnCode;
}

// Gives a structure's bytes as they lie in memory, which is how TW_IDENTITY travels as a body.
template <typename T>
Bytes BytesOf(const T& value) {
  Bytes b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

// Drives ServeRequest directly, with no pipe and no second process. The virtual scanner is reached
// through the global Backend, sections live in the FakeApplication, and the trace goes to a
// temporary file that tests read back.
class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are removed so that a value left in the shell that runs the tests cannot
    // change a result.
    unsetenv("ORVALE_VSCANNER_PAGES");
    unsetenv("ORVALE_VSCANNER_FAULT");
    Backend = scanner.get();
    // tmpfile gives a file that disappears once it is closed, which TearDown does.
    traceFile = std::tmpfile();
    trace = std::make_unique<companion::Trace>(traceFile);
    state = std::make_unique<companion::Companion>(companion::Companion{&backend, &application, trace.get()});
    companion::UseSectionBlocks(&application);
    companion::UseNotifySink(&raised);
  }
  void TearDown() override {
    // The sink is a member of the fixture, so the global that points to it is cleared before the
    // fixture goes.
    companion::UseNotifySink(nullptr);
    // Counted while the section blocks are still hooked up: a session must have given back its
    // blocks and its local sections by the time the test ends.
    EXPECT_EQ(companion::LiveSectionBlocks(), 0u);
    EXPECT_EQ(application.localSections(), 0);
    companion::UseSectionBlocks(nullptr);
    std::fclose(traceFile);
  }

  // Each answer passes these checks, so the tests need to look only at what is particular to them:
  // a length between the header's and the message limit, the magic, and the same verification that
  // the data source applies.
  Response Serve(const Bytes& request) {
    static uint8_t out[protocol::kMessageLimit];
    // The buffer is static and shared by all calls. Filling it with 0xAB keeps bytes of an earlier
    // answer from passing for ones that this call wrote.
    std::memset(out, 0xAB, sizeof out);
    const uint32_t length = companion::ServeRequest(*state, request.data(), uint32_t(request.size()), out);
    Response r{length, 0, 0, Bytes(out, out + length)};
    EXPECT_GE(length, protocol::response::kHeaderSize);
    EXPECT_LE(length, protocol::kMessageLimit);
    EXPECT_EQ(LoadU32(out), length) << "length field equals the bytes written";
    EXPECT_EQ(std::memcmp(out + 4, "Vosk", 4), 0);
    protocol::ResponseView header{};
    EXPECT_EQ(protocol::VerifyResponse({out, length}, header), nullptr);
    r.returnCode = header.returnCode;
    r.dataOffset = header.dataOffset;
    // A body has one possible place, directly after the header; any other offset would leave bytes
    // between the two that nobody accounts for.
    EXPECT_TRUE(r.dataOffset == 0 || r.dataOffset == protocol::response::kHeaderSize);
    return r;
  }
  // The flush brings the buffered lines into the file before it is read from the start. Reading on
  // to the end of the file also matters: C allows a stream to go from reading back to writing only
  // there or after a positioning call, and the companion writes to it again.
  std::string TraceText() {
    std::fflush(traceFile);
    std::rewind(traceFile);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, traceFile)) text += buffer;
    return text;
  }
  // Searches back from the final newline to the one before it. With \"a\\nb\\n\" that yields
  // \"b\\n\", newline included; with a single line the second search finds nothing and the text is
  // taken from its start.
  std::string LastTraceLine() {
    const std::string text = TraceText();
    const size_t end = text.find_last_of('\n');
    const size_t start = text.find_last_of('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
  }
  // Sends the entry point and then the open. The assertions leave only this helper, so a test that
  // calls it goes on with the failure recorded.
  void Open() {
    // 44 bytes is a length the loop accepts for this triplet, while 24 is among the malformed
    // cases. The 0x77 filling lets a test recognise these bytes should they reach the scanner.
    ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, Bytes(44, 0x77))).returnCode, TWRC_SUCCESS);
    TW_IDENTITY id{};
    id.Id = 9;
    ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, BytesOf(id))).returnCode, TWRC_SUCCESS);
  }
  // Builds 10 bytes: Cap at 0, ConType at 2, then the packed one value with ItemType at 4 and the
  // 32-bit Item at 6. An answer to MSG_GETCURRENT can be compared with it as a whole.
  Bytes OneValue(TW_UINT16 cap, TW_UINT16 type, uint32_t item) {
    Bytes body(4 + 6);
    StoreU16(body.data(), cap);
    StoreU16(body.data() + 2, TWON_ONEVALUE);
    StoreU16(body.data() + 4, type);
    StoreU32(body.data() + 6, item);
    return body;
  }
  // Twelve zero bytes mean ShowUI off and a parent window of 0, so no dialog is asked for. A body
  // of 8 bytes is refused as malformed.
  void Enable() {
    ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, Bytes(12, 0))).returnCode,
              TWRC_SUCCESS);
  }

  // What the entry point's DSM_Entry handed on, in order.
  struct RaisedSink final : companion::NotifySink {
    void Notify(TW_UINT16 message) override { messages.push_back(message); }
    std::vector<TW_UINT16> messages;
  } raised;
  std::unique_ptr<vscanner::Scanner> scanner = std::make_unique<vscanner::Scanner>();
  companion_support::EntryBackend backend{"test scanner", BackendEntry, true};
  FakeApplication application;
  std::FILE* traceFile = nullptr;
  std::unique_ptr<companion::Trace> trace;
  // Declared last and so destroyed first: it holds plain pointers to the backend, the application
  // and the trace above it.
  std::unique_ptr<companion::Companion> state;
};

TEST_F(CompanionTest, IdentityCarriesTheBridgeName) {
  const Response r = Serve(Request(DG_CONTROL, DAT_IDENTITY, MSG_GET));
  EXPECT_EQ(r.returnCode, TWRC_SUCCESS);
  ASSERT_EQ(r.Body().size(), sizeof(TW_IDENTITY));
  TW_IDENTITY id;
  std::memcpy(&id, r.Body().data(), sizeof id);
  EXPECT_STREQ(id.ProductName, "Virtual Scanner (bridge)");
  EXPECT_STREQ(id.Manufacturer, "Orvale");
  EXPECT_NE(LastTraceLine().find("CONTROL/IDENTITY/GET \"Virtual Scanner (bridge)\""), std::string::npos)
      << LastTraceLine();
  EXPECT_NE(LastTraceLine().find("-> SUCCESS"), std::string::npos);

  // Opened and closed with the identity the application holds: the name is
  // the bridge's once, never twice.
  const Response open = Serve(Request(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, r.Body()));
  ASSERT_EQ(open.returnCode, TWRC_SUCCESS);
  // Takes the body of the open's answer, so the name has by now gone through the companion three
  // times. Adding the suffix on each pass would show up here.
  const Response close = Serve(Request(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, open.Body()));
  ASSERT_EQ(close.returnCode, TWRC_SUCCESS);
  for (const Response* answer : {&open, &close}) {
    std::memcpy(&id, answer->Body().data(), sizeof id);
    EXPECT_STREQ(id.ProductName, "Virtual Scanner (bridge)");
  }
}

// TW_STR32 has 34 characters and the suffix takes 9, which leaves 24 for the name and 1 for the
// terminator. That is why the long name is cut after \"prod\": 24 + 9 + 1 = 34. The name gives
// way, never the suffix.
TEST(BridgeName, FitsTheFieldWithItsTerminator) {
  const struct {
    const char* backend;
    const char* bridged;
  } cases[] = {
      {"Virtual Scanner", "Virtual Scanner (bridge)"},
      {"", " (bridge)"},
      {"A very long scanner product name", "A very long scanner prod (bridge)"},
  };
  for (const auto& c : cases) {
    TW_STR32 name{};
    // Copies at most 33 characters into a zeroed field, so the input is terminated even for a name
    // that fills it.
    std::strncpy(name, c.backend, sizeof name - 1);
    companion::BridgeProductName(name);
    EXPECT_STREQ(name, c.bridged);
    EXPECT_EQ(name[sizeof name - 1], '\0');
  }
}

// Requests the companion cannot take: each is answered with a bare
// TWRC_FAILURE, traced, and the loop goes on.
struct MalformedCase {
  // Becomes part of the test's name, so it may contain only letters, digits and underscores and
  // must be unique in the table.
  const char* name;
  Bytes request;
};

// Works on its own copy of the message, so one good request can serve as the start of many broken
// ones.
Bytes WithField(Bytes m, uint32_t offset, uint32_t value) {
  StoreU32(m.data() + offset, value);
  return m;
}

std::vector<MalformedCase> MalformedCases() {
  const Bytes good = Request(DG_CONTROL, DAT_IDENTITY, MSG_GET);
  Bytes magic = good;
  // Changes one byte within the magic and leaves the lengths right, so nothing but the magic can
  // be the reason for the refusal.
  magic[7] = 'T';
  Bytes trailing = good;
  trailing.push_back(0);
  // The length field is raised along with the added byte. Otherwise the message would fail for its
  // length and not for the byte that follows a header announcing no body.
  StoreU32(trailing.data(), uint32_t(trailing.size()));
  // Most entries miss a rule by little: 175 bytes is one short of a header, an identity of 157 one
  // more than TW_IDENTITY's 156, and a capability body of 3 one less than its two fields.
  // ExtInfoCountBeyondBody counts five entries and brings none.
  return {
      {"Empty", {}},
      {"ShorterThanHeader", Bytes(good.begin(), good.begin() + 175)},
      {"LengthFieldLarger", WithField(good, 0, 200)},
      {"LengthFieldSmaller", WithField(good, 0, 100)},
      {"Magic", magic},
      {"DataOffsetInsideHeader", WithField(good, protocol::request::kDataOffset, 100)},
      {"DataOffsetBeyondMessage", WithField(good, protocol::request::kDataOffset, 5000)},
      {"BytesAfterBodylessHeader", trailing},
      {"TripletNotCarried", Request(DG_CONTROL, DAT_PARENT, MSG_GET)},
      {"AudioGroup", Request(DG_AUDIO, DAT_AUDIOINFO, MSG_GET)},
      {"IdentityBodyTooLong", Request(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, Bytes(157, 0))},
      {"CapabilityBodyTooShort", Request(DG_CONTROL, DAT_CAPABILITY, MSG_GET, Bytes(3, 0))},
      {"CapabilityNoBody", Request(DG_CONTROL, DAT_CAPABILITY, MSG_GET)},
      {"UserInterfaceBody", Request(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, Bytes(8, 0))},
      {"EntryPointBody", Request(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, Bytes(24, 0))},
      {"MemXferBody", Request(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, Bytes(34, 0))},
      {"NativeXferWithBody", Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, Bytes(8, 0))},
      {"ExtInfoCountBeyondBody", Request(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, {5, 0, 0, 0})},
      {"ExtInfoNoBody", Request(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET)},
  };
}

// Joins the fixture to the table, so each case gets a scanner, a companion and a trace of its own.
class MalformedTest : public CompanionTest, public ::testing::WithParamInterface<MalformedCase> {};

// The source is opened first, which gives the check of the scanner's state something to stand on:
// had the broken request been passed on, that state might have moved.
TEST_P(MalformedTest, AnsweredWithFailureAndTheLoopGoesOn) {
  Open();
  const Response bad = Serve(GetParam().request);
  EXPECT_EQ(bad.returnCode, TWRC_FAILURE);
  // A refusal is the header alone, 172 bytes with data offset 0, so there is nothing in it for the
  // data source to apply.
  EXPECT_EQ(bad.length, protocol::response::kHeaderSize);
  EXPECT_EQ(bad.dataOffset, 0u);
  EXPECT_NE(LastTraceLine().find("malformed request"), std::string::npos) << LastTraceLine();
  EXPECT_EQ(scanner->state, vscanner::State::Open) << "the backend saw nothing";
  // The next request is served, and DAT_STATUS tells what went wrong.
  const Response status = Serve(Request(DG_CONTROL, DAT_STATUS, MSG_GET));
  ASSERT_EQ(status.returnCode, TWRC_SUCCESS);
  ASSERT_EQ(status.Body().size(), 4u);
  // The loop holds this condition itself, as the backend was never called and has no reason of its
  // own to give.
  EXPECT_EQ(LoadU16(status.Body().data()), TWCC_BADPROTOCOL);
  EXPECT_EQ(Serve(Request(DG_CONTROL, DAT_IDENTITY, MSG_GET)).returnCode, TWRC_SUCCESS);
}

// The generator is called when the tests are registered, before any fixture exists, so
// MalformedCases must not need one.
INSTANTIATE_TEST_SUITE_P(Table, MalformedTest, ::testing::ValuesIn(MalformedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompanionTest, FailureConditionIsTracedAndHeldForStatus) {
  Open();
  // The source is open but not enabled, so no image is ready and the backend answers with a
  // sequence error.
  const Response r = Serve(Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET));
  EXPECT_EQ(r.returnCode, TWRC_FAILURE);
  EXPECT_EQ(r.dataOffset, 0u) << "the application's handle stays as it was";
  EXPECT_NE(LastTraceLine().find("IMAGE/IMAGENATIVEXFER/GET -> FAILURE/SEQERROR"), std::string::npos)
      << LastTraceLine();
  Response status = Serve(Request(DG_CONTROL, DAT_STATUS, MSG_GET));
  EXPECT_EQ(LoadU16(status.Body().data()), TWCC_SEQERROR);
  // The second request is what proves the clearing: a condition that stayed would be reported for
  // a later failure it does not belong to.
  status = Serve(Request(DG_CONTROL, DAT_STATUS, MSG_GET));
  EXPECT_EQ(LoadU16(status.Body().data()), TWCC_SUCCESS) << "read once, then cleared";
}

// The application's DAT_ENTRYPOINT (0x77 bytes here) is answered by the
// loop; the scanner keeps the entry point its backend gave it at the open.
TEST_F(CompanionTest, EntryPointIsTheCompanionsOwn) {
  Open();
  // The entry points are compared by their bytes, since the structure has no comparison of its
  // own; copies are taken so that the scanner's is not touched.
  const TW_ENTRYPOINT given = scanner->dsm, own = companion::CompanionEntryPoint();
  EXPECT_EQ(std::memcmp(&given, &own, sizeof own), 0) << "never the application's pointers";
}

TEST_F(CompanionTest, CapabilitiesTravelAsContainerBytes) {
  Open();
  Response set = Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_SET, OneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY)));
  EXPECT_EQ(set.returnCode, TWRC_SUCCESS);
  EXPECT_EQ(set.Body().size(), 4u) << "no container back: the application keeps its own block";
  EXPECT_NE(LastTraceLine().find("CONTROL/CAPABILITY/SET ICAP_PIXELTYPE GRAY -> SUCCESS"), std::string::npos)
      << LastTraceLine();
  ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_SET, OneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY))).returnCode,
            TWRC_SUCCESS);
  EXPECT_NE(LastTraceLine().find("ICAP_XFERMECH MEMORY"), std::string::npos) << LastTraceLine();
  // A FIX32 keeps its whole part in the low 16 bits and the fraction in the high 16: 0x012C is 300
  // and 0x8000 is half of 65536, so the item reads 300.5. The answer is TWRC_CHECKSTATUS, not a
  // plain success.
  ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_SET, OneValue(ICAP_XRESOLUTION, TWTY_FIX32, 0x8000012C))).returnCode,
            TWRC_CHECKSTATUS);
  EXPECT_NE(LastTraceLine().find("ICAP_XRESOLUTION 300.5 -> CHECKSTATUS"), std::string::npos) << LastTraceLine();

  // A query needs just the two fields. TWON_DONTCARE16 leaves the choice of container to the
  // answer, which writes the real type in its place.
  Bytes ask(4);
  StoreU16(ask.data(), ICAP_PIXELTYPE);
  StoreU16(ask.data() + 2, TWON_DONTCARE16);
  const Response current = Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, ask));
  ASSERT_EQ(current.returnCode, TWRC_SUCCESS);
  EXPECT_EQ(current.Body(), OneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY)) << "exactly the container";

  const Response all = Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_GET, ask));
  ASSERT_EQ(all.returnCode, TWRC_SUCCESS);
  const Bytes body = all.Body();
  // A packed enumeration has 14 bytes ahead of its items: ItemType 2, then NumItems, CurrentIndex
  // and DefaultIndex at 4 each. The length is asserted first because NumItems is read from the
  // body next.
  ASSERT_GE(body.size(), 4u + 14);
  EXPECT_EQ(LoadU16(body.data() + 2), TWON_ENUMERATION);
  // NumItems sits behind ItemType, at offset 4 + 2. The items are UINT16, so the three values in
  // the trace give 4 + 14 + 6 = 24 bytes, with nothing after them.
  EXPECT_EQ(body.size(), 4u + 14 + 2 * LoadU32(body.data() + 4 + 2));
  EXPECT_NE(LastTraceLine().find("GRAY  [BW, GRAY, RGB]"), std::string::npos) << LastTraceLine();

  // A failure gives the fields alone: the data source changes nothing.
  StoreU16(ask.data(), 0x8888);
  const Response unknown = Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_GET, ask));
  EXPECT_EQ(unknown.returnCode, TWRC_FAILURE);
  // Four bytes is below the five at which the data source takes a container, so the application's
  // block stays in place.
  EXPECT_EQ(unknown.Body().size(), 4u);
  EXPECT_NE(LastTraceLine().find("FAILURE/CAPUNSUPPORTED"), std::string::npos) << LastTraceLine();
}

// A container whose header counts more items than it holds cannot be laid
// out for the backend: refused as a bad value before the backend sees it.
TEST_F(CompanionTest, ContainersThatDoNotHoldTogetherAreRefused) {
  Open();
  // 4 bytes of fields, 14 of enumeration header and 2 for a single UINT16 item, which therefore
  // lies at offset 18. The count of 100 would need 200 bytes of items.
  Bytes set(4 + 14 + 2);
  StoreU16(set.data(), ICAP_PIXELTYPE);
  StoreU16(set.data() + 2, TWON_ENUMERATION);
  StoreU16(set.data() + 4, TWTY_UINT16);
  StoreU32(set.data() + 6, 100);  // NumItems, with room for one
  StoreU16(set.data() + 18, TWPT_GRAY);
  const Response r = Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_SET, set));
  EXPECT_EQ(r.returnCode, TWRC_FAILURE);
  EXPECT_NE(LastTraceLine().find("FAILURE/BADVALUE"), std::string::npos) << LastTraceLine();
  EXPECT_EQ(LoadU16(Serve(Request(DG_CONTROL, DAT_STATUS, MSG_GET)).Body().data()), TWCC_BADVALUE);

  Bytes ask(4);
  StoreU16(ask.data(), ICAP_PIXELTYPE);
  StoreU16(ask.data() + 2, TWON_DONTCARE16);
  const Response current = Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, ask));
  ASSERT_EQ(current.returnCode, TWRC_SUCCESS);
  // The refused container named GRAY, so a current value other than GRAY shows that none of it
  // took effect.
  EXPECT_NE(current.Body(), OneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY)) << "nothing was set";
}

TEST_F(CompanionTest, CustomDataRoundTrip) {
  Open();
  // BW is chosen because the reset goes to RGB: the value that comes back at the end can then only
  // stem from the saved data.
  ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_SET, OneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW))).returnCode,
            TWRC_SUCCESS);
  const Response saved = Serve(Request(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET));
  ASSERT_EQ(saved.returnCode, TWRC_SUCCESS);
  ASSERT_FALSE(saved.Body().empty());
  Bytes reset(4, 0);
  ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, reset)).returnCode, TWRC_SUCCESS);
  EXPECT_EQ(scanner->settings.pixelType, TWPT_RGB);
  const Response restored = Serve(Request(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, saved.Body()));
  EXPECT_EQ(restored.returnCode, TWRC_SUCCESS);
  // A MSG_SET has no data to return, so the answer carries no body and the application's
  // InfoLength and hData stay as they are.
  EXPECT_EQ(restored.dataOffset, 0u);
  EXPECT_EQ(scanner->settings.pixelType, TWPT_BW);
  // The body is announced but empty. This is not the same request as one without a body, and the
  // companion has to answer it rather than read past the header.
  EXPECT_EQ(Serve(Request(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, {}, true)).returnCode, TWRC_FAILURE);
}

TEST_F(CompanionTest, NotificationsReachTheSinkOnceTheirTripletReturned) {
  Open();
  // Opening raises nothing; the ready message belongs to the enable and must arrive exactly once.
  EXPECT_TRUE(raised.messages.empty());
  Enable();
  EXPECT_EQ(raised.messages, std::vector<TW_UINT16>{MSG_XFERREADY});
}

// Memory strips land in the application's section; the answer keeps the
// application's Memory fields; the native image comes back in a section
// placed in the application, with the same pixels.
TEST_F(CompanionTest, MemoryAndNativeTransfersCarryTheSamePixels) {
  Open();
  ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_CAPABILITY, MSG_SET, OneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY))).returnCode,
            TWRC_SUCCESS);
  Enable();
  const Response info = Serve(Request(DG_IMAGE, DAT_IMAGEINFO, MSG_GET));
  ASSERT_EQ(info.Body().size(), sizeof(TW_IMAGEINFO));
  // The width and height follow the two 4-byte resolutions in TW_IMAGEINFO, hence offsets 8 and
  // 12.
  const uint32_t width = LoadU32(info.Body().data() + 8), height = LoadU32(info.Body().data() + 12);
  // Gray has one byte per pixel and rows are padded to a multiple of 4: a width of 850 gives (850
  // + 3) / 4 * 4 = 852.
  const uint32_t stride = (width + 3) / 4 * 4;

  Bytes strips;
  uint32_t rows = 0, calls = 0;
  // Runs until a code other than TWRC_SUCCESS ends it. The bound of 1000 calls stops a transfer
  // that would never report its end.
  for (TW_UINT16 rc = TWRC_SUCCESS; rc == TWRC_SUCCESS && calls < 1000; ++calls) {
    // Room for 100 rows and 5 bytes more. The rest is no full row, so the strip has to stop at 100
    // rows, and a page of 1100 rows takes the 11 strips named in the trace.
    const uint32_t length = 100 * stride + 5;
    const uint64_t section = application.Add(length);
    // The application's part of the request is the flags, the length and the section; the fields
    // for the image's position and size are zero because the answer fills them.
    protocol::transfer::MemXferRequest req{{0, 0, 0, 0, 0, 0, 0, TWMF_APPOWNS | TWMF_HANDLE, length}, section};
    Bytes body(protocol::transfer::kMemXferRequestSize);
    protocol::transfer::EncodeMemXferRequest(req, body.data());
    const Response r = Serve(Request(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, body));
    rc = TW_UINT16(r.returnCode);
    ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
    protocol::transfer::MemXferDescriptor got{};
    ASSERT_TRUE(protocol::transfer::DecodeMemXferAnswer({r.Body().data(), uint32_t(r.Body().size())}, got));
    EXPECT_EQ(r.Body().size(), protocol::transfer::kMemXferAnswerSize) << "stops before TheMem";
    EXPECT_EQ(got.memoryFlags, TWMF_APPOWNS | TWMF_HANDLE) << "the application's flags";
    EXPECT_EQ(got.memoryLength, length);
    // Each strip has to start at the row where the one before it ended, so no row is missing or
    // sent twice.
    EXPECT_EQ(got.yOffset, rows);
    EXPECT_EQ(got.bytesPerRow, stride);
    EXPECT_EQ(got.bytesWritten, got.rows * stride);
    const Bytes& s = application.Section(section);
    // Takes just the bytes the answer claims. The 5 left over at the end of each section would
    // otherwise shift the rows that follow.
    strips.insert(strips.end(), s.begin(), s.begin() + got.bytesWritten);
    rows += got.rows;
  }
  EXPECT_EQ(rows, height);
  EXPECT_EQ(application.views(), 0) << "every view unmapped";
  const size_t summary =
      TraceText().find("image 1: " + std::to_string(width) + "x" + std::to_string(height) +
                       " GRAY 8-bit 100 dpi, " + std::to_string(strips.size()) + " bytes by memory in 11 strips");
  EXPECT_NE(summary, std::string::npos) << TraceText();
  // The strips are summed into that line; no line of their own.
  EXPECT_EQ(TraceText().find("IMAGEMEMXFER"), std::string::npos) << TraceText();

  // The transfer is ended and the source disabled before the second enable, so the native transfer
  // starts on a fresh run and not on what the strips left.
  ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER)).returnCode, TWRC_SUCCESS);
  ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, Bytes(12, 0))).returnCode, TWRC_SUCCESS);
  Enable();
  const Response native = Serve(Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET));
  ASSERT_EQ(native.returnCode, TWRC_XFERDONE);
  protocol::transfer::NativeXferAnswer answer{};
  ASSERT_TRUE(protocol::transfer::DecodeNativeXferAnswer({native.Body().data(), uint32_t(native.Body().size())}, answer));
  const Bytes& dib = application.Section(answer.section);
  // 40 bytes of bitmap header, a palette of 256 entries at 4 bytes (1024), then the padded rows.
  ASSERT_EQ(answer.byteCount, 40 + 1024 + uint64_t(stride) * height);
  ASSERT_EQ(dib.size(), answer.byteCount);
  // A DIB stores its rows from the bottom up and the strips run from the top down, so row y of the
  // strips is compared with row height - 1 - y. Row 0, for example, is the last in the DIB. A step
  // of 37 samples the page instead of comparing all of it.
  for (uint32_t y = 0; y < height; y += 37)
    ASSERT_EQ(std::memcmp(dib.data() + 40 + 1024 + uint64_t(height - 1 - y) * stride,
                          strips.data() + uint64_t(y) * stride, stride),
              0)
        << "row " << y;
}

// Asked for, each strip has its line, and the image's summary follows the
// line of the strip that finished it.
TEST_F(CompanionTest, StripLinesWhenTheLogAsksForThem) {
  // Set before the first request; without it the strips are counted into the summary and get no
  // line.
  state->traceStrips = true;
  Open();
  Enable();
  TW_UINT16 rc = TWRC_SUCCESS;
  for (int calls = 0; rc == TWRC_SUCCESS && calls < 1000; ++calls) {
    // A section of 1 MiB is smaller than the default colour page of 2552 * 1100 bytes, so at most
    // 410 rows fit in one strip and the transfer takes several calls.
    const uint32_t length = 1 << 20;
    const uint64_t section = application.Add(length);
    protocol::transfer::MemXferRequest req{{0, 0, 0, 0, 0, 0, 0, TWMF_APPOWNS | TWMF_HANDLE, length}, section};
    Bytes body(protocol::transfer::kMemXferRequestSize);
    protocol::transfer::EncodeMemXferRequest(req, body.data());
    rc = TW_UINT16(Serve(Request(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, body)).returnCode);
  }
  ASSERT_EQ(rc, TWRC_XFERDONE);
  const std::string text = TraceText();
  const size_t summary = text.find("image 1: ");
  ASSERT_NE(summary, std::string::npos) << text;
  EXPECT_NE(text.find("IMAGE/IMAGEMEMXFER/GET rows 0-"), std::string::npos) << text;
  // The first XFERDONE in the text belongs to the last strip, so its position against the summary
  // gives the order of the two lines.
  EXPECT_LT(text.find("-> XFERDONE"), summary) << text;
}

// Whether a source is open when the pipe ends tells a normal end from one
// where the application went away without closing it. A source that
// refuses to close (here: still enabled) stays open, and its own reason
// answers the next DAT_STATUS.
TEST_F(CompanionTest, KnowsWhetherTheSourceIsOpen) {
  EXPECT_FALSE(state->sourceOpen);
  Open();
  EXPECT_TRUE(state->sourceOpen);
  Bytes identity(sizeof(TW_IDENTITY), 0);
  ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, identity)).returnCode, TWRC_SUCCESS);
  EXPECT_FALSE(state->sourceOpen);
  Open();
  Enable();
  // The flag must follow the result and not the request: the close is refused, so the source still
  // counts as open.
  ASSERT_EQ(Serve(Request(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, identity)).returnCode, TWRC_FAILURE);
  EXPECT_TRUE(state->sourceOpen);
  // This status request carries a body, where the other tests send none; both forms are served.
  const Response status = Serve(Request(DG_CONTROL, DAT_STATUS, MSG_GET, Bytes(sizeof(TW_STATUS), 0)));
  ASSERT_EQ(status.returnCode, TWRC_SUCCESS);
  ASSERT_GE(status.Body().size(), 2u);
  EXPECT_EQ(LoadU16(status.Body().data()), TWCC_SEQERROR);
}

TEST_F(CompanionTest, TransferSectionsThatFailGiveFailure) {
  Open();
  Enable();
  // The section number 0x9999 was never added to the application, so the mapping fails and the
  // request ends before the backend is called. The scanner therefore remains Ready and has lost no
  // rows.
  protocol::transfer::MemXferRequest req{{0, 0, 0, 0, 0, 0, 0, TWMF_APPOWNS | TWMF_POINTER, 4096}, 0x9999};
  Bytes body(protocol::transfer::kMemXferRequestSize);
  protocol::transfer::EncodeMemXferRequest(req, body.data());
  Response r = Serve(Request(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, body));
  EXPECT_EQ(r.returnCode, TWRC_FAILURE);
  EXPECT_EQ(r.dataOffset, 0u);
  EXPECT_NE(LastTraceLine().find("FAILURE/LOWMEMORY"), std::string::npos) << LastTraceLine();
  EXPECT_EQ(scanner->state, vscanner::State::Ready) << "the backend never saw it";

  // Here the failure comes later, when the section is to be placed in the application. The answer
  // must then have no body, since a body would hand over a section that is not there.
  application.refusePlacing = true;
  r = Serve(Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET));
  EXPECT_EQ(r.returnCode, TWRC_FAILURE);
  EXPECT_EQ(r.dataOffset, 0u);
}

// A large image is made in the section it travels in; without such a
// section, an ordinary block and one copy do the same work.
TEST_F(CompanionTest, NativeImageTravelsInTheSectionItWasMadeIn) {
  Open();
  Enable();
  const Response native = Serve(Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET));
  ASSERT_EQ(native.returnCode, TWRC_XFERDONE);
  protocol::transfer::NativeXferAnswer answer{};
  ASSERT_TRUE(protocol::transfer::DecodeNativeXferAnswer({native.Body().data(), uint32_t(native.Body().size())}, answer));
  // Zero copies proves the short way was taken; the bytes alone would look the same after a copy.
  EXPECT_EQ(application.copiedSections, 0);
  // 850 pixels of 3 bytes are 2550, padded to 2552 per row. A colour image has no palette, so only
  // the 40-byte header comes before the 1100 rows.
  EXPECT_EQ(answer.byteCount, 40u + 2552 * 1100);
  const Bytes& dib = application.Section(answer.section);
  ASSERT_EQ(dib.size(), answer.byteCount);
  // Offset 4 of the bitmap header is its width, which shows that the section starts with the
  // header itself.
  EXPECT_EQ(LoadU32(dib.data() + 4), 850u);
}

TEST_F(CompanionTest, NativeImageWithoutASectionBlockIsCopied) {
  // Set before the session starts, so the image's block is refused a section of its own and comes
  // from ordinary memory.
  application.refuseLocal = true;
  Open();
  Enable();
  const Response native = Serve(Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET));
  ASSERT_EQ(native.returnCode, TWRC_XFERDONE);
  protocol::transfer::NativeXferAnswer answer{};
  ASSERT_TRUE(protocol::transfer::DecodeNativeXferAnswer({native.Body().data(), uint32_t(native.Body().size())}, answer));
  EXPECT_EQ(application.copiedSections, 1);
  EXPECT_EQ(application.Section(answer.section).size(), answer.byteCount);
  // The same size as in the test before: the application cannot tell from the answer which way the
  // image took.
  EXPECT_EQ(answer.byteCount, 40u + 2552 * 1100);
}

TEST_F(CompanionTest, ExtendedImageInformationAnswersEveryEntry) {
  Open();
  Enable();
  // The image is transferred first, as the questions that follow concern the page that was last
  // delivered.
  ASSERT_EQ(Serve(Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET)).returnCode, TWRC_XFERDONE);
  const TW_UINT16 ids[] = {TWEI_PAGENUMBER, TWEI_FRAME, TWEI_BARCODETEXT, TWEI_PRINTERTEXT, 0x1244};
  // A count of 4 bytes and 12 bytes for each entry, whose first two are its id; five ids make a
  // body of 64.
  Bytes body(4 + 12 * std::size(ids), 0);
  StoreU32(body.data(), std::size(ids));
  for (size_t i = 0; i < std::size(ids); ++i) StoreU16(body.data() + 4 + 12 * i, ids[i]);
  const Response r = Serve(Request(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, body));
  ASSERT_EQ(r.returnCode, TWRC_SUCCESS);
  std::vector<protocol::extinfo::InfoEntry> entries;
  // Answer and request share the layout of their entries, so the request's decoder reads both; it
  // is given the response's header size as the place to start.
  ASSERT_TRUE(protocol::extinfo::DecodeExtImageInfoRequest({r.message.data(), r.length},
                                                           protocol::response::kHeaderSize, entries));
  ASSERT_EQ(entries.size(), std::size(ids));
  EXPECT_EQ(entries[0].fields.itemType, TWTY_UINT32);
  // Page 1 as the four bytes of a little-endian UINT32.
  EXPECT_EQ(std::get<protocol::extinfo::Blob>(entries[0].item), (Bytes{1, 0, 0, 0}));
  // A frame is four FIX32 values of 4 bytes each.
  EXPECT_EQ(std::get<protocol::extinfo::Blob>(entries[1].item).size(), 16u);
  // Text kept in a handle comes back as a list with one element per handle, and each element may
  // be absent, so its presence is asserted before it is read.
  const auto& text = std::get<protocol::extinfo::HandleList>(entries[2].item);
  ASSERT_EQ(text.size(), 1u);
  ASSERT_TRUE(text[0].has_value());
  EXPECT_EQ(std::string(text[0]->begin(), text[0]->end()), "ORVALE-1-1");
  EXPECT_EQ(std::get<protocol::extinfo::Blob>(entries[3].item).size(), 256u);
  // An id that isn't supported is marked in its own entry and has no item, while the request as a
  // whole still succeeds and the other entries keep their answers.
  EXPECT_EQ(entries[4].fields.returnCode, TWRC_INFONOTSUPPORTED);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(entries[4].item));
}

TEST(CommandLine, FourDecimalNumbersAndNothingElse) {
  const struct {
    const wchar_t* text;
    bool ok;
    companion::CommandLine expected;
  } cases[] = {
      {L"1234 -56 78 90", true, {1234, -56, 78, 90}},
      {L"  1 2 3 4  ", true, {1, 2, 3, 4}},
      {L"2147483647 -2147483648 0 1", true, {2147483647u, INT32_MIN, 0, 1}},
      {L"-1 2 3 4", true, {0xFFFFFFFFu, 2, 3, 4}},
      {L"1 2 3", false, {}},
      {L"1 2 3 4 5", false, {}},
      {L"Ferrox.exe 1 2 3", false, {}},
      {L"0x10 2 3 4", false, {}},
      {L"1 2 3 4x", false, {}},
      {L"2147483648 1 2 3", false, {}},
      {L"", false, {}},
  };
  // placeholder
  for (const auto& c : cases) {
    companion::CommandLine line{};
    EXPECT_EQ(companion::ParseCommandLine(c.text, line), c.ok);
    // After a refusal the output's fields are not compared, so a caller must rely on the result
    // alone.
    if (!c.ok) continue;
    EXPECT_EQ(line.relayThreadId, c.expected.relayThreadId);
    EXPECT_EQ(line.applicationProcess, c.expected.applicationProcess);
    EXPECT_EQ(line.requestRead, c.expected.requestRead);
    EXPECT_EQ(line.responseWrite, c.expected.responseWrite);
  }
  // A null text is refused like an empty one.
  EXPECT_FALSE(companion::ParseCommandLine(nullptr, *std::make_unique<companion::CommandLine>()));
}

}  // namespace

namespace {

// Every byte of a set of valid requests, changed in turn: whatever arrives,
// the answer is one well-formed response and the loop stays usable.
TEST_F(CompanionTest, ChangedBytesNeverBreakTheLoop) {
  Open();
  Enable();
  Bytes ext(4 + 12, 0);
  // placeholder
  StoreU32(ext.data(), 1);
  StoreU16(ext.data() + 4, TWEI_PAGENUMBER);
  // The request names a section that exists, so an unchanged or harmlessly changed message gets as
  // far as the mapping and the backend.
  protocol::transfer::MemXferRequest mem{{0, 0, 0, 0, 0, 0, 0, TWMF_APPOWNS | TWMF_POINTER, 65536},
                                         application.Add(65536)};
  Bytes memBody(protocol::transfer::kMemXferRequestSize);
  protocol::transfer::EncodeMemXferRequest(mem, memBody.data());
  Bytes cap(4);
  StoreU16(cap.data(), ICAP_XRESOLUTION);
  // One request each for a capability, a memory strip, a list with a count in it and a plain
  // header, so the changes reach different decoders.
  const std::vector<Bytes> seeds = {
      Request(DG_CONTROL, DAT_CAPABILITY, MSG_GET, cap),
      Request(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, memBody),
      Request(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, ext),
      Request(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET),
  };
  for (const Bytes& seed : seeds) {
    for (size_t at = 0; at < seed.size(); ++at) {
      // The three masks flip the lowest bit, the highest bit and the whole byte, which gives a
      // length or a count a small change, a large one and a complete one.
      for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
        Bytes changed = seed;
        changed[at] ^= flip;
        // Serve checks each answer's length, magic and header. The state is kept between rounds on
        // purpose, so a change that spoils it shows in the requests after it.
        const Response r = Serve(changed);
        ASSERT_LE(r.length, protocol::kMessageLimit) << at;
      }
    }
  }
  // Some changed requests fail after a section has been mapped; those paths have to unmap it too.
  EXPECT_EQ(application.views(), 0);
  EXPECT_EQ(Serve(Request(DG_CONTROL, DAT_IDENTITY, MSG_GET)).returnCode, TWRC_SUCCESS);
}

}  // namespace

namespace {

// Allocation number n fails, for every n of a session through the loop:
// each answer stays well-formed, a failure never comes with a body that
// the data source would apply, and no block outlives the session.
TEST_F(CompanionTest, AllocationFaultsLeaveNoBlockBehind) {
  // The count is global to the process, so the test compares with what it found and not with zero.
  const size_t before = movable::LiveBlocks();
  Bytes ext(4 + 12 * 2, 0);
  StoreU32(ext.data(), 2);
  StoreU16(ext.data() + 4, TWEI_BARCODETEXT);
  StoreU16(ext.data() + 16, TWEI_FRAME);
  Bytes cap(4);
  StoreU16(cap.data(), ICAP_PIXELTYPE);
  application.refuseLocal = true;  // the image in an ordinary block too
  uint64_t n = 1;
  // Ends at the first session without a failure, when n lies beyond the last allocation it makes.
  // The bound of 100 keeps a fault that strikes over and over from looping for ever.
  for (; n < 100; ++n) {
    SCOPED_TRACE(n);
    // A new scanner for each round, so a session broken off by the last fault does not carry over.
    // Backend has to be set again at once, because the scanner it pointed to has just been
    // destroyed.
    scanner = std::make_unique<vscanner::Scanner>();
    Backend = scanner.get();
    Open();
    // Armed after the open, so allocation 1 is the first of the session proper and Open itself
    // cannot fail.
    movable::FailAllocation(n);
    const std::vector<Bytes> session = {
        Request(DG_CONTROL, DAT_CAPABILITY, MSG_SET, OneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY)),
        Request(DG_CONTROL, DAT_CAPABILITY, MSG_GET, cap),
        Request(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET),
        Request(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, Bytes(12, 0)),
        Request(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET),
        Request(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, ext),
    };
    int failures = 0;
    for (const Bytes& request : session) {
      const Response r = Serve(request);
      if (r.returnCode != TWRC_FAILURE) continue;
      ++failures;
      protocol::RequestView header{};
      // The request is parsed again only to learn its DAT, since the size allowed for a failure's
      // body depends on it.
      ASSERT_EQ(protocol::VerifyRequest({request.data(), uint32_t(request.size())}, header), nullptr);
      const bool capability = header.dat == DAT_CAPABILITY;
      // A failed capability request may still return its 4 bytes of fields, from which the data
      // source takes nothing. For the other triplets a body would be applied, so there must be
      // none.
      EXPECT_LE(r.Body().size(), capability ? 4u : 0u) << "nothing for the data source to apply";
    }
    // Disarmed before the next round, whose new scanner and open must not meet a fault that has
    // not struck yet.
    movable::FailAllocation(0);
    EXPECT_EQ(movable::LiveBlocks(), before);
    if (failures == 0) break;
  }
  // The lower bound shows that faults really struck in several rounds; the upper one that the loop
  // ended by its break.
  EXPECT_GT(n, 5u);
  EXPECT_LT(n, 100u);
}

}  // namespace

namespace {

// A backend's value of more than 4 bytes sits in a block, whatever the
// width; the answer carries its bytes inline (up to 8) and the block is
// freed.
TW_UINT16 TW_CALLINGSTYLE TwoNumberBackend(TW_IDENTITY*, TW_UINT32, TW_UINT16 dat, TW_UINT16,
                                           TW_MEMREF data) {
  if (dat != DAT_EXTIMAGEINFO) return TWRC_FAILURE;
  auto* ext = static_cast<TW_EXTIMAGEINFO*>(data);
  // The entry is copied out, changed and copied back, which avoids a reference to a field of a
  // packed structure.
  TW_INFO info;
  std::memcpy(&info, &ext->Info[0], sizeof info);
  // Two UINT32 values are 8 bytes: too many for the 4 that count as inline, although a 64-bit Item
  // would have the room.
  TW_HANDLE block = movable::Alloc(8);
  const uint32_t numbers[2] = {7, 9};
  std::memcpy(movable::Lock(block), numbers, 8);
  movable::Unlock(block);
  info.ItemType = TWTY_UINT32;
  info.NumItems = 2;
  info.ReturnCode = TWRC_SUCCESS;
  // Item holds the handle as a number. From here the block belongs to the caller, and the
  // companion has to free it after it has copied the bytes.
  info.Item = reinterpret_cast<TW_UINTPTR>(block);
  std::memcpy(&ext->Info[0], &info, sizeof info);
  return TWRC_SUCCESS;
}

TEST(CompanionItems, ValuesBeyondFourBytesComeFromTheirBlock) {
  const size_t before = movable::LiveBlocks();
  FakeApplication application;
  // No file is given, as this test does not look at the trace.
  companion::Trace trace(nullptr);
  companion_support::EntryBackend backend("two numbers", TwoNumberBackend, false);
  companion::Companion state{&backend, &application, &trace};
  Bytes body(4 + 12, 0);
  StoreU32(body.data(), 1);
  StoreU16(body.data() + 4, 0x1200);
  const Bytes request = Request(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, body);
  static uint8_t out[protocol::kMessageLimit];
  const uint32_t length = companion::ServeRequest(state, request.data(), uint32_t(request.size()), out);
  ASSERT_EQ(ReturnCodeOf(out, length), TWRC_SUCCESS);
  std::vector<protocol::extinfo::InfoEntry> entries;
  ASSERT_TRUE(protocol::extinfo::DecodeExtImageInfoRequest({out, length}, protocol::response::kHeaderSize, entries));
  ASSERT_EQ(entries.size(), 1u);
  // 7 and 9 as little-endian UINT32 values. Had the handle been taken for the value, its own bytes
  // would stand here.
  EXPECT_EQ(std::get<protocol::extinfo::Blob>(entries[0].item), (Bytes{7, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_EQ(movable::LiveBlocks(), before);
}

// The hParent each DAT_USERINTERFACE call reached the backend with.
void* ParentSeen;
// Notes the parent for the one DAT that has such a field and succeeds for all calls, so no source
// needs to be opened first.
TW_UINT16 TW_CALLINGSTYLE ParentBackend(TW_IDENTITY*, TW_UINT32, TW_UINT16 dat, TW_UINT16, TW_MEMREF data) {
  if (dat == DAT_USERINTERFACE) ParentSeen = static_cast<TW_USERINTERFACE*>(data)->hParent;
  return TWRC_SUCCESS;
}

// Records each placement and returns the address of its own member, a pointer that can come from
// nowhere else.
struct RecordingStandIn final : companion::ParentStandIn {
  void* PlaceOver(void* application) override {
    placedOver.push_back(application);
    return &window;
  }
  void DialogMayShow() override { ++shown; }
  int window = 0;
  std::vector<void*> placedOver;
  int shown = 0;
};

// Only an enable that shows a dialog gets the stand-in, placed over the
// application's window; any other call gets no parent, as without one.
TEST(CompanionParent, OnlyAnEnableWithADialogGetsTheStandIn) {
  FakeApplication application;
  companion::Trace trace(nullptr);
  companion_support::EntryBackend backend("parents", ParentBackend, false);
  RecordingStandIn standIn;
  companion::Companion state{&backend, &application, &trace};
  state.parents = &standIn;
  // Written at offset 4 of the body as 8 bytes, directly after the two 16-bit fields.
  const uint64_t applicationWindow = 0x10A44;  // the application's HWND, on the wire
  struct Case {
    TW_UINT16 msg;
    bool showUi;
    bool standIn;
  };
  const Case cases[] = {{MSG_ENABLEDS, true, true}, {MSG_ENABLEDSUIONLY, false, true},
                        {MSG_ENABLEDS, false, false}, {MSG_DISABLEDS, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.msg) + (c.showUi ? " with ShowUI" : ""));
    Bytes body(12, 0);
    StoreU16(body.data(), c.showUi);
    std::memcpy(body.data() + 4, &applicationWindow, sizeof applicationWindow);
    const Bytes request = Request(DG_CONTROL, DAT_USERINTERFACE, c.msg, body);
    static uint8_t out[protocol::kMessageLimit];
    ParentSeen = reinterpret_cast<void*>(1);
    standIn.placedOver.clear();
    // The counter runs on over the cases, so each one compares the difference; placedOver is
    // cleared instead.
    const int shownBefore = standIn.shown;
    const uint32_t length = companion::ServeRequest(state, request.data(), uint32_t(request.size()), out);
    ASSERT_EQ(ReturnCodeOf(out, length), TWRC_SUCCESS);
    EXPECT_EQ(ParentSeen, c.standIn ? static_cast<void*>(&standIn.window) : nullptr);
    EXPECT_EQ(standIn.placedOver,
              c.standIn ? std::vector<void*>{reinterpret_cast<void*>(applicationWindow)} : std::vector<void*>{});
    EXPECT_EQ(standIn.shown - shownBefore, c.standIn ? 1 : 0);
  }
}

// The application stand-in gives a section the bytes of one gone, of exactly its
// size; still zeroed as the system makes it and with no room past its end.
TEST(CompanionApplicationStandIn, ReusedSectionsAreZeroedAndExactlyTheirSize) {
  FakeApplication application;
  const uint64_t first = application.Add(16) + 1;
  // The sizes bring a smaller section after a larger one, the same size again, and one byte more
  // than any before, so both shrinking and growing of reused memory are covered.
  const uint32_t sizes[] = {4096, 100, 4096, 4097};
  for (uint32_t size : sizes) {
    void* section = nullptr;
    auto* bytes = static_cast<uint8_t*>(application.CreateLocalSection(size, section));
    ASSERT_NE(bytes, nullptr);
    const auto* made = static_cast<const std::vector<uint8_t>*>(section);
    EXPECT_EQ(made->size(), size);
    // No spare capacity: room past the end would let a write beyond the section go unnoticed by a
    // memory checker.
    EXPECT_EQ(made->capacity(), size);
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; }));
    // Leaves the bytes dirty before the section is dropped, so a later section that reuses them
    // without clearing fails the check for zeros.
    std::memset(bytes, 0x5A, size);
    const uint32_t placed = application.MoveLocalSectionToApplication(section, nullptr);
    ASSERT_NE(placed, 0u);
    application.DropFrom(first);
  }
  // Moving a section to the application ends its life as a local one, so none may be left after
  // the four rounds.
  EXPECT_EQ(application.localSections(), 0);
}

}  // namespace
