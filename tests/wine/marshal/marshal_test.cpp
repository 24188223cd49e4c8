// The bodies of capabilities, custom data and extended image information
// between the data source's logic and a thread of this test playing the
// companion with the shared codec, over real anonymous pipes; every block
// is the system's movable global memory.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ds/entry.hpp"
#include "ds/session.hpp"
#include "fixtures/hex.hpp"
#include "protocol/capability_body.hpp"
#include "protocol/extinfo_entries.hpp"
#include "protocol/header.hpp"
#include "wine/support/pipe_companion.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace protocol::extinfo;

// The directory comes in as a macro from the build, so the test finds its fixture files whatever
// its working directory is.
const std::string kFixtures = ORVALE_FIXTURES_DIR;

// Pads with zeros up to `size` and never cuts: Text("Page 2 of 3", 256) is 11 characters and 245
// zeros, while the default 0 leaves just the characters, with no terminator.
Bytes Text(const std::string& text, size_t size = 0) {
  Bytes bytes(text.begin(), text.end());
  if (size > bytes.size()) bytes.resize(size, 0);
  return bytes;
}

// A response of the companion with `body` right after the header.
Bytes Answer(uint32_t returnCode, const Bytes& body) {
  // The header carries the length of the whole message, so the buffer gets its final size before
  // the header is encoded.
  Bytes message(protocol::response::kHeaderSize + body.size());
  protocol::EncodeResponseHeader(message.data(), uint32_t(message.size()), returnCode, true);
  std::copy(body.begin(), body.end(), message.begin() + protocol::response::kHeaderSize);
  return message;
}

// The request must hold at least a full header; one of exactly that size gives an empty body.
Bytes BodyOf(const Bytes& request) {
  return Bytes(request.begin() + protocol::request::kHeaderSize, request.end());
}

// The caller owns the block. Empty content skips the lock, since a movable block of zero bytes has
// no memory to point at.
HGLOBAL Global(const Bytes& content, UINT flags = GHND) {
  HGLOBAL block = GlobalAlloc(flags, content.size());
  if (!content.empty()) {
    void* at = GlobalLock(block);
    std::memcpy(at, content.data(), content.size());
    GlobalUnlock(block);
  }
  return block;
}

// A block's bytes, and whether it is a movable block the application can
// lock, unlock and free like any other.
Bytes Content(HGLOBAL block) {
  // This is the size the allocator gave, which may exceed the size asked for. It is 0 for an empty
  // or invalid block, and both come back as no bytes.
  const SIZE_T size = GlobalSize(block);
  if (size == 0) return {};
  const auto* at = static_cast<const uint8_t*>(GlobalLock(block));
  if (!at) return {};
  Bytes bytes(at, at + size);
  GlobalUnlock(block);
  return bytes;
}
// Relies on the order of evaluation: the lock count must be zero first, then the block is locked
// and its pointer must lead back to the same handle. The final unlock returns zero only when it
// drops the last lock; for fixed memory it returns nonzero, so such a block fails here.
bool IsUnlockedMovable(HGLOBAL block) {
  const UINT flags = GlobalFlags(block);
  return flags != GMEM_INVALID_HANDLE && (flags & GMEM_LOCKCOUNT) == 0 &&
         GlobalHandle(GlobalLock(block)) == block && !GlobalUnlock(block);
}

using MarshalOverPipes = wine_test::PipeCompanionTest;

// ---- Capabilities -------------------------------------------------------------------------

TEST_F(MarshalOverPipes, CapabilitySetTravelsAndItsAnswerBecomesANewBlock) {
  namespace capability = protocol::capability;
  // Two bytes of item type, then four of item, low byte first: 0x2C, 0x01 is 0x012C, which is 300.
  const Bytes container = {0x04, 0x00, 0x2C, 0x01, 0x00, 0x00};  // one value, UINT16 300
  const Bytes constrained = {0x04, 0x00, 0x58, 0x02, 0x00, 0x00};  // 600
  capability::CapabilityBody seen{};
  Bytes seenContainer;
  Serve(1, [&](const Bytes& request) {
    const Bytes body = BodyOf(request);
    if (!capability::DecodeCapabilityBody({body.data(), uint32_t(body.size())}, seen)) return Bytes{};
    // Copied here because the decoded container refers to the request's body, a local of this
    // lambda; after it returns the test reads only `cap` and `conType` from `seen`.
    seenContainer.assign(seen.container.data, seen.container.data + seen.container.size);
    // Sized for the largest container first, then cut to the length the encoder returns.
    Bytes answer(capability::kMaxAnswerContainer + capability::kFieldsSize);
    answer.resize(capability::EncodeCapabilityBody(seen.cap, seen.conType, {constrained.data(), 6},
                                                   answer.data(), uint32_t(answer.size())));
    return Answer(TWRC_CHECKSTATUS, answer);
  });
  HGLOBAL own = Global(container);
  TW_CAPABILITY cap{ICAP_XRESOLUTION, TWON_ONEVALUE, own};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_CHECKSTATUS);
  // What the companion's lambda recorded is read only after this call.
  Finish();
  EXPECT_EQ(seen.cap, ICAP_XRESOLUTION);
  EXPECT_EQ(seen.conType, TWON_ONEVALUE);
  // The block travels as the allocator sizes it.
  EXPECT_EQ(seenContainer, Content(own));
  HGLOBAL answered = cap.hContainer;
  ASSERT_NE(answered, own);
  EXPECT_TRUE(IsUnlockedMovable(answered));
  EXPECT_EQ(GlobalSize(answered), 6u);
  EXPECT_EQ(Content(answered), constrained);
  // The application's block is neither changed nor freed by the call, so the test frees both it
  // and the answer.
  EXPECT_EQ(Content(own), container);
  EXPECT_TRUE(IsUnlockedMovable(own));
  GlobalFree(answered);
  GlobalFree(own);
}

// ---- Custom data ----------------------------------------------------------------------------

TEST_F(MarshalOverPipes, CustomDataBothWaysAndAnEmptyAnswer) {
  const Bytes data = Text("settings of the source");
  Bytes seen;
  Serve(1, [&](const Bytes& request) {
    seen = BodyOf(request);
    Bytes message = Answer(TWRC_SUCCESS, {});  // dataOffset at the end: no data
    return message;
  });
  HGLOBAL own = Global(Text("settings of the source and more"));
  // InfoLength, not the block's size, bounds what is sent: the block holds 31 characters and only
  // the first 22 reach the companion.
  TW_CUSTOMDSDATA custom{uint32_t(data.size()), own};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &custom), TWRC_SUCCESS);
  Finish();
  EXPECT_EQ(seen, data);
  EXPECT_EQ(uint32_t(custom.InfoLength), 0u);
  HGLOBAL empty = custom.hData;
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(empty, own);
  // A zero-byte movable block: valid for the application to size and free.
  EXPECT_NE(GlobalFlags(empty), UINT(GMEM_INVALID_HANDLE));
  EXPECT_EQ(GlobalSize(empty), 0u);
  EXPECT_EQ(GlobalFree(empty), nullptr);
  GlobalFree(own);
}

// ---- Extended image information ---------------------------------------------------------------

TEST_F(MarshalOverPipes, WorkedExampleAndItsAnswer) {
  Bytes digits;
  for (int i = 0; i < 100; ++i) digits.push_back(uint8_t('0' + i % 10));
  // The answer keeps the ids, types and counts of the request and changes the values: 7 becomes
  // 42, and page 1 becomes page 2. The missing handle in the middle is std::nullopt here and a
  // null handle in the application's array.
  const std::vector<InfoEntry> answer = {
      {{TWEI_DOCUMENTNUMBER, TWTY_UINT32, 1, 0}, Blob{42, 0, 0, 0}},
      {{TWEI_PRINTERTEXT, TWTY_STR255, 1, 0}, Text("Page 2 of 3", 256)},
      {{TWEI_BARCODETEXT, TWTY_HANDLE, 3, 0}, HandleList{digits, std::nullopt, Text("ABCDEFGHIJ")}},
  };
  Bytes seen;
  std::vector<InfoEntry> decoded;
  bool decodedOk = false;
  Serve(1, [&](const Bytes& request) {
    seen = request;
    decodedOk = DecodeExtImageInfoRequest({request.data(), uint32_t(request.size())},
                                          protocol::LoadU32(request.data() + protocol::request::kDataOffset),
                                          decoded);
    Bytes message(protocol::kMessageLimit);
    // Encoded at the offset the body has in the finished message; Answer then puts the same bytes
    // at that same offset behind a real header.
    const uint32_t end = EncodeExtImageInfoAnswer(message.data(), uint32_t(message.size()),
                                                  protocol::response::kHeaderSize, answer);
    return Answer(TWRC_SUCCESS, Bytes(message.begin() + protocol::response::kHeaderSize, message.begin() + end));
  });

  HGLOBAL printer = Global(Text("Page 1 of 3", 256));
  HGLOBAL first = Global(digits);
  HGLOBAL last = Global(Text("ABCDEFGHIJ"));
  // The null in the middle checks that a gap keeps its position in the list, rather than shifting
  // the last element down.
  const HGLOBAL elements[] = {first, nullptr, last};
  HGLOBAL array = Global(Bytes(reinterpret_cast<const uint8_t*>(elements),
                               reinterpret_cast<const uint8_t*>(elements) + sizeof elements));
  // A four-byte count, then the entries directly behind it. They are copied in and out with
  // memcpy, so nothing depends on their alignment at offset 4.
  Bytes infos(4 + 3 * sizeof(TW_INFO));
  protocol::StoreU32(infos.data(), 3);
  const TW_INFO entries[] = {
      {TWEI_DOCUMENTNUMBER, TWTY_UINT32, 1, 0, 7},
      {TWEI_PRINTERTEXT, TWTY_STR255, 1, 0, reinterpret_cast<TW_UINTPTR>(printer)},
      {TWEI_BARCODETEXT, TWTY_HANDLE, 3, 0, reinterpret_cast<TW_UINTPTR>(array)},
  };
  std::memcpy(infos.data() + 4, entries, sizeof entries);

  EXPECT_EQ(DS_Entry(nullptr, DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, infos.data()), TWRC_SUCCESS);
  Finish();
  // Compares the whole request, header included, so a change to the texts, digits or entries above
  // needs a matching change in the fixture.
  EXPECT_EQ(seen, fixture::LoadHex(kFixtures + "/extinfo_request_614.hex"));
  ASSERT_TRUE(decodedOk);
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[2].item, ItemData(HandleList{digits, std::nullopt, Text("ABCDEFGHIJ")}));

  // The old blocks were released by the data source.
  for (HGLOBAL old : {printer, first, last, array}) EXPECT_EQ(GlobalFlags(old), UINT(GMEM_INVALID_HANDLE));
  TW_INFO now[3];
  std::memcpy(now, infos.data() + 4, sizeof now);
  EXPECT_EQ(uint64_t(now[0].Item), 42u);
  HGLOBAL text = reinterpret_cast<HGLOBAL>(now[1].Item);
  EXPECT_TRUE(IsUnlockedMovable(text));
  EXPECT_EQ(Content(text), Text("Page 2 of 3", 256));
  HGLOBAL handles = reinterpret_cast<HGLOBAL>(now[2].Item);
  EXPECT_TRUE(IsUnlockedMovable(handles));
  // Must hold before the memcpy below, which reads three handles from the copied content.
  ASSERT_EQ(GlobalSize(handles), 3 * sizeof(HGLOBAL));
  HGLOBAL got[3];
  std::memcpy(got, Content(handles).data(), sizeof got);
  EXPECT_EQ(got[1], nullptr);
  EXPECT_TRUE(IsUnlockedMovable(got[0]));
  EXPECT_EQ(Content(got[0]), digits);
  EXPECT_EQ(Content(got[2]), Text("ABCDEFGHIJ"));
  // The application frees what it was given.
  for (HGLOBAL block : {got[0], got[2], handles, text}) EXPECT_EQ(GlobalFree(block), nullptr);
}

}  // namespace
