// The exchange with the companion: request bytes, response validation, the
// default copy, pipe failures, and the box for a request that cannot fit.
// Headers are written and read here at literal offsets, so a wrong constant
// shared by both sides of the pipe still shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ds/entry.hpp"
#include "ds/wire.hpp"
#include "support/fault_sweep.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;

// The bytes run from 1 to 251 and then wrap, so none is zero and a byte left unwritten in a
// cleared buffer stands out. Pattern(9, 156) starts 10, 11, 12; with seed 9, index 241 gives 251
// and index 242 gives 1 again. Different small seeds differ at each index, which tells the copies
// apart.
Bytes Pattern(uint32_t seed, size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(1 + (seed + i) % 251);
  return bytes;
}

template <typename T>
Bytes BytesOf(const T& value) {
  // Takes the object representation, so comparisons made with this cover the whole structure and
  // not just chosen fields.
  const auto* first = reinterpret_cast<const uint8_t*>(&value);
  return Bytes(first, first + sizeof value);
}
// Copies sizeof(T) bytes without checking the length: the caller must pass at least that many,
// such as 156 for a TW_IDENTITY. The copy also avoids reading a T through a pointer that may not
// be aligned for it.
template <typename T>
T From(const Bytes& bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Writes least significant byte first, so 172 becomes AC 00 00 00. It does not grow the vector: at
// + 3 must already be inside it.
void Put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// A response: length @0, "Vosk" @4, 156 bytes that hold no notes and are
// ignored, returnCode @164, dataOffset @168 (172 when a body follows, else
// 0), body @172.
Bytes Answer(uint32_t returnCode, const Bytes& body = {}) {
  Bytes message(172 + body.size(), 0);
  Put32(message, 0, uint32_t(message.size()));
  std::memcpy(message.data() + 4, "Vosk", 4);
  // The filler is nonzero, so ignored bytes that leaked into a caller's structure or a kept
  // identity would show up in the comparisons.
  std::fill(message.begin() + 8, message.begin() + 164, 0x5E);
  Put32(message, 164, returnCode);
  Put32(message, 168, body.empty() ? 0 : 172);
  std::copy(body.begin(), body.end(), message.begin() + 172);
  return message;
}

// What both kept identities must still hold after a refused or failed open that follows a reset.
const Bytes kZeroIdentity(156, 0);

class Wire : public ::testing::Test {
 protected:
  // Tests that loop over cases call the reset again in each turn, because their checks on sent
  // requests and reads count from the last one.
  void SetUp() override { peer::ResetModule(); }
};

// ---- Requests ------------------------------------------------------------------

TEST_F(Wire, RequestWithoutBodyIsTheHeaderAloneWithZeroOrigin) {
  peer::AnswerAlways(peer::Response(0));
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  const peer::Request request = peer::LastRequest();
  // 176 is the sum of the header's parts: 4 length, 4 magic, 156 origin, 4 group, 2 data type, 2
  // message and 4 data offset.
  EXPECT_EQ(request.bytes.size(), 176u);
  EXPECT_EQ(request.Length(), 176u);
  EXPECT_EQ(request.Magic(), "Qent");
  EXPECT_EQ(request.DataOffset(), 0u);
  EXPECT_EQ(request.Origin(), Bytes(156, 0));
  EXPECT_EQ(request.Dg(), DG_CONTROL);
  EXPECT_EQ(request.Dat(), DAT_PENDINGXFERS);
  EXPECT_EQ(request.Msg(), MSG_GET);
}

TEST_F(Wire, RequestHeaderIsByteExact) {
  struct Case {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    uint32_t bodyBytes;
  } cases[] = {
      {"body of 28", 0xA5A50000 | DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, 28},
      {"no body", 0x7F000000 | DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, 0},
      {"body of 156", DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, 156},
  };
  const Bytes originBytes = Pattern(9, 156);
  TW_IDENTITY origin = From<TW_IDENTITY>(originBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    peer::AnswerAlways(Answer(0));
    Bytes structure = Pattern(40, 200);
    ASSERT_EQ(DS_Entry(&origin, c.dg, c.dat, c.msg, structure.data()), TWRC_SUCCESS);

    Bytes expected(176 + c.bodyBytes, 0);
    Put32(expected, 0, 176 + c.bodyBytes);
    std::memcpy(expected.data() + 4, "Qent", 4);
    std::copy(originBytes.begin(), originBytes.end(), expected.begin() + 8);
    Put32(expected, 164, c.dg);
    expected[168] = uint8_t(c.dat);
    expected[169] = uint8_t(c.dat >> 8);
    expected[170] = uint8_t(c.msg);
    expected[171] = uint8_t(c.msg >> 8);
    Put32(expected, 172, c.bodyBytes ? 176 : 0);
    std::copy(structure.begin(), structure.begin() + c.bodyBytes, expected.begin() + 176);
    ASSERT_EQ(native::SentRequests().size(), 1u);
    EXPECT_EQ(native::SentRequests()[0], expected);
  }
}

// ---- Responses -----------------------------------------------------------------

// An open whose answer would, if it were taken, change the caller's identity
// and keep both identities; a refused answer must leave all of it alone.
class Responses : public Wire {
 protected:
  // Sends an open with `app` as origin and `data` as the structure to overwrite, which are the two
  // identities a successful answer affects.
  TW_UINT16 OpenWith(const Bytes& reply) {
    peer::AnswerAlways(reply);
    return DS_Entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &data);
  }

  TW_IDENTITY app = From<TW_IDENTITY>(Pattern(1, 156));
  // Must stay declared before `data`, which is built from it: members are initialised in
  // declaration order. The seeds 1, 2 and 3 make the first bytes 2, 3 and 4, so a mix-up of the
  // three identities is visible.
  const Bytes dataBefore = Pattern(2, 156);
  TW_IDENTITY data = From<TW_IDENTITY>(dataBefore);
  const Bytes source = Pattern(3, 156);
};

TEST_F(Responses, MalformedOnesFailAndLeaveEverythingUntouched) {
  struct Case {
    std::string name;
    std::function<void(Bytes&)> mangle;
  };
  std::vector<Case> cases = {
      {"one byte", [](Bytes& m) { m.resize(1); }},
      {"171 bytes", [](Bytes& m) { m.resize(171); Put32(m, 0, 171); }},
      {"171 bytes of a header-only answer",
       [](Bytes& m) { m.resize(171); Put32(m, 0, 171); m[168] = m[169] = m[170] = 0; }},
      {"length field 200, 180 read",
       [](Bytes& m) { m.resize(180); Put32(m, 0, 200); }},
      {"length field one short", [](Bytes& m) { Put32(m, 0, uint32_t(m.size() - 1)); }},
      {"length field one long", [](Bytes& m) { Put32(m, 0, uint32_t(m.size() + 1)); }},
      {"length field 0", [](Bytes& m) { Put32(m, 0, 0); }},
      {"the request's magic", [](Bytes& m) { std::memcpy(m.data() + 4, "Qent", 4); }},
      {"data offset 1", [](Bytes& m) { Put32(m, 168, 1); }},
      {"data offset 171, inside the header", [](Bytes& m) { Put32(m, 168, 171); }},
      {"data offset one past the end", [](Bytes& m) { Put32(m, 168, uint32_t(m.size() + 1)); }},
      {"data offset 0x80000000", [](Bytes& m) { Put32(m, 168, 0x80000000); }},
      {"data offset 0xFFFFFFFF", [](Bytes& m) { Put32(m, 168, 0xFFFFFFFF); }},
      {"a raised notification numbered beyond 16 bits",
       [](Bytes& m) { protocol::response::StoreNotes(m.data(), 0, nullptr); Put32(m, 12, 0x10000); }},
      {"a fault without its terminating zero",
       [](Bytes& m) { protocol::response::StoreNotes(m.data(), 0, nullptr); std::fill(m.begin() + 16, m.begin() + 164, 'x'); }},
      {"one byte over the limit",
       [](Bytes& m) { m.resize(32769, 0x33); Put32(m, 0, 32769); }},
  };
  for (size_t at = 4; at < 8; ++at) {
    cases.push_back({"magic byte " + std::to_string(at) + " in the other case",
                     [at](Bytes& m) { m[at] ^= 0x20; }});
    cases.push_back({"magic byte " + std::to_string(at) + " zero",
                     [at](Bytes& m) { m[at] = 0; }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    data = From<TW_IDENTITY>(dataBefore);
    Bytes reply = Answer(0, source);
    c.mangle(reply);
    EXPECT_EQ(OpenWith(reply), TWRC_FAILURE);
    EXPECT_EQ(BytesOf(data), dataBefore);
    EXPECT_EQ(BytesOf(ds::Module.source.app), kZeroIdentity);
    EXPECT_EQ(BytesOf(ds::Module.source.source), kZeroIdentity);
    EXPECT_FALSE(ds::Module.source.held.flag);
    EXPECT_EQ(native::SentRequests().size(), 1u);
    EXPECT_EQ(native::ReadsMade(), 1u);
  }
}

TEST_F(Responses, ValidOnesAreAppliedFromTheirDataOffset) {
  struct Case {
    const char* name;
    std::function<Bytes()> reply;
    TW_UINT16 result;
    bool applied;  // the caller's identity becomes `source`
  } cases[] = {
      {"body at 172", [&] { return Answer(0, source); }, TWRC_SUCCESS, true},
      {"body further in",
       [&] {
         Bytes m = Answer(0, Pattern(77, 72));
         m.insert(m.end(), source.begin(), source.end());
         Put32(m, 0, uint32_t(m.size()));
         Put32(m, 168, 244);
         return m;
       },
       TWRC_SUCCESS, true},
      {"data offset 0 with bytes after the header",
       [&] {
         Bytes m = Answer(0, source);
         Put32(m, 168, 0);
         return m;
       },
       TWRC_SUCCESS, false},
      {"empty body at the end",
       [&] {
         Bytes m = Answer(0);
         Put32(m, 168, 172);
         return m;
       },
       TWRC_SUCCESS, false},
      {"exactly the limit",
       [&] {
         Bytes body = source;
         body.resize(32768 - 172, 0x44);
         return Answer(0, body);
       },
       TWRC_SUCCESS, true},
      {"return code 0x10006 without body", [&] { return Answer(0x10006); }, TWRC_XFERDONE, false},
      {"the highest number of a raised notification",
       [&] {
         Bytes m = Answer(0, source);
         protocol::response::StoreNotes(m.data(), 0xFFFF, nullptr);
         return m;
       },
       TWRC_SUCCESS, true},
      {"return code 0xFFFF0003 with body", [&] { return Answer(0xFFFF0003, source); },
       TWRC_CANCEL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    data = From<TW_IDENTITY>(dataBefore);
    EXPECT_EQ(OpenWith(c.reply()), c.result);
    EXPECT_EQ(BytesOf(data), c.applied ? source : dataBefore);
  }
}

TEST_F(Wire, DefaultCopyStopsAtTheEndOfTheBody) {
  const Bytes before = Pattern(5, 28);
  const Bytes body = Pattern(50, 10);
  TW_IMAGELAYOUT layout = From<TW_IMAGELAYOUT>(before);
  peer::AnswerAlways(Answer(TWRC_SUCCESS, body));
  EXPECT_EQ(DS_Entry(nullptr, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  // Bytes 0 to 9 become 51 to 60 from the answer, while bytes 10 to 27 keep their old values, 16
  // to 33.
  Bytes expected = before;
  std::copy(body.begin(), body.end(), expected.begin());
  EXPECT_EQ(BytesOf(layout), expected);
}

// ---- Pipe failures ---------------------------------------------------------------

TEST_F(Wire, AShortWriteReadsOneAnswerDropsItAndFails) {
  uint32_t answered = 0;
  native::SetPeer([&](const Bytes&) {
    ++answered;
    return native::PeerReply{Answer(0x20 + answered, Bytes(6, uint8_t(answered)))};
  });
  TW_PENDINGXFERS pending;
  std::memset(&pending, 0xAB, sizeof pending);
  const Bytes before = BytesOf(pending);
  native::ShortenNextWrite(100);
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
  EXPECT_EQ(native::ReadsMade(), 1u);
  EXPECT_EQ(BytesOf(pending), before);

  // The dropped answer was the first one: the next call reads its own.
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), 0x22);
  EXPECT_EQ(BytesOf(pending), Bytes(6, 2));
  EXPECT_EQ(native::ReadsMade(), 2u);
}

TEST_F(Wire, AShortWriteFailsAlsoWhenNoAnswerComes) {
  native::SetPeer([](const Bytes&) { return native::PeerReply{{}, true}; });
  TW_PENDINGXFERS pending{};
  native::ShortenNextWrite(0);
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
  EXPECT_EQ(native::ReadsMade(), 1u);
}

TEST_F(Wire, AFailedWriteFailsAtOnceWithoutReading) {
  peer::AnswerAlways(Answer(0, Bytes(6, 0x11)));
  TW_PENDINGXFERS pending{};
  native::FailCall(1);
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
  EXPECT_TRUE(native::FaultInjected());
  EXPECT_EQ(native::ReadsMade(), 0u);
  EXPECT_EQ(BytesOf(pending), Bytes(6, 0));
}

TEST_F(Wire, AFailedReadFails) {
  native::SetPeer([](const Bytes&) { return native::PeerReply{Answer(0, Bytes(6, 0x11)), true}; });
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
  EXPECT_EQ(native::ReadsMade(), 1u);
  EXPECT_EQ(BytesOf(pending), Bytes(6, 0));
}

// Fails pipe call 1, 2, ... of a forwarded call until one runs clean. Every
// failed run returns TWRC_FAILURE with the caller's data, the identities and
// the held status as they were; only DAT_USERINTERFACE's parent window moves,
// since it follows the call whatever its outcome.
TEST_F(Wire, FaultSweepOverForwardedCalls) {
  struct Case {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    uint32_t structure;
    uint32_t returnCode;
  } cases[] = {
      {"pending transfers", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, 6, TWRC_SUCCESS},
      {"open", DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, 156, 0},
      {"file setup", DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, 260, TWRC_SUCCESS},
      {"status", DG_CONTROL, DAT_STATUS, MSG_GET, 4, TWRC_SUCCESS},
      {"user interface", DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, 12, TWRC_SUCCESS},
      {"palette", DG_IMAGE, DAT_PALETTE8, MSG_SET, 1028, TWRC_CHECKSTATUS},
      {"file transfer", DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, 0, TWRC_XFERDONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = Pattern(21, c.structure + 8);
    const Bytes answer = Pattern(99, c.structure);
    TW_IDENTITY origin = From<TW_IDENTITY>(Pattern(4, 156));
    void* const hParent = c.dat == DAT_USERINTERFACE
                              ? From<void*>(Bytes(before.begin() + 4, before.begin() + 12))
                              : nullptr;
    const uint64_t runs = native::SweepFaults([&](uint64_t failing) {
      peer::ResetModule();
      peer::AnswerAlways(Answer(c.returnCode, answer));
      native::FailCall(failing);
      Bytes caller = before;
      const TW_UINT16 result =
          DS_Entry(&origin, c.dg, c.dat, c.msg, c.structure ? caller.data() : nullptr);
      if (!native::FaultInjected()) {
        EXPECT_EQ(result, c.returnCode);
        Bytes expected = before;
        std::copy(answer.begin(), answer.end(), expected.begin());
        EXPECT_EQ(caller, expected);
        // One write and one read, and nothing else that can fail.
        EXPECT_EQ(native::FallibleCalls(), 2u);
        return;
      }
      // A pipe that fails has lost the companion: the call is answered as
      // one after its end, DAT_STATUS saying why and the rest failing with
      // the reason held for it.
      EXPECT_TRUE(ds::SessionEnded(ds::Module.session));
      Bytes expected = before;
      if (c.dat == DAT_STATUS) {
        EXPECT_EQ(result, TWRC_SUCCESS);
        const Bytes gone = {TWCC_OPERATIONERROR, 0, 0, 0};
        std::copy(gone.begin(), gone.end(), expected.begin());
      } else {
        EXPECT_EQ(result, TWRC_FAILURE);
      }
      EXPECT_EQ(caller, expected);
      EXPECT_EQ(BytesOf(ds::Module.source.app), kZeroIdentity);
      EXPECT_EQ(BytesOf(ds::Module.source.source), kZeroIdentity);
      EXPECT_EQ(ds::Module.source.held.flag, c.dat != DAT_STATUS);
      if (native::SentRequests().empty()) EXPECT_EQ(native::ReadsMade(), 0u);
      EXPECT_EQ(ds::Module.source.parentWindow, hParent);
    }, 15);
    EXPECT_GT(runs, 1u) << "no fault was injected";
  }
}

// ---- The box for a request that cannot fit ---------------------------------------

TEST(BufferTooSmall, ShowsOneErrorBoxWithTheWordAndTheSize) {
  const std::string longWord(400, 'w');
  struct Case {
    std::string word;
    const char* caption;
    uint32_t size;
    std::string text;
    std::string title;
  } cases[] = {
      {"set caps", "Set cap", 32769, "Error: need larger buffer for set caps (32769)", "Set cap"},
      {"set cusdata", "Set custom data", 40000,
       "Error: need larger buffer for set cusdata (40000)", "Set custom data"},
      {"get extimageinfo", "Get EXTIMAGEINFO", 0, "Error: need larger buffer for get extimageinfo",
       "Get EXTIMAGEINFO"},
      {"set caps", nullptr, 1, "Error: need larger buffer for set caps (1)", "set caps"},
      {"get extimageinfo", nullptr, 0, "Error: need larger buffer for get extimageinfo",
       "get extimageinfo"},
      {"set caps", "Set cap", 4294967295u, "Error: need larger buffer for set caps (4294967295)",
       "Set cap"},
      // The text is built in 256 bytes: a word too long for it is cut, not
      // written past the buffer.
      {longWord, "Long", 5, ("Error: need larger buffer for " + longWord).substr(0, 255), "Long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    peer::ResetModule();
    ds::ReportBufferTooSmall(c.word.c_str(), c.caption, c.size);
    ASSERT_EQ(native::Boxes().size(), 1u);
    EXPECT_EQ(native::Boxes()[0].text, c.text);
    EXPECT_EQ(native::Boxes()[0].caption, c.title);
    EXPECT_EQ(native::Boxes()[0].flags, 0x10u);  // MB_ICONERROR, nothing else
    EXPECT_TRUE(native::SentRequests().empty());
  }
}

}  // namespace
