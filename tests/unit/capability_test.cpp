// Capability containers and custom data: request bodies, the oversize
// refusals with their boxes, answers that become new blocks, and the
// companion's codec tied to the data source's both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ds/entry.hpp"
#include "protocol/capability_body.hpp"
#include "support/fault_sweep.hpp"
#include "support/peer.hpp"

namespace {

using native::Bytes;
using protocol::ByteView;

// The tests name this one capability in nearly all their requests, so an answer that carries
// another code, such as 0x1234, 7 or 9, shows whether the answer's Cap reached the structure.
constexpr TW_UINT16 kCapXResolution = ICAP_XRESOLUTION;

// Byte i is seed + 7 * i cut to 8 bits, so Pattern(3, 1) is 1, 8, 15. Two patterns with different
// seeds differ at each index, which lets a test tell the application's block from the answer's
// even where their sizes match.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7);
  return bytes;
}
// The view owns nothing: the Bytes it is made from must outlive it and keep their storage.
ByteView View(const Bytes& bytes) { return {bytes.data(), uint32_t(bytes.size())}; }
// The head is taken by value and grown, so a caller's own vector stays as it was and can be
// compared again afterwards.
Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}
// Lays out the 4 bytes that open a capability body in both directions: Cap at offset 0, ConType at
// offset 2. A container, where there is one, starts at offset 4.
Bytes CapFields(uint16_t cap, uint16_t conType) {
  Bytes bytes(4);
  protocol::StoreU16(bytes.data(), cap);
  protocol::StoreU16(bytes.data() + 2, conType);
  return bytes;
}
// Copies the structure's memory byte for byte, so one comparison before and after a call covers
// its fields together, the packed handle included.
Bytes Raw(const void* structure, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(structure);
  return Bytes(bytes, bytes + size);
}

// Packed handle fields are read by value: a reference to one is misaligned.
platform::Block Held(platform::Block handle) { return handle; }

// The structure goes in by address, so what the data source writes into Cap, ConType and
// hContainer is what the test sees after the call.
TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY& cap) {
  return DS_Entry(nullptr, DG_CONTROL, DAT_CAPABILITY, msg, &cap);
}
TW_UINT16 CustomData(TW_UINT16 msg, TW_CUSTOMDSDATA& data) {
  return DS_Entry(nullptr, DG_CONTROL, DAT_CUSTOMDSDATA, msg, &data);
}

// The size is asserted first because the lines after it index box 0. ASSERT_EQ leaves only this
// helper; the calling test goes on with the failure recorded.
void ExpectOneBox(const std::string& text, const std::string& caption) {
  ASSERT_EQ(native::Boxes().size(), 1u);
  EXPECT_EQ(native::Boxes()[0].text, text);
  EXPECT_EQ(native::Boxes()[0].caption, caption);
  EXPECT_EQ(native::Boxes()[0].flags, platform::kBoxIconError);
}

// Each test starts from a reset module and ends with a count of locked blocks, so a path that
// returns early without unlocking a container fails its test even where the result code was the
// expected one.
class CapabilityTransfer : public ::testing::Test {
 protected:
  void SetUp() override { peer::ResetModule(); }
  void TearDown() override { EXPECT_EQ(native::LockedBlocks(), 0u); }
};

// ---- Capability requests ------------------------------------------------------------------

TEST_F(CapabilityTransfer, EveryMessageButSetSendsCapAndConTypeAlone) {
  // MSG_SET is left out because it is the message that sends the container after the two fields;
  // the tests below cover it.
  const TW_UINT16 messages[] = {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_RESET, MSG_QUERYSUPPORT,
                                MSG_RESETALL};
  for (TW_UINT16 msg : messages) {
    SCOPED_TRACE(msg);
    peer::ResetModule();
    // The answer carries a container, UINT16 300 (0x012C), because a success without one is turned
    // into a failure for messages such as MSG_GET.
    peer::AnswerAlways(peer::Response(TWRC_SUCCESS, Concat(CapFields(kCapXResolution, TWON_ONEVALUE),
                                                           {0x04, 0x00, 0x2C, 0x01, 0x00, 0x00})));
    // Whatever hContainer holds is neither read nor sent.
    const platform::Block stale = native::MakeBlock(Pattern(40, 1));
    // ConType is TWON_ENUMERATION here and TWON_ONEVALUE in the answer, so the body check below
    // proves that the request took the caller's value before the answer replaced it.
    TW_CAPABILITY cap{kCapXResolution, TWON_ENUMERATION, stale};
    EXPECT_EQ(Capability(msg, cap), TWRC_SUCCESS);
    const peer::Request request = peer::LastRequest();
    // 176 bytes of request header and the 4 bytes of Cap and ConType make 180.
    EXPECT_EQ(request.bytes.size(), 180u);
    EXPECT_EQ(request.Length(), 180u);
    EXPECT_EQ(request.DataOffset(), 176u);
    EXPECT_EQ(request.Msg(), msg);
    EXPECT_EQ(request.Body(), CapFields(kCapXResolution, TWON_ENUMERATION));
    EXPECT_EQ(native::BlockBytes(stale), Pattern(40, 1));
  }
}

TEST_F(CapabilityTransfer, SetSendsTheWholeContainerBlock) {
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  // The block as the allocator sizes it travels, beyond the one value's 6 bytes.
  const Bytes content = Pattern(37, 3);
  // The length sent comes from the block, not from ConType: a one value needs 2 + 4 bytes, yet 37
  // go out, for a message of 217.
  const platform::Block container = native::MakeBlock(content);
  TW_CAPABILITY cap{kCapXResolution, TWON_ONEVALUE, container};
  EXPECT_EQ(Capability(MSG_SET, cap), TWRC_SUCCESS);
  const peer::Request request = peer::LastRequest();
  EXPECT_EQ(request.Length(), 180u + 37u);
  EXPECT_EQ(request.Body(), Concat(CapFields(kCapXResolution, TWON_ONEVALUE), content));
  EXPECT_EQ(native::BlockBytes(container), content);
  // The answer has no body, so there is no new block and the handle must still be the
  // application's.
  EXPECT_EQ(Held(cap.hContainer), container);
}

TEST_F(CapabilityTransfer, SetWithoutContainerForAForwardedCapSendsCapAndConTypeAlone) {
  // Two codes are tried so that the rule does not hang on a single capability; each gets a fresh
  // module, which also makes the count of one sent request valid per round.
  for (TW_UINT16 code : {TW_UINT16(0x8072), kCapXResolution}) {
    SCOPED_TRACE(code);
    peer::ResetModule();
    peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
    TW_CAPABILITY cap{code, TWON_ONEVALUE, nullptr};
    EXPECT_EQ(Capability(MSG_SET, cap), TWRC_SUCCESS);
    // Asserted before LastRequest is read, since without a sent request there would be nothing to
    // look at.
    ASSERT_EQ(native::SentRequests().size(), 1u);
    EXPECT_EQ(peer::LastRequest().Length(), 180u);
    EXPECT_EQ(peer::LastRequest().Body(), CapFields(code, TWON_ONEVALUE));
  }
}

// The limit applies to the whole message of 32768 bytes. 180 + 32588 fills it exactly and is sent;
// one byte more gives 32769 and is refused before anything reaches the pipe.
TEST_F(CapabilityTransfer, SetContainerLimit) {
  struct Case {
    size_t containerBytes;
    bool sent;
  };
  for (const Case c : {Case{32588, true}, Case{32589, false}, Case{100000, false}}) {
    SCOPED_TRACE(c.containerBytes);
    peer::ResetModule();
    peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
    TW_CAPABILITY cap{kCapXResolution, TWON_ARRAY, native::MakeBlock(Pattern(c.containerBytes, 5))};
    const TW_CAPABILITY before = cap;
    const TW_UINT16 result = Capability(MSG_SET, cap);
    if (c.sent) {
      EXPECT_EQ(result, TWRC_SUCCESS);
      EXPECT_EQ(native::SentRequests().at(0).size(), 32768u);
      EXPECT_TRUE(native::Boxes().empty());
    } else {
      EXPECT_EQ(result, TWRC_FAILURE);
      EXPECT_TRUE(native::SentRequests().empty());
      // The box names the length of the whole request, not of the container: 32589 bytes of
      // container show as 32769, and 100000 as 100180.
      ExpectOneBox("Error: need larger buffer for set caps (" + std::to_string(180 + c.containerBytes) + ")",
                   "Set cap");
      // A refusal leaves the caller's structure bit for bit as it was, handle included, so the
      // application still owns a block it can free or retry with.
      EXPECT_EQ(Raw(&cap, sizeof cap), Raw(&before, sizeof before));
    }
  }
}

TEST_F(CapabilityTransfer, SetWithAContainerThatCannotBeLockedSendsNothing) {
  TW_CAPABILITY cap{kCapXResolution, TWON_ONEVALUE, native::MakeBlock(Pattern(6, 1))};
  native::FailCall(1);  // the container's lock comes first
  EXPECT_EQ(Capability(MSG_SET, cap), TWRC_FAILURE);
  // Shows that the planned failure really struck; without it, a TWRC_FAILURE from some other cause
  // would pass for the lock's.
  EXPECT_TRUE(native::FaultInjected());
  EXPECT_TRUE(native::SentRequests().empty());
  EXPECT_TRUE(native::Boxes().empty());
}

// ---- Capability answers -----------------------------------------------------------------------

TEST_F(CapabilityTransfer, AnswersByBodySize) {
  struct Case {
    const char* name;
    Bytes response;
    bool applied;
  };
  const Bytes oneValue = {0x04, 0x00, 0x2C, 0x01, 0x00, 0x00};  // TWTY_UINT16 300
  // The border lies between 4 and 5 bytes: 4 are just Cap and ConType and bring no container,
  // while a fifth byte already makes a container of one byte. The largest answer is 172 + 4 +
  // 32592 = 32768, the message limit.
  const Case cases[] = {
      {"no body", peer::Response(TWRC_SUCCESS), false},
      {"empty body", peer::ResponseEmptyBody(TWRC_SUCCESS), false},
      {"3 bytes", peer::Response(TWRC_SUCCESS, {0xAA, 0xBB, 0xCC}), false},
      {"4 bytes", peer::Response(TWRC_SUCCESS, CapFields(0x1234, TWON_RANGE)), false},
      {"5 bytes", peer::Response(TWRC_SUCCESS, Concat(CapFields(0x1234, TWON_RANGE), {0x77})), true},
      {"a one value", peer::Response(TWRC_SUCCESS, Concat(CapFields(0x1234, TWON_ONEVALUE), oneValue)), true},
      {"largest", peer::Response(TWRC_SUCCESS, Concat(CapFields(0x1234, TWON_ARRAY), Pattern(32592, 9))), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    peer::AnswerAlways(c.response);
    // The application's own block, kept in a variable because a container in the answer replaces
    // the only other copy of the handle, the one in the structure.
    const platform::Block own = native::MakeBlock(Pattern(6, 2));
    TW_CAPABILITY cap{kCapXResolution, TWON_ONEVALUE, own};
    // A success without the container MSG_GETCURRENT promises fails here.
    EXPECT_EQ(Capability(MSG_GETCURRENT, cap), c.applied ? TWRC_SUCCESS : TWRC_FAILURE);
    if (!c.applied) {
      EXPECT_EQ(cap.Cap, kCapXResolution);
      EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
      EXPECT_EQ(Held(cap.hContainer), own);
      // Just the application's block is alive, so the refused answer left no allocation behind.
      EXPECT_EQ(native::LiveBlocks(), 1u);
      // The failure was decided on this side of the pipe, so the module itself must hold a
      // condition code to go with it.
      EXPECT_TRUE(ds::Module.source.held.flag);
      EXPECT_EQ(ds::Module.source.held.code, TWCC_BUMMER);
      continue;
    }
    EXPECT_FALSE(ds::Module.source.held.flag);
    // The response header takes 172 bytes, against 176 for a request. The body after it starts
    // with Cap and ConType, and the container's bytes follow from offset 4 of the body.
    const Bytes body(c.response.begin() + 172, c.response.end());
    EXPECT_EQ(cap.Cap, 0x1234);
    EXPECT_EQ(cap.ConType, protocol::LoadU16(body.data() + 2));
    // Asserted, not just expected: if the handle were still the old one, the comparisons after it
    // would look at the wrong block.
    ASSERT_NE(Held(cap.hContainer), own);
    EXPECT_EQ(native::BlockBytes(cap.hContainer), Bytes(body.begin() + 4, body.end()));
    EXPECT_EQ(native::LastAllocFlags(), platform::kBlockMoveable);
    EXPECT_EQ(native::BlockBytes(own), Pattern(6, 2));  // overwritten, not freed
  }
}

// Only a result other than FAILURE to a MSG that hands back a container
// promises one; the rest stand as the companion gave them, with nothing held.
TEST_F(CapabilityTransfer, OnlyAnAnswerThatPromisedAContainerFailsWithoutOne) {
  struct Case {
    TW_UINT16 msg;
    uint32_t returnCode;
    TW_UINT16 result;
  };
  // The table varies two things, the message and the companion's code. MSG_GETCURRENT with
  // TWRC_FAILURE is already a failure and gets no second one; MSG_RESETALL and MSG_SET may succeed
  // without a container; MSG_GETDEFAULT shows that TWRC_CHECKSTATUS promises one as well.
  const Case cases[] = {
      {MSG_GET, TWRC_SUCCESS, TWRC_FAILURE},        {MSG_GETDEFAULT, TWRC_CHECKSTATUS, TWRC_FAILURE},
      {MSG_RESET, TWRC_SUCCESS, TWRC_FAILURE},      {MSG_QUERYSUPPORT, TWRC_SUCCESS, TWRC_FAILURE},
      {MSG_GETCURRENT, TWRC_FAILURE, TWRC_FAILURE}, {MSG_RESETALL, TWRC_SUCCESS, TWRC_SUCCESS},
      {MSG_SET, TWRC_SUCCESS, TWRC_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    peer::ResetModule();
    // The body is the 4 bytes of fields alone, the longest answer that still counts as having no
    // container.
    peer::AnswerAlways(peer::Response(c.returnCode, CapFields(kCapXResolution, TWON_ONEVALUE)));
    TW_CAPABILITY cap{kCapXResolution, TWON_ONEVALUE, nullptr};
    EXPECT_EQ(Capability(c.msg, cap), c.result);
    EXPECT_EQ(Held(cap.hContainer), nullptr);
    // True where the data source itself turned the companion's code into a failure:
    // TWRC_CHECKSTATUS to MSG_GETDEFAULT gives true, while a TWRC_FAILURE that came over the pipe
    // gives false and must leave nothing held.
    const bool refusedHere = c.result == TWRC_FAILURE && c.returnCode != TWRC_FAILURE;
    EXPECT_EQ(ds::Module.source.held.flag, refusedHere);
    if (refusedHere) EXPECT_EQ(ds::Module.source.held.code, TWCC_BUMMER);
  }
}

// An answer to MSG_SET may bring a container of its own. It goes into a new block and the
// structure's handle moves to it; the old block is neither written nor freed, so the application
// has two blocks to free.
TEST_F(CapabilityTransfer, SetAnswerLeavesTheApplicationsBlockAsItWas) {
  const Bytes content = Pattern(14, 4);
  const platform::Block own = native::MakeBlock(content);
  peer::AnswerAlways(peer::Response(TWRC_CHECKSTATUS, Concat(CapFields(kCapXResolution, TWON_ONEVALUE), Pattern(6, 8))));
  TW_CAPABILITY cap{kCapXResolution, TWON_ENUMERATION, own};
  EXPECT_EQ(Capability(MSG_SET, cap), TWRC_CHECKSTATUS);
  EXPECT_NE(Held(cap.hContainer), own);
  EXPECT_EQ(native::BlockBytes(cap.hContainer), Pattern(6, 8));
  EXPECT_TRUE(native::IsLiveBlock(own));
  EXPECT_EQ(native::BlockBytes(own), content);
}

// The code 0x10001 does not fit a TW_UINT16; its low 16 bits are 1, which is TWRC_FAILURE. The
// body is applied whatever the code says, here 3 container bytes into a structure that had no
// block.
TEST_F(CapabilityTransfer, AnswerWithAFailureCodeIsAppliedAllTheSame) {
  peer::AnswerAlways(peer::Response(0x10001, Concat(CapFields(7, TWON_ONEVALUE), {1, 2, 3})));
  TW_CAPABILITY cap{kCapXResolution, TWON_DONTCARE16, nullptr};
  EXPECT_EQ(Capability(MSG_GET, cap), TWRC_FAILURE);
  EXPECT_EQ(cap.Cap, 7);
  EXPECT_EQ(native::BlockBytes(cap.hContainer), Bytes({1, 2, 3}));
}

// Fails each allocation, lock and pipe call of a MSG_SET exchange in turn.
TEST_F(CapabilityTransfer, FaultSweepLeavesTheStructureAsItWas) {
  const Bytes answer = peer::Response(TWRC_SUCCESS, Concat(CapFields(9, TWON_ARRAY), Pattern(30, 6)));
  // Counts the runs that got through; the check after the sweep rests on it.
  int successes = 0;
  native::SweepFaults([&](uint64_t n) {
    peer::ResetModule();
    peer::AnswerAlways(answer);
    const platform::Block own = native::MakeBlock(Pattern(10, 1));
    TW_CAPABILITY cap{kCapXResolution, TWON_ONEVALUE, own};
    // Armed after the application's block has been made, so that call 1 is the data source's first
    // and the test's own allocation is never the one that fails.
    native::FailCall(n);
    const TW_UINT16 result = Capability(MSG_SET, cap);
    EXPECT_EQ(native::LockedBlocks(), 0u);
    // Holds in both outcomes: the application's block is only read, whether the exchange fails or
    // a new block takes its place.
    EXPECT_EQ(native::BlockBytes(own), Pattern(10, 1));
    if (result == TWRC_FAILURE) {
      EXPECT_EQ(cap.Cap, kCapXResolution);
      EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
      EXPECT_EQ(Held(cap.hContainer), own);
      // On failure the count is back to the one block the application brought, even when the new
      // block had been allocated before the failing call.
      EXPECT_EQ(native::LiveBlocks(), 1u);
    } else {
      ++successes;
      EXPECT_EQ(native::BlockBytes(cap.hContainer), Pattern(30, 6));
    }
  });
  // One run alone may succeed. A second success would mean that a failed call was passed over in
  // silence.
  EXPECT_EQ(successes, 1);
}

// ---- Custom data requests --------------------------------------------------------------------

TEST_F(CapabilityTransfer, CustomDataGetIsTheHeaderAlone) {
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  // Neither the 55 nor the block may appear in the request: MSG_GET has nothing to send, and both
  // fields are there to be filled by an answer.
  TW_CUSTOMDSDATA data{55, native::MakeBlock(Pattern(55, 1))};
  EXPECT_EQ(CustomData(MSG_GET, data), TWRC_SUCCESS);
  EXPECT_EQ(peer::LastRequest().bytes.size(), 176u);
  // Offset 0 says that there is no body at all, which differs from the offset of 176 that a
  // MSG_SET of zero bytes sends.
  EXPECT_EQ(peer::LastRequest().DataOffset(), 0u);
}

TEST_F(CapabilityTransfer, CustomDataSetSendsInfoLengthBytes) {
  struct Case {
    const char* name;
    uint32_t infoLength;
    size_t blockBytes;  // 0 with noBlock: NULL hData
    bool noBlock;
  };
  // InfoLength decides what travels, not the block: 20 of 64 bytes go out in the first case. With
  // InfoLength 0 the block does not matter, so a NULL hData is accepted too.
  const Case cases[] = {
      {"part of a larger block", 20, 64, false},
      {"the whole block", 64, 64, false},
      {"none, with a block", 0, 8, false},
      {"none, with no block", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
    const Bytes content = Pattern(c.blockBytes, 3);
    TW_CUSTOMDSDATA data{c.infoLength, c.noBlock ? nullptr : native::MakeBlock(content)};
    EXPECT_EQ(CustomData(MSG_SET, data), TWRC_SUCCESS);
    const peer::Request request = peer::LastRequest();
    EXPECT_EQ(request.Length(), 176u + c.infoLength);
    // Stays 176 even for zero bytes, where the message is 176 long: the offset at the end of the
    // message marks a body that is present but empty.
    EXPECT_EQ(request.DataOffset(), 176u);
    EXPECT_EQ(request.Body(), Bytes(content.begin(), content.begin() + c.infoLength));
  }
}

TEST_F(CapabilityTransfer, CustomDataSetLimit) {
  struct Case {
    uint32_t infoLength;
    bool sent;
    const char* shown;
  };
  // 176 + 32592 = 32768 is the last length that fits, and 32593 shows as 32769 in the box. Sums
  // beyond 32 bits are shown as the largest 32-bit number.
  const Case cases[] = {
      {32592, true, nullptr},
      {32593, false, "32769"},
      // A 32-bit sum would wrap to 16 and send a short request.
      {0xFFFFFF60u, false, "4294967295"},
      {0xFFFFFFFFu, false, "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.infoLength);
    peer::ResetModule();
    peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
    // The refused cases get a block of only 16 bytes. That they still raise the box shows the
    // length limit is checked before the block's size, as a short block on its own is refused
    // without a box.
    TW_CUSTOMDSDATA data{c.infoLength, native::MakeBlock(Pattern(c.sent ? c.infoLength : 16, 2))};
    const TW_UINT16 result = CustomData(MSG_SET, data);
    if (c.sent) {
      EXPECT_EQ(result, TWRC_SUCCESS);
      EXPECT_EQ(native::SentRequests().at(0).size(), 32768u);
      EXPECT_TRUE(native::Boxes().empty());
    } else {
      EXPECT_EQ(result, TWRC_FAILURE);
      EXPECT_TRUE(native::SentRequests().empty());
      ExpectOneBox(std::string("Error: need larger buffer for set cusdata (") + c.shown + ")",
                   "Set custom data");
    }
  }
}

TEST_F(CapabilityTransfer, CustomDataSetWithoutItsBytesIsRefusedBeforeSending) {
  struct Case {
    const char* name;
    bool block;
    size_t blockBytes;
    bool failLock;
  };
  // InfoLength is 10 in all three, far below the limit, so no box appears. The second block is one
  // byte short; the third is long enough and fails at its lock.
  const Case cases[] = {
      {"NULL hData", false, 0, false},
      {"block shorter than InfoLength", true, 9, false},
      {"block that cannot be locked", true, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
    TW_CUSTOMDSDATA data{10, c.block ? native::MakeBlock(Pattern(c.blockBytes, 1)) : nullptr};
    const TW_CUSTOMDSDATA before = data;
    // Armed after the block exists, so the first call that can fail is the data source's lock on
    // it.
    if (c.failLock) native::FailCall(1);
    EXPECT_EQ(CustomData(MSG_SET, data), TWRC_FAILURE);
    EXPECT_TRUE(native::SentRequests().empty());
    EXPECT_TRUE(native::Boxes().empty());
    EXPECT_EQ(Raw(&data, sizeof data), Raw(&before, sizeof before));
  }
}

// ---- Custom data answers ---------------------------------------------------------------------

TEST_F(CapabilityTransfer, CustomDataAnswers) {
  struct Case {
    const char* name;
    Bytes response;
    bool applied;
  };
  // Unlike a capability, a body of zero bytes is applied here, as an empty block with InfoLength
  // 0. The largest body is 32768 - 172 = 32596 bytes, with no fields ahead of the data.
  const Case cases[] = {
      {"1000 bytes", peer::Response(TWRC_SUCCESS, Pattern(1000, 4)), true},
      {"dataOffset at the end: an empty block", peer::ResponseEmptyBody(TWRC_SUCCESS), true},
      {"largest", peer::Response(TWRC_SUCCESS, Pattern(32596, 5)), true},
      {"no body", peer::Response(TWRC_SUCCESS), false},
  };
  // Both messages take the same path for an answer, so a MSG_SET that gets data back replaces the
  // structure's block just as a MSG_GET does.
  for (const TW_UINT16 msg : {MSG_GET, MSG_SET}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (msg == MSG_GET ? " GET" : " SET"));
      peer::ResetModule();
      peer::AnswerAlways(c.response);
      const platform::Block own = native::MakeBlock(Pattern(3, 1));
      TW_CUSTOMDSDATA data{3, own};
      EXPECT_EQ(CustomData(msg, data), TWRC_SUCCESS);
      // Without a body the success stands and both fields keep the application's values; custom
      // data has no promise of a container that would turn it into a failure.
      if (!c.applied) {
        EXPECT_EQ(uint32_t(data.InfoLength), 3u);
        EXPECT_EQ(Held(data.hData), own);
        continue;
      }
      const Bytes body(c.response.begin() + 172, c.response.end());
      EXPECT_EQ(uint32_t(data.InfoLength), body.size());
      ASSERT_NE(Held(data.hData), own);
      EXPECT_TRUE(native::IsLiveBlock(data.hData));
      EXPECT_EQ(native::BlockBytes(data.hData), body);
      EXPECT_EQ(native::LastAllocFlags(), platform::kBlockMoveable);
      EXPECT_EQ(native::BlockBytes(own), Pattern(3, 1));
    }
  }
}

TEST_F(CapabilityTransfer, CustomDataFaultSweepLeavesTheStructureAsItWas) {
  const Bytes answer = peer::Response(TWRC_SUCCESS, Pattern(100, 7));
  int successes = 0;
  native::SweepFaults([&](uint64_t n) {
    peer::ResetModule();
    peer::AnswerAlways(answer);
    const platform::Block own = native::MakeBlock(Pattern(12, 1));
    TW_CUSTOMDSDATA data{12, own};
    // Only the exchange is exposed to the fault, since the application's block was made
    // beforehand.
    native::FailCall(n);
    const TW_UINT16 result = CustomData(MSG_SET, data);
    EXPECT_EQ(native::LockedBlocks(), 0u);
    if (result == TWRC_FAILURE) {
      // InfoLength and hData must stay a pair: a new length beside the old handle would have the
      // application read past its 12 bytes.
      EXPECT_EQ(uint32_t(data.InfoLength), 12u);
      EXPECT_EQ(Held(data.hData), own);
      EXPECT_EQ(native::LiveBlocks(), 1u);
    } else {
      ++successes;
      EXPECT_EQ(native::BlockBytes(data.hData), Pattern(100, 7));
    }
  });
  EXPECT_EQ(successes, 1);
}

// ---- The companion's side of the capability body ---------------------------------------------

TEST_F(CapabilityTransfer, CompanionReadsTheSetRequestAndItsAnswerReachesTheApplication) {
  const Bytes container = Pattern(22, 3);
  const Bytes answered = Pattern(14, 9);
  // The lambda plays the companion with the real codec: it decodes the bytes after the 176-byte
  // header and builds its answer from what it decoded, so both sides' idea of the layout has to
  // agree.
  native::SetPeer([&](const Bytes& request) {
    protocol::capability::CapabilityBody decoded{};
    const Bytes body(request.begin() + 176, request.end());
    EXPECT_TRUE(protocol::capability::DecodeCapabilityBody(View(body), decoded));
    EXPECT_EQ(decoded.cap, kCapXResolution);
    EXPECT_EQ(decoded.conType, TWON_ENUMERATION);
    // The decoded container is compared while the request's body is still in scope, as it is given
    // as a pointer and a size.
    EXPECT_EQ(Bytes(decoded.container.data, decoded.container.data + decoded.container.size), container);
    // The buffer has room for the largest container plus its 4 bytes of fields; the encoder
    // returns what it used, and the answer is cut to that before it is sent.
    Bytes answer(protocol::capability::kMaxAnswerContainer + 4);
    const uint32_t size = protocol::capability::EncodeCapabilityBody(
        decoded.cap, TWON_ONEVALUE, View(answered), answer.data(), uint32_t(answer.size()));
    answer.resize(size);
    return native::PeerReply{peer::Response(TWRC_SUCCESS, answer)};
  });
  TW_CAPABILITY cap{kCapXResolution, TWON_ENUMERATION, native::MakeBlock(container)};
  EXPECT_EQ(Capability(MSG_SET, cap), TWRC_SUCCESS);
  EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
  EXPECT_EQ(native::BlockBytes(cap.hContainer), answered);
}

TEST(CapabilityCodec, EncoderAndDecoderRefuseWhatDoesNotFit) {
  Bytes out(protocol::capability::kMaxAnswerContainer + 4, 0xEE);
  const Bytes largest = Pattern(protocol::capability::kMaxAnswerContainer, 1);
  // 4 bytes of fields and 32592 of container give 32596, which fills the buffer to its last byte.
  EXPECT_EQ(protocol::capability::EncodeCapabilityBody(1, 2, View(largest), out.data(), uint32_t(out.size())),
            32596u);
  const Bytes tooMany = Pattern(largest.size() + 1, 1);
  Bytes untouched(out.size(), 0xEE);
  EXPECT_EQ(protocol::capability::EncodeCapabilityBody(1, 2, View(tooMany), untouched.data(),
                                                       uint32_t(untouched.size())),
            0u);
  // The refusal comes before the first write: the buffer still holds nothing but its 0xEE filling.
  EXPECT_EQ(untouched, Bytes(out.size(), 0xEE));
  // Even an empty container needs the 4 bytes of fields, so a capacity of 3 gives 0.
  EXPECT_EQ(protocol::capability::EncodeCapabilityBody(1, 2, {}, out.data(), 3), 0u);

  // Starts with values that the input does not contain, so a decoder that wrote its output before
  // refusing would be seen.
  protocol::capability::CapabilityBody decoded{5, 6, {}};
  const Bytes three = {1, 2, 3};
  EXPECT_FALSE(protocol::capability::DecodeCapabilityBody(View(three), decoded));
  EXPECT_EQ(decoded.cap, 5);
  const Bytes four = CapFields(0x0102, TWON_RANGE);
  ASSERT_TRUE(protocol::capability::DecodeCapabilityBody(View(four), decoded));
  EXPECT_EQ(decoded.cap, 0x0102);
  // Four bytes decode to the fields and a container of size 0; having no container is no error to
  // the decoder.
  EXPECT_EQ(decoded.container.size, 0u);
}

// The sums are done in 64 bits, so 0xFFFFFFFF + 176 is exact. UINT64_MAX - 175 is the first input
// whose sum with 176 no longer fits and gives UINT64_MAX, which a check against the limit still
// refuses; a wrapped sum would look like a short message.
TEST(CapabilityCodec, RequestLengthSaturatesInsteadOfWrapping) {
  EXPECT_EQ(protocol::RequestLength(0), 176u);
  EXPECT_EQ(protocol::RequestLength(0xFFFFFFFFull), 0xFFFFFFFFull + 176);
  EXPECT_EQ(protocol::RequestLength(UINT64_MAX - 175), UINT64_MAX);
  EXPECT_EQ(protocol::RequestLength(UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(protocol::capability::RequestLengthWithContainer(0), 180u);
  EXPECT_EQ(protocol::capability::RequestLengthWithContainer(UINT64_MAX - 3), UINT64_MAX);
}

}  // namespace
