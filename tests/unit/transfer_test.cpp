// Image transfers through sections: the shared body formats byte for byte,
// then the data source's memory and native transfers over the stand-in,
// whose peer reaches the transfer section by the handle value the request
// carries, as the companion does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ds/entry.hpp"
#include "protocol/transfer_body.hpp"
#include "support/fault_sweep.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;
namespace transfer = protocol::transfer;

// The result is a copy, and count must not exceed bytes.size(), because the iterator arithmetic
// isn't checked. Callers pass fixed sizes that fit, such as 41 of the 42 bytes in
// kGoldenMemXferRequest.
Bytes Prefix(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

// The view borrows the vector's storage, so the vector has to outlive it. A temporary such as
// ViewOf(Prefix(...)) lasts just until the end of the full expression, long enough for a decode
// call.
protocol::ByteView ViewOf(const Bytes& bytes) { return {bytes.data(), uint32_t(bytes.size())}; }

// ---- Wire formats ----------------------------------------------------------------

// A memory transfer request as it crosses the pipe.
const Bytes kGoldenMemXferRequest = {
    0x01, 0x00,                                      // Compression 1
    0x00, 0x0C, 0x00, 0x00,                          // BytesPerRow 3072
    0x00, 0x04, 0x00, 0x00,                          // Columns 1024
    0x15, 0x00, 0x00, 0x00,                          // Rows 21
    0x05, 0x00, 0x00, 0x00,                          // XOffset 5
    0x2A, 0x00, 0x00, 0x00,                          // YOffset 42
    0x07, 0x00, 0x00, 0x00,                          // BytesWritten 7 (the application's)
    0x09, 0x00, 0x00, 0x00,                          // Memory.Flags APPOWNS | POINTER
    0x00, 0x00, 0x01, 0x00,                          // Memory.Length 65536
    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // section 0x1122334455667788
};
// Each field has its own value, so two swapped fields can't compare equal. The bytes above add up
// to 2 + 8 * 4 + 8 = 42: the nine descriptor fields, then the 64-bit section value.
constexpr transfer::MemXferRequest kGoldenMemXferRequestFields{
    {1, 3072, 1024, 21, 5, 42, 7, 9, 65536}, 0x1122334455667788};

// A memory transfer answer: the structure through Memory.Length.
const Bytes kGoldenMemXferAnswer = {
    0x00, 0x00,              // Compression 0
    0x00, 0x0C, 0x00, 0x00,  // BytesPerRow 3072
    0x00, 0x04, 0x00, 0x00,  // Columns 1024
    0x14, 0x00, 0x00, 0x00,  // Rows 20
    0x03, 0x00, 0x00, 0x00,  // XOffset 3
    0x40, 0x01, 0x00, 0x00,  // YOffset 320
    0x00, 0xF0, 0x00, 0x00,  // BytesWritten 61440
    0x09, 0x00, 0x00, 0x00,  // Memory.Flags
    0x00, 0x00, 0x01, 0x00,  // Memory.Length 65536
};
// The same nine descriptor fields as in the request, but with no section value behind them, which
// makes 2 + 8 * 4 = 34 bytes.
constexpr transfer::MemXferDescriptor kGoldenMemXferAnswerFields{0,   3072,  1024, 20,   3,
                                                                 320, 61440, 9,    65536};

// A native transfer answer.
const Bytes kGoldenNativeAnswer = {
    0x40, 0xE2, 0x01, 0x00,  // byte count 123456
    0x04, 0x01, 0x00, 0x80,  // section 0x80000104
};
// Both values are stored low byte first: 40 E2 01 00 is 0x0001E240, which is 123456.
constexpr transfer::NativeXferAnswer kGoldenNativeAnswerFields{123456, 0x80000104};

TEST(TransferBody, MemXferRequestMatchesItsGoldenBytesBothWays) {
  // One byte longer than the body, so that a write past the end lands in a guard byte which the
  // test can look at.
  uint8_t out[transfer::kMemXferRequestSize + 1];
  // The fill gives the guard byte a known value; it must still be 0xCC after the encoder has run.
  std::memset(out, 0xCC, sizeof out);
  ASSERT_EQ(transfer::EncodeMemXferRequest(kGoldenMemXferRequestFields, out),
            transfer::kMemXferRequestSize);
  EXPECT_EQ(Bytes(out, out + transfer::kMemXferRequestSize), kGoldenMemXferRequest);
  EXPECT_EQ(out[transfer::kMemXferRequestSize], 0xCC) << "wrote past the body";

  transfer::MemXferRequest decoded{};
  ASSERT_TRUE(transfer::DecodeMemXferRequest(ViewOf(kGoldenMemXferRequest), decoded));
  EXPECT_EQ(decoded, kGoldenMemXferRequestFields);
}

TEST(TransferBody, EncodersAndDecodersRoundTripExtremeValues) {
  // All ones in each field shows up any narrowing or sign extension on the way through the bytes.
  // The round trip alone can't prove the layout, since an encoder and decoder could share a
  // mistake; the golden tests cover that.
  const transfer::MemXferDescriptor all{0xFFFF,     0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                        0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  for (const transfer::MemXferRequest& request :
       {transfer::MemXferRequest{}, transfer::MemXferRequest{all, ~uint64_t(0)},
        kGoldenMemXferRequestFields}) {
    uint8_t out[transfer::kMemXferRequestSize];
    transfer::EncodeMemXferRequest(request, out);
    transfer::MemXferRequest decoded{};
    ASSERT_TRUE(transfer::DecodeMemXferRequest({out, sizeof out}, decoded));
    EXPECT_EQ(decoded, request);

    uint8_t answer[transfer::kMemXferAnswerSize];
    // The answer format has no place for the section value, so just the descriptor half of the
    // request goes through it and is compared.
    transfer::EncodeMemXferAnswer(request.descriptor, answer);
    transfer::MemXferDescriptor back{};
    ASSERT_TRUE(transfer::DecodeMemXferAnswer({answer, sizeof answer}, back));
    EXPECT_EQ(back, request.descriptor);
  }
  for (const transfer::NativeXferAnswer& native :
       {transfer::NativeXferAnswer{}, transfer::NativeXferAnswer{0xFFFFFFFF, 0xFFFFFFFF},
        kGoldenNativeAnswerFields}) {
    uint8_t out[transfer::kNativeXferAnswerSize];
    transfer::EncodeNativeXferAnswer(native, out);
    transfer::NativeXferAnswer decoded{};
    ASSERT_TRUE(transfer::DecodeNativeXferAnswer({out, sizeof out}, decoded));
    EXPECT_EQ(decoded, native);
  }
}

TEST(TransferBody, MemXferRequestOfAnyOtherSizeIsRefused) {
  Bytes longer = kGoldenMemXferRequest;
  longer.push_back(0);
  // The sizes are 0, 34, 41 and 43 around the single accepted size of 42. A body of 34 bytes holds
  // the complete descriptor but no section value, and must still be refused.
  for (const Bytes& body : {Bytes{}, Prefix(kGoldenMemXferRequest, 34),
                            Prefix(kGoldenMemXferRequest, 41), longer}) {
    // Prefilled with nines so that a decoder which stores some fields before it refuses the body
    // is caught by the comparison with the earlier copy.
    transfer::MemXferRequest out{{9, 9, 9, 9, 9, 9, 9, 9, 9}, 9};
    const transfer::MemXferRequest before = out;
    EXPECT_FALSE(transfer::DecodeMemXferRequest(ViewOf(body), out)) << body.size();
    EXPECT_EQ(out, before) << body.size();
  }
}

TEST(TransferBody, MemXferAnswerMatchesItsGoldenBytesAndStopsBeforeTheMem) {
  // Sized for the whole 42-byte structure although the encoder writes 34, so the eight bytes where
  // TheMem would go can be checked for the untouched 0xCC fill.
  uint8_t out[transfer::kImageMemXferSize];
  std::memset(out, 0xCC, sizeof out);
  ASSERT_EQ(transfer::EncodeMemXferAnswer(kGoldenMemXferAnswerFields, out), 34u);
  EXPECT_EQ(Bytes(out, out + 34), kGoldenMemXferAnswer);
  EXPECT_EQ(Bytes(out + 34, out + 42), Bytes(8, 0xCC)) << "TheMem must not be in the answer";

  // A body that goes on into TheMem decodes to the same fields.
  Bytes withTheMem = kGoldenMemXferAnswer;
  // Brings the body to 42 bytes. The decoder has to accept the longer body and ignore the tail,
  // unlike the request decoder, which insists on an exact size.
  withTheMem.insert(withTheMem.end(), 8, 0xAB);
  for (const Bytes& body : {kGoldenMemXferAnswer, withTheMem}) {
    transfer::MemXferDescriptor decoded{};
    ASSERT_TRUE(transfer::DecodeMemXferAnswer(ViewOf(body), decoded));
    EXPECT_EQ(decoded, kGoldenMemXferAnswerFields);
  }
}

TEST(TransferBody, MemXferAnswerReplacesOnlyTheFieldsTheBodyHoldsInFull) {
  const transfer::MemXferDescriptor a = kGoldenMemXferAnswerFields;
  // These values differ from the golden answer in every field, so each field of the result shows
  // whether it came from the body or was kept.
  const transfer::MemXferDescriptor kept{0x1111, 0x2222, 0x3333, 0x4444, 0x5555,
                                         0x6666, 0x7777, 0x8888, 0x9999};
  // The sizes sit on field borders: BytesWritten takes bytes 22 to 25, Memory.Flags 26 to 29 and
  // Memory.Length 30 to 33. A body needs at least 26 bytes to decode. At 29 or 33 bytes the last
  // field is one byte short, so it keeps its old value instead of taking a partial one.
  struct Case {
    size_t bodyBytes;
    bool decodes;
    transfer::MemXferDescriptor expected;
  } cases[] = {
      {0, false, kept},
      {22, false, kept},
      {25, false, kept},
      {26, true, {a.compression, a.bytesPerRow, a.columns, a.rows, a.xOffset, a.yOffset,
                  a.bytesWritten, kept.memoryFlags, kept.memoryLength}},
      {29, true, {a.compression, a.bytesPerRow, a.columns, a.rows, a.xOffset, a.yOffset,
                  a.bytesWritten, kept.memoryFlags, kept.memoryLength}},
      {30, true, {a.compression, a.bytesPerRow, a.columns, a.rows, a.xOffset, a.yOffset,
                  a.bytesWritten, a.memoryFlags, kept.memoryLength}},
      {33, true, {a.compression, a.bytesPerRow, a.columns, a.rows, a.xOffset, a.yOffset,
                  a.bytesWritten, a.memoryFlags, kept.memoryLength}},
      {34, true, a},
  };
  for (const Case& c : cases) {
    // The structure is both input and output: what the body doesn't cover must come back as it
    // went in, and on a refusal that means the whole structure.
    transfer::MemXferDescriptor inout = kept;
    EXPECT_EQ(transfer::DecodeMemXferAnswer(ViewOf(Prefix(kGoldenMemXferAnswer, c.bodyBytes)), inout),
              c.decodes)
        << c.bodyBytes;
    EXPECT_EQ(inout, c.expected) << c.bodyBytes;
  }
}

TEST(TransferBody, NativeAnswerMatchesItsGoldenBytesAndNeedsAllEight) {
  uint8_t out[transfer::kNativeXferAnswerSize];
  ASSERT_EQ(transfer::EncodeNativeXferAnswer(kGoldenNativeAnswerFields, out), 8u);
  EXPECT_EQ(Bytes(out, out + 8), kGoldenNativeAnswer);

  // Twelve bytes: an answer may be longer than the eight it needs, and the rest is ignored.
  Bytes longer = kGoldenNativeAnswer;
  longer.insert(longer.end(), 4, 0xAB);
  for (const Bytes& body : {kGoldenNativeAnswer, longer}) {
    transfer::NativeXferAnswer decoded{};
    ASSERT_TRUE(transfer::DecodeNativeXferAnswer(ViewOf(body), decoded));
    EXPECT_EQ(decoded, kGoldenNativeAnswerFields);
  }
  // Nothing, the count alone, and a section value one byte short. There is no partial decoding
  // here as there is for the memory answer, so out2 must keep both of its values.
  for (size_t size : {0, 4, 7}) {
    transfer::NativeXferAnswer out2{5, 6};
    EXPECT_FALSE(transfer::DecodeNativeXferAnswer(ViewOf(Prefix(kGoldenNativeAnswer, size)), out2));
    EXPECT_EQ(out2, (transfer::NativeXferAnswer{5, 6})) << size;
  }
}

// ---- The data source's memory transfer ------------------------------------------

constexpr uint32_t kLength = 1000;
// Fills the application's buffer before a transfer, so bytes the data source wrote stand out from
// those it left alone.
constexpr uint8_t kUntouched = 0xEE;

// Since 7 * 256 is a multiple of 256, the first two terms alone would repeat every 256 bytes. The
// i / 256 term shifts each run by one: with seed 0x31, byte 0 is 0x31 and byte 256 is 0x32, so a
// copy that is off by 256 bytes doesn't match.
Bytes Pattern(size_t count, uint8_t seed) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(seed + i * 7 + i / 256);
  return bytes;
}

// Goes through uintptr_t, so on a 32-bit build the upper half of the value is dropped.
platform::Handle HandleOfValue(uint64_t value) {
  return reinterpret_cast<platform::Handle>(static_cast<uintptr_t>(value));
}

template <typename T>
Bytes BytesOf(const T& value) {
  // Takes the raw object bytes, so comparisons cover the structure exactly as it lies in memory,
  // the TheMem pointer included. T has to be trivially copyable for memcpy to be valid.
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// The application's buffer, a plain address or a movable block.
enum class Buffer { Pointer, Handle };
const char* Name(Buffer kind) { return kind == Buffer::Pointer ? "pointer" : "handle"; }

struct AppBuffer {
  Buffer kind;
  Bytes memory;
  platform::Block block = nullptr;

  AppBuffer(Buffer k, size_t size) : kind(k), memory(size, kUntouched) {
    if (kind == Buffer::Handle) block = native::MakeBlock(memory);
  }
  TW_UINT32 Flags() const {
    return TWMF_APPOWNS | (kind == Buffer::Handle ? TWMF_HANDLE : TWMF_POINTER);
  }
  void* TheMem() { return kind == Buffer::Handle ? block : memory.data(); }
  Bytes Content() const { return kind == Buffer::Handle ? native::BlockBytes(block) : memory; }
};

// The application's structure: every field distinct, so a misplaced byte shows.
TW_IMAGEMEMXFER AppXfer(TW_UINT32 flags, TW_UINT32 length, void* theMem) {
  // Starts uninitialised, so each member has to be set below: tests compare the raw bytes of the
  // structure, and a forgotten field would bring in indeterminate values.
  TW_IMAGEMEMXFER xfer;
  xfer.Compression = 0x0A0B;
  xfer.BytesPerRow = 0x01020304;
  xfer.Columns = 0x05060708;
  xfer.Rows = 0x090A0B0C;
  xfer.XOffset = 0x0D0E0F10;
  xfer.YOffset = 0x11121314;
  xfer.BytesWritten = 0x15161718;
  xfer.Memory = {flags, length, theMem};
  return xfer;
}

// The companion's answer structure, 42 bytes, cut to `bodyBytes`.
Bytes AnswerBody(uint32_t bytesWritten, size_t bodyBytes = 34) {
  Bytes body(transfer::kImageMemXferSize);
  // Each byte tells its own offset: byte 0 is 0xA0 and byte 41 is 0xC9. None of them occurs in the
  // values AppXfer sets, so replaced bytes can be told from kept ones there.
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(0xA0 + i);
  // The count goes in before the body is cut, so a 25-byte body keeps three of its four bytes and
  // ends inside the field.
  protocol::StoreU32(body.data() + transfer::kBytesWritten, bytesWritten);
  body.resize(bodyBytes);
  return body;
}

// The caller's structure after the default copy of `body`.
Bytes Overlaid(const TW_IMAGEMEMXFER& before, const Bytes& body) {
  Bytes expected = BytesOf(before);
  // Limited by both sizes: a short body leaves the tail of the structure as it was, and a body
  // longer than the structure isn't copied past its end.
  std::copy_n(body.begin(), std::min(body.size(), expected.size()), expected.begin());
  return expected;
}

// The companion of a memory transfer: writes `image` at the start of the
// section the request names, then answers with `reply`.
native::Peer WritingPeer(Bytes image, Bytes reply) {
  return [image, reply](const Bytes& request) {
    EXPECT_EQ(request.size(), protocol::request::kHeaderSize + transfer::kMemXferRequestSize);
    if (request.size() == protocol::request::kHeaderSize + transfer::kMemXferRequestSize) {
      const uint64_t value =
          protocol::LoadU64(request.data() + protocol::request::kHeaderSize + transfer::kTheMem);
      Bytes* section = native::SectionBytes(HandleOfValue(value));
      EXPECT_NE(section, nullptr) << "the request names no open section";
      if (section) std::copy_n(image.begin(), std::min(image.size(), section->size()), section->begin());
    }
    return native::PeerReply{reply};
  };
}

TW_UINT16 MemXfer(TW_IMAGEMEMXFER& xfer) {
  // The structure is passed by address and changed in place, so callers take a copy beforehand to
  // compare with.
  return DS_Entry(nullptr, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
}

void ExpectNothingHeld(Buffer kind) {
  EXPECT_EQ(native::LiveSections(), 0u) << Name(kind);
  EXPECT_EQ(native::LiveViews(), 0u) << Name(kind);
  EXPECT_EQ(native::LockedBlocks(), 0u) << Name(kind);
  EXPECT_EQ(native::LiveBlocks(), kind == Buffer::Handle ? 1u : 0u) << Name(kind);
}

constexpr Buffer kBuffers[] = {Buffer::Pointer, Buffer::Handle};

class Transfer : public ::testing::Test {
 protected:
  // Tests that loop over cases repeat this reset in each round, because the counts of live objects
  // and sent requests are checked per case.
  void SetUp() override { peer::ResetModule(); }
};

TEST_F(Transfer, MemXferRequestLendsASectionOfTheBufferSizeForTheCall) {
  AppBuffer buffer(Buffer::Pointer, kLength);
  TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), kLength, buffer.TheMem());
  size_t sectionSize = 0, viewsDuringExchange = 0;
  native::SetPeer([&](const Bytes& request) {
    if (request.size() < 218) return native::PeerReply{};
    const uint64_t value = protocol::LoadU64(request.data() + 176 + 34);
    if (Bytes* section = native::SectionBytes(HandleOfValue(value))) sectionSize = section->size();
    viewsDuringExchange = native::LiveViews();
    return native::PeerReply{peer::Response(TWRC_SUCCESS, AnswerBody(0))};
  });
  EXPECT_EQ(MemXfer(xfer), TWRC_SUCCESS);

  const peer::Request request = peer::LastRequest();
  EXPECT_EQ(request.Length(), 218u);
  EXPECT_EQ(request.DataOffset(), 176u);
  EXPECT_EQ(Prefix(request.Body(), 34), Prefix(BytesOf(AppXfer(buffer.Flags(), kLength, nullptr)), 34));
  EXPECT_EQ(sectionSize, kLength);
  EXPECT_EQ(viewsDuringExchange, 1u);
  ExpectNothingHeld(Buffer::Pointer);
}

TEST_F(Transfer, MemXferCopiesExactlyBytesWrittenThenTheBody) {
  const Bytes image = Pattern(kLength, 0x31);
  for (Buffer kind : kBuffers) {
    for (uint32_t written : {0u, 1u, 500u, kLength}) {
      peer::ResetModule();
      AppBuffer buffer(kind, kLength);
      TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), kLength, buffer.TheMem());
      const TW_IMAGEMEMXFER before = xfer;
      const Bytes body = AnswerBody(written);
      native::SetPeer(WritingPeer(image, peer::Response(TWRC_XFERDONE, body)));

      EXPECT_EQ(MemXfer(xfer), TWRC_XFERDONE) << Name(kind) << " " << written;
      Bytes expected = Prefix(image, written);
      expected.resize(kLength, kUntouched);
      EXPECT_EQ(buffer.Content(), expected) << Name(kind) << " " << written;
      EXPECT_EQ(BytesOf(xfer), Overlaid(before, body)) << Name(kind) << " " << written;
      EXPECT_TRUE(xfer.Memory.TheMem == before.Memory.TheMem) << "a 34-byte body keeps TheMem";
      ExpectNothingHeld(kind);
    }
  }
}

// Only a whole 32-bit SUCCESS or XFERDONE carries image bytes; the body is
// applied whatever the code.
TEST_F(Transfer, ImageBytesFollowOnlyTheWholeReturnCode) {
  struct Case {
    uint32_t returnCode;
    bool copiesImage;
    TW_UINT16 result;
  } cases[] = {
      {TWRC_SUCCESS, true, TWRC_SUCCESS},   {TWRC_XFERDONE, true, TWRC_XFERDONE},
      {TWRC_CANCEL, false, TWRC_CANCEL},    {TWRC_FAILURE, false, TWRC_FAILURE},
      {TWRC_CHECKSTATUS, false, TWRC_CHECKSTATUS},
      {0x00010000, false, TWRC_SUCCESS},    {0x00010006, false, TWRC_XFERDONE},
  };
  const Bytes image = Pattern(kLength, 0x52);
  for (Buffer kind : kBuffers) {
    for (const Case& c : cases) {
      peer::ResetModule();
      AppBuffer buffer(kind, kLength);
      TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), kLength, buffer.TheMem());
      const TW_IMAGEMEMXFER before = xfer;
      const Bytes body = AnswerBody(500);
      native::SetPeer(WritingPeer(image, peer::Response(c.returnCode, body)));

      EXPECT_EQ(MemXfer(xfer), c.result) << Name(kind) << " " << std::hex << c.returnCode;
      Bytes expected = c.copiesImage ? Prefix(image, 500) : Bytes{};
      expected.resize(kLength, kUntouched);
      EXPECT_EQ(buffer.Content(), expected) << Name(kind) << " " << std::hex << c.returnCode;
      EXPECT_EQ(BytesOf(xfer), Overlaid(before, body)) << Name(kind) << " " << std::hex << c.returnCode;
      ExpectNothingHeld(kind);
    }
  }
}

// The image goes to the buffer the application named, even when a 42-byte
// body then replaces TheMem.
TEST_F(Transfer, TheBodyCoversAsMuchOfTheStructureAsItHolds) {
  const Bytes image = Pattern(kLength, 0x17);
  for (Buffer kind : kBuffers) {
    for (size_t bodyBytes : {26, 30, 34, 42}) {
      peer::ResetModule();
      AppBuffer buffer(kind, kLength);
      TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), kLength, buffer.TheMem());
      const TW_IMAGEMEMXFER before = xfer;
      const Bytes body = AnswerBody(300, bodyBytes);
      native::SetPeer(WritingPeer(image, peer::Response(TWRC_SUCCESS, body)));

      EXPECT_EQ(MemXfer(xfer), TWRC_SUCCESS) << Name(kind) << " " << bodyBytes;
      EXPECT_EQ(BytesOf(xfer), Overlaid(before, body)) << Name(kind) << " " << bodyBytes;
      EXPECT_EQ(xfer.Memory.TheMem == before.Memory.TheMem, bodyBytes <= 34) << bodyBytes;
      Bytes expected = Prefix(image, 300);
      expected.resize(kLength, kUntouched);
      EXPECT_EQ(buffer.Content(), expected) << Name(kind) << " " << bodyBytes;
      ExpectNothingHeld(kind);
    }
  }
}

TEST_F(Transfer, AnswerWithoutBodyCopiesNothing) {
  for (Buffer kind : kBuffers) {
    for (uint32_t returnCode : {uint32_t(TWRC_SUCCESS), uint32_t(TWRC_XFERDONE), uint32_t(TWRC_CANCEL)}) {
      peer::ResetModule();
      AppBuffer buffer(kind, kLength);
      TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), kLength, buffer.TheMem());
      const TW_IMAGEMEMXFER before = xfer;
      native::SetPeer(WritingPeer(Pattern(kLength, 1), peer::Response(returnCode)));

      EXPECT_EQ(MemXfer(xfer), returnCode) << Name(kind);
      EXPECT_EQ(buffer.Content(), Bytes(kLength, kUntouched)) << Name(kind);
      EXPECT_EQ(BytesOf(xfer), BytesOf(before)) << Name(kind);
      ExpectNothingHeld(kind);
    }
  }
}

// Answers that claim image bytes they cannot have: nothing of them is used.
TEST_F(Transfer, MalformedAnswerChangesNeitherBufferNorStructure) {
  struct Case {
    const char* what;
    Bytes reply;
  } cases[] = {
      {"BytesWritten one past the buffer", peer::Response(TWRC_XFERDONE, AnswerBody(kLength + 1))},
      {"BytesWritten all ones", peer::Response(TWRC_SUCCESS, AnswerBody(0xFFFFFFFF))},
      {"body ends inside BytesWritten", peer::Response(TWRC_SUCCESS, AnswerBody(10, 25))},
      {"body ends before BytesWritten", peer::Response(TWRC_XFERDONE, AnswerBody(10, 22))},
      {"empty body", peer::ResponseEmptyBody(TWRC_XFERDONE)},
  };
  for (Buffer kind : kBuffers) {
    for (const Case& c : cases) {
      peer::ResetModule();
      AppBuffer buffer(kind, kLength);
      TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), kLength, buffer.TheMem());
      const TW_IMAGEMEMXFER before = xfer;
      native::SetPeer(WritingPeer(Pattern(kLength, 9), c.reply));

      EXPECT_EQ(MemXfer(xfer), TWRC_FAILURE) << Name(kind) << ": " << c.what;
      EXPECT_EQ(buffer.Content(), Bytes(kLength, kUntouched)) << Name(kind) << ": " << c.what;
      EXPECT_EQ(BytesOf(xfer), BytesOf(before)) << Name(kind) << ": " << c.what;
      ExpectNothingHeld(kind);
    }
  }
}

// A short body is only malformed when it claims image bytes.
TEST_F(Transfer, ShortBodyWithoutImageBytesIsStillApplied) {
  AppBuffer buffer(Buffer::Pointer, kLength);
  TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), kLength, buffer.TheMem());
  const TW_IMAGEMEMXFER before = xfer;
  const Bytes body = AnswerBody(0, 10);
  native::SetPeer(WritingPeer(Pattern(kLength, 9), peer::Response(TWRC_CANCEL, body)));
  EXPECT_EQ(MemXfer(xfer), TWRC_CANCEL);
  EXPECT_EQ(BytesOf(xfer), Overlaid(before, body));
  EXPECT_EQ(buffer.Content(), Bytes(kLength, kUntouched));
  ExpectNothingHeld(Buffer::Pointer);
}

TEST_F(Transfer, BufferThatCannotTakeTheImageIsRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* what;
    Buffer kind;
    size_t blockBytes;  // the application's buffer
    uint32_t length;    // Memory.Length
    bool nullTheMem;
    uint64_t failCall;
  } cases[] = {
      {"Length 0", Buffer::Pointer, kLength, 0, false, 0},
      {"Length 0 of a block", Buffer::Handle, kLength, 0, false, 0},
      {"NULL address", Buffer::Pointer, kLength, kLength, true, 0},
      {"NULL block", Buffer::Handle, kLength, kLength, true, 0},
      {"block smaller than Length", Buffer::Handle, kLength - 1, kLength, false, 0},
      {"block that cannot be locked", Buffer::Handle, kLength, kLength, false, 1},
      {"section cannot be made", Buffer::Pointer, kLength, kLength, false, 1},
      {"section cannot be mapped", Buffer::Pointer, kLength, kLength, false, 2},
  };
  for (const Case& c : cases) {
    peer::ResetModule();
    AppBuffer buffer(c.kind, c.blockBytes);
    TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), c.length, c.nullTheMem ? nullptr : buffer.TheMem());
    const TW_IMAGEMEMXFER before = xfer;
    native::SetPeer(WritingPeer(Pattern(kLength, 3), peer::Response(TWRC_XFERDONE, AnswerBody(10))));
    native::FailCall(c.failCall);

    EXPECT_EQ(MemXfer(xfer), TWRC_FAILURE) << c.what;
    EXPECT_EQ(native::FaultInjected(), c.failCall != 0) << c.what;
    EXPECT_TRUE(native::SentRequests().empty()) << c.what;
    EXPECT_EQ(BytesOf(xfer), BytesOf(before)) << c.what;
    EXPECT_EQ(buffer.Content(), Bytes(c.blockBytes, kUntouched)) << c.what;
    ExpectNothingHeld(c.kind);
  }
}

// A block that is not one of ours reads as 0 bytes large.
TEST_F(Transfer, HandleThatIsNoBlockIsRefused) {
  TW_IMAGEMEMXFER xfer = AppXfer(TWMF_APPOWNS | TWMF_HANDLE, kLength, reinterpret_cast<void*>(0x1234));
  const TW_IMAGEMEMXFER before = xfer;
  peer::AnswerAlways(peer::Response(TWRC_XFERDONE, AnswerBody(10)));
  EXPECT_EQ(MemXfer(xfer), TWRC_FAILURE);
  EXPECT_TRUE(native::SentRequests().empty());
  EXPECT_EQ(BytesOf(xfer), BytesOf(before));
  EXPECT_EQ(native::LiveSections(), 0u);
}

TEST_F(Transfer, FailedExchangeReleasesTheSectionAndChangesNothing) {
  Bytes wrongMagic = peer::Response(TWRC_XFERDONE, AnswerBody(10));
  wrongMagic[7] ^= 1;
  Bytes wrongLength = peer::Response(TWRC_XFERDONE, AnswerBody(10));
  protocol::StoreU32(wrongLength.data(), uint32_t(wrongLength.size() + 1));
  struct Case {
    const char* what;
    native::PeerReply reply;
  } cases[] = {
      {"read fails", {{}, true}},
      {"wrong magic", {wrongMagic}},
      {"wrong length", {wrongLength}},
      {"171 bytes", {Prefix(peer::Response(TWRC_XFERDONE), 171)}},
  };
  for (Buffer kind : kBuffers) {
    for (const Case& c : cases) {
      peer::ResetModule();
      AppBuffer buffer(kind, kLength);
      TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), kLength, buffer.TheMem());
      const TW_IMAGEMEMXFER before = xfer;
      const native::Peer writer = WritingPeer(Pattern(kLength, 4), {});
      const native::PeerReply reply = c.reply;
      native::SetPeer([writer, reply](const Bytes& request) {
        writer(request);
        return reply;
      });

      EXPECT_EQ(MemXfer(xfer), TWRC_FAILURE) << Name(kind) << ": " << c.what;
      EXPECT_EQ(native::SentRequests().size(), 1u) << c.what;
      EXPECT_EQ(buffer.Content(), Bytes(kLength, kUntouched)) << Name(kind) << ": " << c.what;
      EXPECT_EQ(BytesOf(xfer), BytesOf(before)) << Name(kind) << ": " << c.what;
      ExpectNothingHeld(kind);
    }
  }
}

// Fail each fallible call in turn (lock, section, view, pipes) until a run
// injects no fault: every run either applies the whole answer or changes
// nothing, and none leaves a section, a view or a lock behind.
TEST_F(Transfer, MemXferFaultSweep) {
  const Bytes image = Pattern(kLength, 0x66);
  const Bytes body = AnswerBody(700);
  for (Buffer kind : kBuffers) {
    SCOPED_TRACE(Name(kind));
    native::SweepFaults([&](uint64_t n) {
      peer::ResetModule();
      AppBuffer buffer(kind, kLength);
      TW_IMAGEMEMXFER xfer = AppXfer(buffer.Flags(), kLength, buffer.TheMem());
      const TW_IMAGEMEMXFER before = xfer;
      native::SetPeer(WritingPeer(image, peer::Response(TWRC_XFERDONE, body)));
      native::FailCall(n);

      const TW_UINT16 result = MemXfer(xfer);
      if (!native::FaultInjected()) {
        EXPECT_EQ(result, TWRC_XFERDONE) << Name(kind) << " run " << n;
        Bytes expected = Prefix(image, 700);
        expected.resize(kLength, kUntouched);
        EXPECT_EQ(buffer.Content(), expected) << Name(kind);
        EXPECT_EQ(BytesOf(xfer), Overlaid(before, body)) << Name(kind);
      } else {
        EXPECT_EQ(result, TWRC_FAILURE) << Name(kind) << " fault at call " << n;
        EXPECT_EQ(buffer.Content(), Bytes(kLength, kUntouched)) << Name(kind) << " fault at " << n;
        EXPECT_EQ(BytesOf(xfer), BytesOf(before)) << Name(kind) << " fault at " << n;
      }
      ExpectNothingHeld(kind);
    });
  }
}

// ---- The data source's native transfer -------------------------------------------

const TW_HANDLE kAppHandle = reinterpret_cast<TW_HANDLE>(0x5EED0000);

// The count is at offset 0 and the section value at offset 4. A section of 0 stands for an answer
// that brings no section.
Bytes NativeBody(uint32_t count, uint32_t section) {
  Bytes body(8);
  protocol::StoreU32(body.data(), count);
  protocol::StoreU32(body.data() + 4, section);
  return body;
}

// The answer has 32 bits for the section, so a handle is cut to its low half; the host's section
// handles have to fit in that for the data source to find them again.
uint32_t ValueOf(platform::Handle handle) { return uint32_t(reinterpret_cast<uintptr_t>(handle)); }

TW_UINT16 NativeXfer(TW_HANDLE& handle) {
  // The address of the handle is passed, so the data source replaces the caller's value in place
  // on success and must leave it alone on failure.
  return DS_Entry(nullptr, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
}

// The companion of a native transfer: places a section holding `image` in
// the application when it answers, as the real one does.
native::Peer SectionPeer(Bytes image, uint32_t count, uint32_t returnCode) {
  return [=](const Bytes&) {
    const platform::Handle section = native::MakeSection(image);
    return native::PeerReply{peer::Response(returnCode, NativeBody(count, ValueOf(section)))};
  };
}

TEST_F(Transfer, NativeRequestIsTheHeaderAlone) {
  TW_HANDLE handle = kAppHandle;
  peer::AnswerAlways(peer::Response(TWRC_XFERDONE));
  EXPECT_EQ(NativeXfer(handle), TWRC_XFERDONE);
  const peer::Request request = peer::LastRequest();
  EXPECT_EQ(request.bytes.size(), 176u);
  // An offset of 0 marks a request without a body; the memory transfer has 176 there, the place
  // right behind the header.
  EXPECT_EQ(request.DataOffset(), 0u);
  EXPECT_EQ(request.Dg(), DG_IMAGE);
  EXPECT_EQ(request.Dat(), DAT_IMAGENATIVEXFER);
  EXPECT_EQ(request.Msg(), MSG_GET);
  EXPECT_EQ(handle, kAppHandle) << "an answer without body leaves the handle";
}

TEST_F(Transfer, NativeAnswerWithoutSectionGivesAZeroFilledBlock) {
  for (uint32_t count : {1000u, 1u, 0u}) {
    peer::ResetModule();
    TW_HANDLE handle = kAppHandle;
    peer::AnswerAlways(peer::Response(TWRC_XFERDONE, NativeBody(count, 0)));
    EXPECT_EQ(NativeXfer(handle), TWRC_XFERDONE) << count;
    ASSERT_TRUE(native::IsLiveBlock(handle)) << count;
    EXPECT_EQ(native::BlockBytes(handle), Bytes(count, 0)) << count;
    EXPECT_EQ(native::LastAllocFlags(), 0x0042u) << count;
    EXPECT_EQ(native::LiveBlocks(), 1u);
    EXPECT_EQ(native::LockedBlocks(), 0u);
  }
}

TEST_F(Transfer, NativeAnswerSectionBecomesTheApplicationsBlock) {
  struct Case {
    size_t sectionBytes;
    uint32_t count;
    uint32_t returnCode;
    TW_UINT16 result;
  } cases[] = {
      {1000, 1000, TWRC_XFERDONE, TWRC_XFERDONE},
      {1500, 1000, TWRC_XFERDONE, TWRC_XFERDONE},  // only the count is the image
      {1000, 1000, TWRC_CANCEL, TWRC_CANCEL},      // imported whatever the code
      {1000, 1000, 0x00010006, TWRC_XFERDONE},
      {1000, 0, TWRC_XFERDONE, TWRC_XFERDONE},     // an empty image
  };
  for (const Case& c : cases) {
    peer::ResetModule();
    const Bytes image = Pattern(c.sectionBytes, 0x21);
    TW_HANDLE handle = kAppHandle;
    native::SetPeer(SectionPeer(image, c.count, c.returnCode));

    EXPECT_EQ(NativeXfer(handle), c.result) << c.sectionBytes << "/" << c.count;
    ASSERT_TRUE(native::IsLiveBlock(handle)) << c.sectionBytes << "/" << c.count;
    EXPECT_EQ(native::BlockBytes(handle), Prefix(image, c.count)) << c.sectionBytes << "/" << c.count;
    EXPECT_EQ(native::LastAllocFlags(), 0x0002u);
    EXPECT_EQ(native::LiveSections(), 0u) << "the received section is closed";
    EXPECT_EQ(native::LiveViews(), 0u);
    EXPECT_EQ(native::LockedBlocks(), 0u);
    EXPECT_EQ(native::LiveBlocks(), 1u);
  }
}

TEST_F(Transfer, NativeAnswerThatCannotBeImportedKeepsTheApplicationsHandle) {
  // The section is checked before the application's block is made: no
  // allocation is tried, not even of the 4 GB a count may claim.
  struct Case {
    const char* what;
    native::Peer peer;
  } cases[] = {
      {"section shorter than the count", SectionPeer(Pattern(999, 1), 1000, TWRC_XFERDONE)},
      {"count far beyond the section", SectionPeer(Pattern(999, 1), 0xFFFFFFFF, TWRC_XFERDONE)},
      // Not ours to close: it could be any handle of the application.
      {"value names no section",
       [](const Bytes&) {
         return native::PeerReply{peer::Response(TWRC_XFERDONE, NativeBody(1000, 0x7FFFFFF0))};
       }},
  };
  for (const Case& c : cases) {
    peer::ResetModule();
    TW_HANDLE handle = kAppHandle;
    native::SetPeer(c.peer);
    EXPECT_EQ(NativeXfer(handle), TWRC_FAILURE) << c.what;
    EXPECT_EQ(handle, kAppHandle) << c.what;
    EXPECT_EQ(native::LastAllocFlags(), 0u) << c.what << ": a block was tried";
    EXPECT_EQ(native::StrayCalls(), 0u) << c.what;
    EXPECT_EQ(native::LiveBlocks(), 0u) << c.what;
    EXPECT_EQ(native::LiveSections(), 0u) << c.what;
    EXPECT_EQ(native::LiveViews(), 0u) << c.what;
  }
}

TEST_F(Transfer, NativeAnswerTooShortToNameASectionFails) {
  struct Case {
    Bytes reply;
    TW_UINT16 result;
  } cases[] = {
      {peer::Response(TWRC_XFERDONE), TWRC_XFERDONE},  // no body: the companion's code
      {peer::ResponseEmptyBody(TWRC_XFERDONE), TWRC_FAILURE},
      {peer::Response(TWRC_XFERDONE, Prefix(NativeBody(1000, 0), 4)), TWRC_FAILURE},
      {peer::Response(TWRC_XFERDONE, Prefix(NativeBody(1000, 0), 7)), TWRC_FAILURE},
  };
  for (const Case& c : cases) {
    peer::ResetModule();
    TW_HANDLE handle = kAppHandle;
    peer::AnswerAlways(c.reply);
    EXPECT_EQ(NativeXfer(handle), c.result) << c.reply.size();
    EXPECT_EQ(handle, kAppHandle) << c.reply.size();
    EXPECT_EQ(native::LiveBlocks(), 0u) << c.reply.size();
  }
}

// Fail each fallible call in turn. A run either hands the application the
// whole image or leaves its handle alone, and never leaves a block, a view
// or a received section behind. Only a lost answer leaves the companion's
// section open: its value never reached the data source.
TEST_F(Transfer, NativeXferFaultSweep) {
  const Bytes image = Pattern(1000, 0x44);
  for (bool withSection : {true, false}) {
    SCOPED_TRACE(withSection ? "with a section" : "without a section");
    native::SweepFaults([&](uint64_t n) {
      peer::ResetModule();
      TW_HANDLE handle = kAppHandle;
      uint64_t answerWrittenAt = 0;
      native::SetPeer([&](const Bytes&) {
        answerWrittenAt = native::FallibleCalls();
        const uint32_t section = withSection ? ValueOf(native::MakeSection(image)) : 0;
        return native::PeerReply{peer::Response(TWRC_XFERDONE, NativeBody(1000, section))};
      });
      native::FailCall(n);

      const TW_UINT16 result = NativeXfer(handle);
      const bool completed = !native::FaultInjected();
      const bool answerLost = answerWrittenAt != 0 && n == answerWrittenAt + 1 && !completed;
      if (completed) {
        EXPECT_EQ(result, TWRC_XFERDONE) << withSection << " run " << n;
        ASSERT_TRUE(native::IsLiveBlock(handle));
        EXPECT_EQ(native::BlockBytes(handle), withSection ? image : Bytes(1000, 0));
        EXPECT_EQ(native::LiveBlocks(), 1u);
      } else {
        EXPECT_EQ(result, TWRC_FAILURE) << withSection << " fault at " << n;
        EXPECT_EQ(handle, kAppHandle) << withSection << " fault at " << n;
        EXPECT_EQ(native::LiveBlocks(), 0u) << withSection << " fault at " << n;
      }
      EXPECT_EQ(native::LiveSections(), answerLost && withSection ? 1u : 0u)
          << withSection << " fault at " << n;
      EXPECT_EQ(native::LiveViews(), 0u);
      EXPECT_EQ(native::LockedBlocks(), 0u);
    });
  }
}

}  // namespace
