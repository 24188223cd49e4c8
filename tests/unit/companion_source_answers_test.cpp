// Answers of a source that the companion cannot hand on: a capability
// success without a readable container, a memory strip whose descriptor
// lies, a native image that is no page. Each fails with TWCC_BUMMER held
// for DAT_STATUS and a trace line naming the fault; a transfer the source
// had begun is ended there, so that the application's MSG_ENDXFER that
// follows leaves both sides with the same images pending.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "companion/exchanges/strip_check.hpp"
#include "companion/server/serve.hpp"
#include "movable/movable.hpp"
#include "movable/movable_native.hpp"
#include "protocol/header.hpp"
#include "protocol/transfer_body.hpp"
#include "support/companion_application_native.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using protocol::LoadU16;
using protocol::LoadU32;
using protocol::StoreU16;
using protocol::StoreU32;

// ---- The strip check on its own ---------------------------------------------------------------
TW_IMAGEMEMXFER Strip(uint32_t bytesPerRow, uint32_t columns, uint32_t rows, uint32_t yOffset,
                      uint32_t written, TW_UINT16 compression = TWCP_NONE) {
  // Fields not set here stay zero, XOffset and the Memory descriptor among them, so a strip that
  // reaches past the width does so by its Columns alone.
  TW_IMAGEMEMXFER s{};
  s.Compression = compression;
  s.BytesPerRow = bytesPerRow;
  s.Columns = columns;
  s.Rows = rows;
  s.YOffset = yOffset;
  s.BytesWritten = written;
  return s;
}

TW_IMAGEINFO Info(int32_t width, int32_t length, int16_t bits) {
  TW_IMAGEINFO info{};
  info.ImageWidth = width;
  info.ImageLength = length;
  info.BitsPerPixel = bits;
  return info;
}

// Each case goes through the check with a buffer of 32768 bytes and expects either the exact text
// of one lie or NULL. Where a strip has two faults, the expected text also fixes which is named:
// 1100 rows of 320 pass the 400-row image too, but they need 352000 bytes against 32000 written,
// and that is what must be reported. With 0x10000 rows of 0x10000 bytes the product is 2^32, which
// is zero in 32 bits, so the check has to multiply in a wider type.
TEST(StripLie, NamesTheFieldThatDisagrees) {
  const TW_IMAGEINFO gray = Info(320, 400, 8);
  // A length of -1 means that the image's end is not known yet, so even a strip at YOffset 9000
  // has to be accepted.
  const TW_IMAGEINFO unknownLength = Info(320, -1, 8);
  const struct {
    const char* name;
    TW_IMAGEMEMXFER strip;
    const TW_IMAGEINFO* info;
    const char* lie;  // NULL: holds together
  } cases[] = {
      {"100 rows of 320", Strip(320, 320, 100, 0, 32000), &gray, nullptr},
      {"the last rows", Strip(320, 320, 100, 300, 32000), &gray, nullptr},
      {"no rows", Strip(320, 320, 0, 400, 0), &gray, nullptr},
      {"padded rows", Strip(324, 320, 98, 0, 32000), &gray, nullptr},
      {"without image information", Strip(320, 5000, 100, 9000, 32000), nullptr, nullptr},
      {"compressed, rows longer than written", Strip(320, 320, 400, 0, 900, 5), &gray, nullptr},
      {"of an image of unknown length", Strip(320, 320, 100, 9000, 32000), &unknownLength, nullptr},
      {"1100 rows of 320 in 32000", Strip(320, 320, 1100, 0, 32000), &gray,
       "Rows of BytesPerRow are more than BytesWritten"},
      {"rows past the image", Strip(320, 320, 100, 301, 32000), &gray,
       "YOffset and Rows reach past the image's length"},
      {"compressed rows past the image", Strip(0, 320, 500, 0, 900, 5), &gray,
       "YOffset and Rows reach past the image's length"},
      {"rows shorter than their pixels", Strip(100, 320, 100, 0, 10000), &gray,
       "BytesPerRow is shorter than Columns pixels"},
      {"columns past the image", Strip(400, 400, 10, 0, 4000), &gray,
       "XOffset and Columns reach past the image's width"},
      {"more written than the buffer", Strip(320, 320, 103, 0, 32960), &gray,
       "BytesWritten is more than the buffer holds"},
      {"a product past 32 bits", Strip(0x10000, 1, 0x10000, 0, 32000), nullptr,
       "Rows of BytesPerRow are more than BytesWritten"},
      {"a sum past 32 bits", Strip(0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0, 5), &gray,
       "YOffset and Rows reach past the image's length"},
  };
  for (const auto& c : cases) {
    const char* lie = companion::StripLie(c.strip, 32768, c.info);
    // The returned text is streamed only when the expectation fails, and there it cannot be NULL,
    // so printing it is well defined.
    if (c.lie)
      EXPECT_STREQ(lie, c.lie) << c.name;
    else
      EXPECT_EQ(lie, nullptr) << c.name << ": " << lie;
  }
}

// ---- A scripted source behind the loop -------------------------------------------------------
enum class Container { OneValue, None, Unreadable };
enum class Image { Dib, None, Unreadable, LyingHeader };

// What the source answers and what it has counted, in one place. The tests set the answers before
// a call and read the counters after it; SetUp puts back the defaults, a good container and a good
// image with two pending.
struct Script {
  Container container = Container::OneValue;
  Image image = Image::Dib;
  TW_IMAGEMEMXFER strip{};  // what each strip answers, its Memory left alone
  TW_UINT16 stripResult = TWRC_SUCCESS;
  uint16_t pending = 2;     // images left, the current one included
  int endXfers = 0;         // MSG_ENDXFER calls the source received
  int resets = 0;
  TW_HANDLE unreadable = nullptr;  // the 0-byte block handed out, for the test to free
};
// Global because the source's entry point is a plain function, with no argument through which a
// test could pass its own script.
Script S;

// The block passes to whoever receives the handle. Empty input skips the lock and the copy and
// still gives a handle, to a block of no bytes.
TW_HANDLE Block(const Bytes& bytes) {
  TW_HANDLE block = movable::Alloc(bytes.size());
  if (!bytes.empty()) {
    std::memcpy(movable::Lock(block), bytes.data(), bytes.size());
    movable::Unlock(block);
  }
  return block;
}

// Only the newest block is remembered. A test that asks for another must free the last one first,
// or its handle is lost and the count in TearDown no longer matches.
TW_HANDLE Unreadable() {
  S.unreadable = movable::Alloc(0);  // nothing to lock, nothing to size
  return S.unreadable;
}

// A 4 x 2 RGB DIB, or one whose height claims 1000 rows.
TW_HANDLE Dib(int32_t height) {
  // A 40-byte header and two rows of 4 pixels at 3 bytes; 12 is already a multiple of four, so the
  // rows need no padding. That makes the 64-byte block which the trace of the lying header
  // mentions.
  Bytes dib(40 + 12 * 2, 0xAB);
  StoreU32(dib.data(), 40);
  StoreU32(dib.data() + 4, 4);
  // The height is the one field that can lie: the block stays at 64 bytes, while 1000 rows of 12
  // would need 12000 after the header.
  StoreU32(dib.data() + 8, uint32_t(height));
  StoreU16(dib.data() + 12, 1);
  StoreU16(dib.data() + 14, 24);
  // Clears the header from byte 16 to byte 39, which would otherwise keep the 0xAB fill meant for
  // the pixels and describe some other kind of DIB.
  std::memset(dib.data() + 16, 0, 24);
  return Block(dib);
}

// The source the companion calls. It looks at the message only for the pending transfers;
// elsewhere the DAT alone picks the answer, so each capability message gets the same container and
// success.
TW_UINT16 TW_CALLINGSTYLE ScriptedSource(TW_IDENTITY*, TW_UINT32, TW_UINT16 dat, TW_UINT16 msg,
                                         TW_MEMREF data) {
  switch (dat) {
    case DAT_STATUS:
      *static_cast<TW_STATUS*>(data) = TW_STATUS{TWCC_SUCCESS, 0};
      return TWRC_SUCCESS;
    case DAT_CAPABILITY: {
      auto* cap = static_cast<TW_CAPABILITY*>(data);
      cap->ConType = TWON_ONEVALUE;
      // Little-endian bytes of a one-value container: item type 4, TWTY_UINT16, then the four-byte
      // item holding 1.
      if (S.container == Container::OneValue) cap->hContainer = Block({4, 0, 1, 0, 0, 0});
      if (S.container == Container::None) cap->hContainer = nullptr;
      if (S.container == Container::Unreadable) cap->hContainer = Unreadable();
      return TWRC_SUCCESS;
    }
    case DAT_IMAGEINFO:
      *static_cast<TW_IMAGEINFO*>(data) = Info(320, 400, 8);
      return TWRC_SUCCESS;
    case DAT_IMAGEMEMXFER: {
      auto* xfer = static_cast<TW_IMAGEMEMXFER*>(data);
      // The caller's buffer descriptor is set aside because copying the scripted strip over the
      // whole structure would replace it with zeros.
      const TW_MEMORY memory = xfer->Memory;
      *xfer = S.strip;
      xfer->Memory = memory;
      return S.stripResult;
    }
    case DAT_IMAGENATIVEXFER: {
      auto* handle = static_cast<TW_HANDLE*>(data);
      if (S.image == Image::Dib) *handle = Dib(2);
      if (S.image == Image::None) *handle = nullptr;
      if (S.image == Image::Unreadable) *handle = Unreadable();
      if (S.image == Image::LyingHeader) *handle = Dib(1000);
      // XFERDONE is answered whatever the handle is, so the companion has to find the fault in the
      // handle or its block, not in the return code.
      return TWRC_XFERDONE;
    }
    case DAT_PENDINGXFERS: {
      auto* pending = static_cast<TW_PENDINGXFERS*>(data);
      // Counts the call and takes one image off, stopping at zero so that the unsigned count does
      // not wrap to 65535.
      if (msg == MSG_ENDXFER) ++S.endXfers, S.pending = S.pending ? S.pending - 1 : 0;
      if (msg == MSG_RESET) ++S.resets, S.pending = 0;
      *pending = TW_PENDINGXFERS{S.pending, 0};
      return TWRC_SUCCESS;
    }
    default:
      return TWRC_FAILURE;
  }
}

struct Served {
  uint32_t rc;
  Bytes body;
};

class SourceAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script comes first, so nothing from an earlier test, a stale unreadable handle above
    // all, reaches this one.
    S = Script{};
    before = movable::LiveBlocks();
    traceFile = std::tmpfile();
    trace = std::make_unique<companion::Trace>(traceFile);
    state = std::make_unique<companion::Companion>(companion::Companion{&backend, &application, trace.get()});
  }
  void TearDown() override {
    // Freed before the blocks are counted, or the test's own 0-byte block would show up as one
    // left over.
    if (S.unreadable) movable::Free(S.unreadable);
    EXPECT_EQ(movable::LiveBlocks(), before) << "every block the source handed back is freed";
    EXPECT_EQ(application.views(), 0);
    std::fclose(traceFile);
  }

  // Sends one request through the companion's loop as bytes and takes the answer apart again, so a
  // test sees just what would go back over the wire. An answer that does not verify fails the test
  // here.
  Served Serve(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const Bytes& body = {}) {
    using namespace protocol;
    Bytes m(request::kHeaderSize + body.size());
    EncodeRequestHeader(m.data(), uint32_t(m.size()), nullptr, dg, dat, msg, !body.empty());
    std::copy(body.begin(), body.end(), m.begin() + request::kHeaderSize);
    // Static, so each call overwrites the last answer; the body is therefore copied into the
    // result, and two answers can be held side by side.
    static uint8_t out[kMessageLimit];
    const uint32_t length = companion::ServeRequest(*state, m.data(), uint32_t(m.size()), out);
    ResponseView answer{};
    EXPECT_EQ(VerifyResponse({out, length}, answer), nullptr);
    return {answer.returnCode, Bytes(answer.body.data, answer.body.data + answer.body.size)};
  }
  // The scripted source itself answers DAT_STATUS with TWCC_SUCCESS, so a TWCC_BUMMER read here
  // can only have been held by the companion. 0xFFFF stands for an answer too short to carry a
  // condition and equals none that the tests expect.
  TW_UINT16 HeldCondition() {
    const Served status = Serve(DG_CONTROL, DAT_STATUS, MSG_GET);
    EXPECT_EQ(status.rc, TWRC_SUCCESS);
    return status.body.size() >= 2 ? LoadU16(status.body.data()) : 0xFFFF;
  }
  Served Capability(TW_UINT16 msg) {
    Bytes body(4);
    StoreU16(body.data(), ICAP_XFERMECH);
    StoreU16(body.data() + 2, TWON_DONTCARE16);
    return Serve(DG_CONTROL, DAT_CAPABILITY, msg, body);
  }
  // Asks for a strip with a section of 32768 bytes behind it. The descriptor and the section must
  // give the same size, which is also the limit quoted in the traced lines.
  Served MemoryStrip() {
    protocol::transfer::MemXferRequest request{};
    request.descriptor.memoryFlags = TWMF_APPOWNS | TWMF_POINTER;
    request.descriptor.memoryLength = 32768;
    request.section = application.Add(32768);
    Bytes body(protocol::transfer::kMemXferRequestSize);
    protocol::transfer::EncodeMemXferRequest(request, body.data());
    return Serve(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, body);
  }
  // Plays the application's MSG_ENDXFER and returns the count of images left as the application
  // would see it, whether the companion or the source supplied it.
  uint16_t EndXfer() {
    const Served answer = Serve(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER);
    EXPECT_EQ(answer.rc, TWRC_SUCCESS);
    return answer.body.size() >= 2 ? LoadU16(answer.body.data()) : 0xFFFF;
  }
  std::string TraceText() {
    // Flushing makes the lines written so far readable. Reading then runs to the end of the file,
    // after which the companion may go on writing behind them.
    std::fflush(traceFile);
    std::rewind(traceFile);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, traceFile)) text += buffer;
    return text;
  }
  void ExpectTraced(const std::string& words) {
    EXPECT_NE(TraceText().find(words), std::string::npos) << TraceText();
  }

  size_t before = 0;
  companion_support::FakeApplication application;
  companion_support::EntryBackend backend{"scripted source", ScriptedSource, false};
  std::FILE* traceFile = nullptr;
  std::unique_ptr<companion::Trace> trace;
  // Declared last and so destroyed first, while the backend, the application and the trace it
  // points to still exist.
  std::unique_ptr<companion::Companion> state;
};

// ---- Capabilities ----------------------------------------------------------------------------
TEST_F(SourceAnswers, ASuccessWithoutAReadableContainerFails) {
  const struct {
    Container container;
    const char* traced;
  } cases[] = {
      {Container::None, "ICAP_XFERMECH: the source answered SUCCESS with no container -> FAILURE/BUMMER"},
      {Container::Unreadable, "cannot be read -> FAILURE/BUMMER"},
  };
  for (const auto& c : cases) {
    S.container = c.container;
    for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_RESET, MSG_QUERYSUPPORT}) {
      SCOPED_TRACE(msg);
      const Served answer = Capability(msg);
      EXPECT_EQ(answer.rc, TWRC_FAILURE);
      EXPECT_EQ(HeldCondition(), TWCC_BUMMER);
      ExpectTraced(c.traced);
      // Each round hands out a new block, so the old one is freed here; the handle is cleared so
      // that TearDown does not free it again.
      if (S.unreadable) movable::Free(S.unreadable), S.unreadable = nullptr;
    }
  }
  // MSG_RESETALL promises nothing, and a readable container goes through.
  S.container = Container::None;
  EXPECT_EQ(Capability(MSG_RESETALL).rc, TWRC_SUCCESS);
  S.container = Container::OneValue;
  const Served good = Capability(MSG_GETCURRENT);
  EXPECT_EQ(good.rc, TWRC_SUCCESS);
  // Four bytes for the capability and its container type, as in the request, then the six bytes of
  // the one-value block.
  EXPECT_EQ(good.body.size(), 4u + 6u);
}

// ---- Memory strips ---------------------------------------------------------------------------
TEST_F(SourceAnswers, ALyingFirstStripFailsAndEndsTheSourcesTransfer) {
  ASSERT_EQ(Serve(DG_IMAGE, DAT_IMAGEINFO, MSG_GET).rc, TWRC_SUCCESS);
  // 1100 rows of 320 bytes would take 352000 bytes where 32000 are said to be written.
  S.strip = Strip(320, 320, 1100, 0, 32000);
  const Served answer = MemoryStrip();
  EXPECT_EQ(answer.rc, TWRC_FAILURE);
  EXPECT_TRUE(answer.body.empty()) << "the strip goes no further";
  EXPECT_EQ(HeldCondition(), TWCC_BUMMER);
  ExpectTraced("rows 0+1100 of 320 bytes, 32000 of 32768 bytes written: Rows of BytesPerRow are more "
               "than BytesWritten; the source's transfer ended, count 1 -> FAILURE/BUMMER");
  // The one call is the companion's own, made while it refused the strip; it took the source's
  // count from 2 to 1.
  EXPECT_EQ(S.endXfers, 1);
  // The application, in state 6, discards the image: the source is not
  // asked again, and both count one image left.
  EXPECT_EQ(EndXfer(), 1);
  EXPECT_EQ(S.endXfers, 1);
  // The next image is the source's again, through to its MSG_ENDXFER.
  S.strip = Strip(320, 320, 100, 0, 32000);
  S.stripResult = TWRC_XFERDONE;
  ASSERT_EQ(Serve(DG_IMAGE, DAT_IMAGEINFO, MSG_GET).rc, TWRC_SUCCESS);
  EXPECT_EQ(MemoryStrip().rc, TWRC_XFERDONE);
  // With the good image the application's call reaches the source again: its count goes from 1 to
  // 0, and it has now seen two calls, one for each image.
  EXPECT_EQ(EndXfer(), 0);
  EXPECT_EQ(S.endXfers, 2);
}

// A good first strip has already moved the application into the transfer, so the companion refuses
// the second strip without ending anything. The application's MSG_ENDXFER then goes through to the
// source and brings its count from 2 to 1.
TEST_F(SourceAnswers, ALyingLaterStripLeavesBothSidesInTheTransfer) {
  ASSERT_EQ(Serve(DG_IMAGE, DAT_IMAGEINFO, MSG_GET).rc, TWRC_SUCCESS);
  S.strip = Strip(320, 320, 100, 0, 32000);
  ASSERT_EQ(MemoryStrip().rc, TWRC_SUCCESS);
  // The rows fit their bytes, 100 times 320 being 32000, so the image's length is the only thing
  // they contradict.
  S.strip = Strip(320, 320, 100, 350, 32000);  // rows 350 to 450 of 400
  EXPECT_EQ(MemoryStrip().rc, TWRC_FAILURE);
  EXPECT_EQ(HeldCondition(), TWCC_BUMMER);
  ExpectTraced("YOffset and Rows reach past the image's length -> FAILURE/BUMMER");
  EXPECT_EQ(S.endXfers, 0) << "the application is in state 7 as well";
  EXPECT_EQ(EndXfer(), 1);
  EXPECT_EQ(S.endXfers, 1);
}

// ---- Native images ---------------------------------------------------------------------------
TEST_F(SourceAnswers, ANativeAnswerThatIsNoPageFailsAndEndsTheSourcesTransfer) {
  const struct {
    Image image;
    const char* traced;
  } cases[] = {
      {Image::None, "the source answered XFERDONE with no image; the source's transfer ended"},
      {Image::Unreadable, "is no block that can be read; the source's transfer ended"},
      {Image::LyingHeader, "the source's DIB header does not fit its 64-byte block; the source's transfer ended"},
  };
  for (const auto& c : cases) {
    S.image = c.image;
    // The same companion serves all three cases, so the source's count and its calls are set back
    // by hand for each round.
    S.pending = 2;
    S.endXfers = 0;
    const Served answer = Serve(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET);
    EXPECT_EQ(answer.rc, TWRC_FAILURE);
    EXPECT_TRUE(answer.body.empty());
    EXPECT_EQ(application.copiedSections, 0) << "nothing handed on";
    EXPECT_EQ(HeldCondition(), TWCC_BUMMER);
    ExpectTraced(c.traced);
    // The count is the one left after the companion ended the transfer, 2 less 1; had this call
    // gone to the source as well, the answer would be 0 and a good image would be lost.
    EXPECT_EQ(EndXfer(), 1);
    EXPECT_EQ(S.endXfers, 1) << "ended once, for both";
    if (S.unreadable) movable::Free(S.unreadable), S.unreadable = nullptr;
  }
}

// The failed image is already ended at the source when MSG_RESET arrives. Of 1 pending none is
// left, and the companion answers 0 itself; of 3 there are 2 left, and the source must be told to
// drop them. The application reads 0 both times.
TEST_F(SourceAnswers, AResetAfterAnEndedTransferReachesTheSourceOnlyWithImagesLeft) {
  S.image = Image::None;
  for (const uint16_t pending : {uint16_t(1), uint16_t(3)}) {
    SCOPED_TRACE(pending);
    S.pending = pending;
    S.resets = 0;
    ASSERT_EQ(Serve(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET).rc, TWRC_FAILURE);
    const Served reset = Serve(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET);
    EXPECT_EQ(reset.rc, TWRC_SUCCESS);
    ASSERT_GE(reset.body.size(), 2u);
    EXPECT_EQ(LoadU16(reset.body.data()), 0);
    // With none left the source stands in state 5 already.
    EXPECT_EQ(S.resets, pending == 1 ? 0 : 1);
  }
}

}  // namespace
