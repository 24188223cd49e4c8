// The header codec: the bytes each encoder writes, pinned as annotated hex
// so that a wrong shared constant still shows, and the verifier's refusals,
// each named by the first check that fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/hex.hpp"
#include "protocol/header.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using fixture::ParseHex;

TEST(Header, RequestBytesAreTheLayout) {
  Bytes origin(protocol::kIdentitySize);
  for (size_t i = 0; i < origin.size(); ++i) origin[i] = uint8_t(i + 1);
  struct Case {
    const char* name;
    const void* origin;
    bool hasBody;
    const char* hex;
  } cases[] = {
      {"origin, body", origin.data(), true,
       "b4 00 00 00  51 65 6e 74\n"   // length 180, "Qent"
       "ORIGIN\n"                     // the origin as it was given
       "02 00 00 80  04 01  03 00\n"  // dg 0x80000002, dat 0x0104, msg 3
       "b0 00 00 00\n"},              // dataOffset 176
      {"no origin, no body", nullptr, false,
       "b4 00 00 00  51 65 6e 74  00*156  02 00 00 80  04 01  03 00  00 00 00 00"},
  };
  std::string originHex;
  for (uint8_t b : origin) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x ", b);
    originHex += text;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hex = c.hex;
    if (const size_t at = hex.find("ORIGIN"); at != std::string::npos) hex.replace(at, 6, originHex);
    Bytes message(protocol::request::kHeaderSize + 4, 0xEE);
    protocol::EncodeRequestHeader(message.data(), 180, c.origin, 0x80000002, 0x0104, 3, c.hasBody);
    const Bytes expected = ParseHex(hex);
    ASSERT_EQ(expected.size(), 176u);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 176), expected);
    EXPECT_EQ(Bytes(message.begin() + 176, message.end()), Bytes(4, 0xEE)) << "the body is not touched";
  }
}

TEST(Header, ResponseBytesAreTheLayoutWithTheNotesInTheReservedBytes) {
  Bytes message(protocol::response::kHeaderSize + 2, 0xEE);
  protocol::EncodeResponseHeader(message.data(), 174, 0x10006, true);
  const Bytes plain = ParseHex(
      "ae 00 00 00  56 6f 73 6b\n"  // length 174, "Vosk"
      "00*156\n"                    // reserved: zeros
      "06 00 01 00  ac 00 00 00");  // returnCode 0x10006, dataOffset 172
  EXPECT_EQ(Bytes(message.begin(), message.begin() + 172), plain);
  EXPECT_EQ(Bytes(message.begin() + 172, message.end()), Bytes(2, 0xEE)) << "the body is not touched";

  protocol::response::StoreNotes(message.data(), 0x1234, "fault");
  const Bytes noted = ParseHex(
      "ae 00 00 00  56 6f 73 6b\n"
      "4e 6f 74 65  34 12 00 00\n"           // "Note", raisedThrough 0x1234
      "66 61 75 6c 74  00*143\n"             // the fault, then zeros to its field's end
      "06 00 01 00  ac 00 00 00");
  EXPECT_EQ(Bytes(message.begin(), message.begin() + 172), noted);
}

TEST(Header, WhatIsWrittenVerifiesToWhatWasGiven) {
  Bytes origin(protocol::kIdentitySize, 0);
  origin[155] = 1;  // one byte is enough to be an origin
  for (const bool hasBody : {false, true}) {
    SCOPED_TRACE(hasBody ? "with a body" : "without");
    Bytes request(protocol::request::kHeaderSize + (hasBody ? 3 : 0), 7);
    protocol::EncodeRequestHeader(request.data(), uint32_t(request.size()), origin.data(), 0xFFFFFFFF, 0xFFFF,
                                  0x0801, hasBody);
    protocol::RequestView r{};
    ASSERT_EQ(protocol::VerifyRequest({request.data(), uint32_t(request.size())}, r), nullptr);
    EXPECT_TRUE(r.hasOrigin);
    EXPECT_EQ(Bytes(r.origin, r.origin + 156), origin);
    EXPECT_EQ(r.dg, 0xFFFFFFFFu);
    EXPECT_EQ(r.dat, 0xFFFF);
    EXPECT_EQ(r.msg, 0x0801);
    EXPECT_EQ(r.body.size, hasBody ? 3u : 0u);
    EXPECT_EQ(r.body.data, hasBody ? request.data() + 176 : request.data());

    Bytes answer(protocol::response::kHeaderSize + (hasBody ? 3 : 0), 7);
    protocol::EncodeResponseHeader(answer.data(), uint32_t(answer.size()), 0xABCD0005, hasBody);
    protocol::response::StoreNotes(answer.data(), 0xFFFF, hasBody ? "in words" : nullptr);
    protocol::ResponseView a{};
    ASSERT_EQ(protocol::VerifyResponse({answer.data(), uint32_t(answer.size())}, a), nullptr);
    EXPECT_EQ(a.returnCode, 0xABCD0005u);
    EXPECT_EQ(a.dataOffset, hasBody ? 172u : 0u);
    EXPECT_EQ(a.body.size, hasBody ? 3u : 0u);
    EXPECT_EQ(a.raisedThrough, 0xFFFF);
    EXPECT_STREQ(a.fault ? a.fault : "(none)", hasBody ? "in words" : "(none)");
  }
  Bytes zeros(protocol::request::kHeaderSize);
  protocol::EncodeRequestHeader(zeros.data(), 176, nullptr, 1, 1, 1, false);
  protocol::RequestView r{};
  ASSERT_EQ(protocol::VerifyRequest({zeros.data(), 176}, r), nullptr);
  EXPECT_FALSE(r.hasOrigin);
}

// Each damage, and the fault the verifier names for it: the first check
// that fails, with `out` left as it was.
struct Refusal {
  const char* name;
  bool request;
  std::function<void(Bytes&)> damage;
  const char* fault;
};

void Put32(Bytes& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + i] = uint8_t(v >> (8 * i));
}

TEST(Header, EveryRefusalNamesItsFirstFault) {
  const Refusal refusals[] = {
      {"request: nothing", true, [](Bytes& m) { m.clear(); }, "shorter than its header"},
      {"request: 175 bytes", true, [](Bytes& m) { m.resize(175); }, "shorter than its header"},
      {"request: short and bad magic", true, [](Bytes& m) { m.resize(100), m[4] = 'X'; }, "shorter than its header"},
      {"request: past the limit", true, [](Bytes& m) { m.resize(32769), Put32(m, 0, 32769); },
       "longer than the message limit"},
      {"request: length field one more", true, [](Bytes& m) { Put32(m, 0, 181); }, "length field differs from its size"},
      {"request: length field and magic", true, [](Bytes& m) { Put32(m, 0, 0), m[7] = 0; },
       "length field differs from its size"},
      {"request: magic's last byte", true, [](Bytes& m) { m[7] ^= 0x20; }, "bad magic"},
      {"request: data offset 172", true, [](Bytes& m) { Put32(m, 172, 172); }, "bad data offset"},
      {"request: data offset 177", true, [](Bytes& m) { Put32(m, 172, 177); }, "bad data offset"},
      {"request: bytes without a body", true, [](Bytes& m) { Put32(m, 172, 0); }, "bytes after a header without body"},
      {"response: 171 bytes", false, [](Bytes& m) { m.resize(171); }, "shorter than its header"},
      {"response: length field 200 of 180", false, [](Bytes& m) { Put32(m, 0, 200); }, "length field differs from its size"},
      {"response: magic's first byte", false, [](Bytes& m) { m[4] = 'v'; }, "bad magic"},
      {"response: data offset in the header", false, [](Bytes& m) { Put32(m, 168, 171); }, "bad data offset"},
      {"response: data offset past the end", false, [](Bytes& m) { Put32(m, 168, 181); }, "bad data offset"},
      {"response: data offset and notes", false,
       [](Bytes& m) { Put32(m, 168, 1), protocol::response::StoreNotes(m.data(), 0, nullptr), Put32(m, 12, 0x10000); },
       "bad data offset"},
      {"response: a number beyond 16 bits", false,
       [](Bytes& m) { protocol::response::StoreNotes(m.data(), 0, nullptr), Put32(m, 12, 0x10000); },
       "notes that do not hold together"},
      {"response: a fault without its zero", false,
       [](Bytes& m) { protocol::response::StoreNotes(m.data(), 0, nullptr), std::memset(m.data() + 16, 'x', 148); },
       "notes that do not hold together"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Bytes m(180, 0);
    if (r.request)
      protocol::EncodeRequestHeader(m.data(), 180, nullptr, 1, 1, 1, true);
    else
      protocol::EncodeResponseHeader(m.data(), 180, 0, true);
    r.damage(m);
    const protocol::ByteView view{m.data(), uint32_t(m.size())};
    const char* fault;
    bool untouched;
    if (r.request) {
      protocol::RequestView out{};
      out.dg = 0x5A5A;
      fault = protocol::VerifyRequest(view, out);
      untouched = out.dg == 0x5A5A && out.origin == nullptr;
    } else {
      protocol::ResponseView out{};
      out.returnCode = 0x5A5A;
      fault = protocol::VerifyResponse(view, out);
      untouched = out.returnCode == 0x5A5A && out.fault == nullptr;
    }
    EXPECT_STREQ(fault ? fault : "(accepted)", r.fault);
    EXPECT_TRUE(untouched);
  }
}

// The format leaves the reserved bytes to the companion: anything there
// that does not begin with the notes' magic is no notes, and no refusal.
TEST(Header, ReservedBytesWithoutTheNotesMagicAreIgnored) {
  for (const uint8_t fill : {0x00, 0x5E, 0xFF}) {
    Bytes m(172);
    protocol::EncodeResponseHeader(m.data(), 172, 6, false);
    std::memset(m.data() + 8, fill, 156);
    m[8] = 'n';  // "note", not "Note"
    protocol::ResponseView out{};
    ASSERT_EQ(protocol::VerifyResponse({m.data(), 172}, out), nullptr) << int(fill);
    EXPECT_EQ(out.raisedThrough, 0);
    EXPECT_EQ(out.fault, nullptr);
    EXPECT_EQ(out.returnCode, 6u);
  }
}

}  // namespace
