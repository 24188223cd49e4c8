// Extended image information: the request layout (the worked example byte
// for byte), its limits, the answer decoder's all-or-nothing rule, and the
// companion's codec tied to the data source's in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ds/entry.hpp"
#include "ds/marshal_extinfo.hpp"
#include "fixtures/hex.hpp"
#include "protocol/extinfo_entries.hpp"
#include "support/fault_sweep.hpp"
#include "support/peer.hpp"

namespace {

using native::Bytes;
using namespace protocol::extinfo;

// The macro has to expand to a string literal, and each use below adds its own leading slash.
const std::string kFixtures = ORVALE_FIXTURES_DIR;

// With size 0 the bytes are the text alone; a larger size pads with zeros, as a fixed-length
// string type needs: Text("Page 1 of 3", 256) is 11 characters and 245 zeros. Text longer than
// size is kept whole, never cut.
Bytes Text(const std::string& text, size_t size = 0) {
  Bytes bytes(text.begin(), text.end());
  if (size > bytes.size()) bytes.resize(size, 0);
  return bytes;
}

// The result is the memory image of a handle array, so a block made from it holds real pointers,
// with NULL elements as zero bytes.
Bytes HandleBytes(const std::vector<platform::Block>& handles) {
  Bytes bytes(handles.size() * sizeof(TW_HANDLE));
  std::memcpy(bytes.data(), handles.data(), bytes.size());
  return bytes;
}
TW_UINTPTR ItemOf(platform::Block block) { return reinterpret_cast<TW_UINTPTR>(block); }
platform::Block BlockOf(TW_UINTPTR item) { return reinterpret_cast<platform::Block>(item); }
// The division drops an incomplete handle at the end, and the copy is limited to whole handles: on
// a 64-bit build a block of 20 bytes gives two handles and its last 4 bytes are ignored. What
// comes back is a copy, so it stays usable after the array block has been freed.
std::vector<platform::Block> HandlesIn(platform::Block array) {
  const Bytes bytes = native::BlockBytes(array);
  std::vector<platform::Block> handles(bytes.size() / sizeof(TW_HANDLE));
  std::memcpy(handles.data(), bytes.data(), handles.size() * sizeof(TW_HANDLE));
  return handles;
}

// The application's TW_EXTIMAGEINFO: NumInfos, then the entries.
class Infos {
 public:
  // All entries start as zeros, which means type 0 with no items: such an entry has no item data
  // and takes up only its record in a request. Three entries on a 64-bit build make 4 + 3 * 16 =
  // 52 bytes.
  explicit Infos(uint32_t count) : bytes_(4 + sizeof(TW_INFO) * size_t(count), 0) {
    protocol::StoreU32(bytes_.data(), count);
  }
  void* Data() { return bytes_.data(); }
  const Bytes& Raw() const { return bytes_; }
  // Entries begin at offset 4, right after the count, so the pointer-sized Item need not be
  // aligned within the byte buffer. Copying the entry out and back in avoids reading it through a
  // misaligned pointer. The index is not checked against the count.
  TW_INFO Get(uint32_t i) const {
    TW_INFO entry;
    std::memcpy(&entry, bytes_.data() + 4 + sizeof(TW_INFO) * i, sizeof entry);
    return entry;
  }
  void Set(uint32_t i, const TW_INFO& entry) {
    std::memcpy(bytes_.data() + 4 + sizeof(TW_INFO) * i, &entry, sizeof entry);
  }
  // Read from the buffer rather than remembered, so it reflects whatever the data source left
  // there.
  uint32_t Count() const { return protocol::LoadU32(bytes_.data()); }

 private:
  Bytes bytes_;
};

TW_UINT16 GetExtImageInfo(Infos& infos, TW_IDENTITY* origin = nullptr) {
  return DS_Entry(origin, DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, infos.Data());
}

// What the application holds in an entry, as plain values: the inline
// value's 8 bytes, a block's bytes, or each handle's bytes.
ItemData HeldItem(const TW_INFO& entry) {
  // The entry is classified by the same function the codec uses, ReturnCode included, so an entry
  // with a code other than 0 yields no data even if its Item is set.
  const InfoFields fields{entry.InfoID, entry.ItemType, entry.NumItems, entry.ReturnCode};
  const ItemKind kind = Classify(fields);
  if (kind == ItemKind::Inline) {
    // All 8 bytes are taken whatever the type's size, so that a test also sees the upper bytes: a
    // 4-byte value must come back followed by four zeros.
    Blob value(8);
    std::memcpy(value.data(), &entry.Item, 8);
    return value;
  }
  // A single handle that is NULL and an entry without data look the same to the application, since
  // both leave Item at 0; both become monostate.
  if (entry.Item == 0) return std::monostate{};
  switch (kind) {
    case ItemKind::ValueBlock:
      return native::BlockBytes(BlockOf(entry.Item));
    case ItemKind::SingleHandle:
      return HandleList{native::BlockBytes(BlockOf(entry.Item))};
    case ItemKind::HandleArray: {
      HandleList elements;
      // A NULL element becomes nullopt and a block of zero bytes an empty Blob, so the two stay
      // distinct.
      for (platform::Block handle : HandlesIn(BlockOf(entry.Item)))
        elements.push_back(handle ? std::optional<Blob>(native::BlockBytes(handle)) : std::nullopt);
      return elements;
    }
    default:
      return std::monostate{};
  }
}

// The application frees what an answer gave it: a block for a value over 8
// bytes, every handle, and a handle array with its elements.
void ReleaseAsTheApplication(const Infos& infos) {
  for (uint32_t i = 0; i < infos.Count(); ++i) {
    const TW_INFO entry = infos.Get(i);
    // Item is a pointer only for a known type with ReturnCode 0; in any other entry it must not be
    // passed to the allocator.
    if (entry.ReturnCode != 0 || entry.Item == 0 || entry.ItemType > TWTY_HANDLE) continue;
    if (entry.ItemType == TWTY_HANDLE && entry.NumItems > 1) {
      // The elements go first, because their handles are read from the array block that is freed
      // next.
      for (platform::Block handle : HandlesIn(BlockOf(entry.Item)))
        if (handle) platform::BlockFree(handle);
      platform::BlockFree(BlockOf(entry.Item));
    } else if (entry.ItemType == TWTY_HANDLE || ItemSize(entry.ItemType, entry.NumItems) > 8) {
      platform::BlockFree(BlockOf(entry.Item));
    }
  }
}

// The companion's answer for `entries`, through its own encoder.
Bytes AnswerFor(const std::vector<InfoEntry>& entries, uint32_t returnCode = TWRC_SUCCESS) {
  // Offsets in a message count from its first byte, not from the body. The entries are therefore
  // encoded behind a gap as long as the response header, so that the offsets still hold once
  // peer::Response has put the real header in front of the body cut out here.
  Bytes message(protocol::kMessageLimit);
  const uint32_t end = EncodeExtImageInfoAnswer(message.data(), uint32_t(message.size()),
                                                protocol::response::kHeaderSize, entries);
  EXPECT_NE(end, 0u);
  Bytes body(message.begin() + protocol::response::kHeaderSize, message.begin() + end);
  if (body.empty()) return peer::ResponseEmptyBody(returnCode);
  return peer::Response(returnCode, body);
}

// Rewrites the length field after a test changes a message's size.
void Resize(Bytes& message, size_t size) {
  // The length field is the first 4 bytes of the message. Without the update a shortened message
  // would be refused for its wrong length, and the check a test aims at would not be reached.
  message.resize(size);
  protocol::StoreU32(message.data(), uint32_t(size));
}

class ExtImageInfo : public ::testing::Test {
 protected:
  // Each test starts from a fresh module and peer. Tests that loop over cases call the reset again
  // themselves, because sent requests, boxes and live blocks are counted from the last reset.
  void SetUp() override { peer::ResetModule(); }
  // Checked after every test, so a path that returns early with a block still locked fails even
  // where the test does not look at locks.
  void TearDown() override { EXPECT_EQ(native::LockedBlocks(), 0u); }
};

// ---- The worked example -----------------------------------------------------------------

const Bytes kDigits100 = [] {
  Bytes bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(uint8_t('0' + i % 10));
  return bytes;
}();

// The three entries of the worked example, holding blocks of the application.
struct WorkedExample {
  // The entries refer to four blocks in all: the printer text, the two array elements and the
  // array itself. Tests that expect nothing to have changed therefore look for exactly 4 live
  // blocks. There is no destructor to free them, because after a successful answer they are
  // already gone.
  Infos infos{3};
  platform::Block printer, first, last, array;

  WorkedExample() {
    printer = native::MakeBlock(Text("Page 1 of 3", 256));
    first = native::MakeBlock(kDigits100);
    last = native::MakeBlock(Text("ABCDEFGHIJ"));
    array = native::MakeBlock(HandleBytes({first, nullptr, last}));
    // The document number is held in Item itself, while the other two entries hold pointers to
    // blocks. That covers an inline value, a value block and a handle array in one request.
    infos.Set(0, {TWEI_DOCUMENTNUMBER, TWTY_UINT32, 1, TWRC_SUCCESS, 7});
    infos.Set(1, {TWEI_PRINTERTEXT, TWTY_STR255, 1, TWRC_SUCCESS, ItemOf(printer)});
    infos.Set(2, {TWEI_BARCODETEXT, TWTY_HANDLE, 3, TWRC_SUCCESS, ItemOf(array)});
  }
  std::vector<platform::Block> Blocks() const { return {printer, first, last, array}; }
};

TEST_F(ExtImageInfo, WorkedExampleIsSentByteForByteAndItsBlocksStayTheApplications) {
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  WorkedExample example;
  const Bytes before = example.infos.Raw();
  EXPECT_EQ(GetExtImageInfo(example.infos), TWRC_SUCCESS);
  ASSERT_EQ(native::SentRequests().size(), 1u);
  // The 614 bytes are 176 of header, 4 of count and 3 * 12 of records, which ends at 216; then the
  // number with its length (8), the text with its length (260), three slots (12), and the two
  // element blobs (104 and 14). The NULL element adds a slot but no blob.
  EXPECT_EQ(native::SentRequests()[0], fixture::LoadHex(kFixtures + "/extinfo_request_614.hex"));
  EXPECT_EQ(example.infos.Raw(), before);  // an answer without body changes nothing
  EXPECT_EQ(native::BlockBytes(example.printer), Text("Page 1 of 3", 256));
  EXPECT_EQ(HandlesIn(example.array), (std::vector<platform::Block>{example.first, nullptr, example.last}));
}

TEST_F(ExtImageInfo, CompanionDecodesTheWorkedExample) {
  const Bytes request = fixture::LoadHex(kFixtures + "/extinfo_request_614.hex");
  std::vector<InfoEntry> entries;
  // 176 is where the body starts in a request; an answer's body starts at 172. Mixing up the two
  // shifts the count and every record by 4 bytes.
  ASSERT_TRUE(DecodeExtImageInfoRequest({request.data(), uint32_t(request.size())}, 176, entries));
  const std::vector<InfoEntry> expected = {
      {{TWEI_DOCUMENTNUMBER, TWTY_UINT32, 1, 0}, Blob{7, 0, 0, 0}},
      {{TWEI_PRINTERTEXT, TWTY_STR255, 1, 0}, Text("Page 1 of 3", 256)},
      {{TWEI_BARCODETEXT, TWTY_HANDLE, 3, 0}, HandleList{kDigits100, std::nullopt, Text("ABCDEFGHIJ")}},
  };
  EXPECT_EQ(entries, expected);
}

const std::vector<InfoEntry> kExampleAnswer = {
    {{TWEI_DOCUMENTNUMBER, TWTY_UINT32, 1, 0}, Blob{42, 0, 0, 0}},
    {{TWEI_PRINTERTEXT, TWTY_STR255, 1, 0}, Text("Page 2 of 3", 256)},
    {{TWEI_BARCODETEXT, TWTY_HANDLE, 3, 0}, HandleList{kDigits100, std::nullopt, Text("ABCDEFGHIJ")}},
};

TEST_F(ExtImageInfo, CompanionEncodesTheExampleAnswerByteForByte) {
  // The answer is 4 bytes shorter than the request because its header is 172 bytes rather than
  // 176; the count, records and item data have the same sizes.
  EXPECT_EQ(AnswerFor(kExampleAnswer), fixture::LoadHex(kFixtures + "/extinfo_answer_610.hex"));
}

TEST_F(ExtImageInfo, ExampleAnswerReplacesTheOldItemsWithNewBlocks) {
  peer::AnswerAlways(fixture::LoadHex(kFixtures + "/extinfo_answer_610.hex"));
  WorkedExample example;
  EXPECT_EQ(GetExtImageInfo(example.infos), TWRC_SUCCESS);
  // The two array elements are checked along with the array, since freeing the array alone would
  // leave them behind.
  for (platform::Block old : example.Blocks()) EXPECT_FALSE(native::IsLiveBlock(old));
  // Compared as the full 64-bit Item, so bytes left over from the old value would show.
  EXPECT_EQ(uint64_t(example.infos.Get(0).Item), 42u);
  EXPECT_EQ(HeldItem(example.infos.Get(1)), ItemData(Text("Page 2 of 3", 256)));
  EXPECT_EQ(HeldItem(example.infos.Get(2)), ItemData(kExampleAnswer[2].item));
  EXPECT_EQ(native::LastAllocFlags(), platform::kBlockMoveable);
  ReleaseAsTheApplication(example.infos);
  // Nothing is left once the application has freed what it was given, so the decoder's scratch and
  // the old blocks are gone too.
  EXPECT_EQ(native::LiveBlocks(), 0u);
}

TEST_F(ExtImageInfo, FixturesAreTheFuzzSeeds) {
  const std::string corpus = kFixtures + "/../../fuzz/corpus";
  // The corpus holds the same messages as raw bytes. Whoever changes a hex fixture has to rewrite
  // the matching seed as well, or this test fails.
  EXPECT_EQ(fixture::ReadBinary(corpus + "/extinfo_request/worked_example"),
            fixture::LoadHex(kFixtures + "/extinfo_request_614.hex"));
  EXPECT_EQ(fixture::ReadBinary(corpus + "/extinfo_answer/example_answer"),
            fixture::LoadHex(kFixtures + "/extinfo_answer_610.hex"));
}

// ---- Request limits -----------------------------------------------------------------------

void ExpectRefusedWithBox(TW_UINT16 result) {
  EXPECT_EQ(result, TWRC_FAILURE);
  EXPECT_TRUE(native::SentRequests().empty());
  // ASSERT leaves only this helper, not the calling test, but it keeps the lines below from
  // indexing an empty list.
  ASSERT_EQ(native::Boxes().size(), 1u);
  EXPECT_EQ(native::Boxes()[0].text, "Error: need larger buffer for get extimageinfo");
  EXPECT_EQ(native::Boxes()[0].caption, "Get EXTIMAGEINFO");
  EXPECT_EQ(native::Boxes()[0].flags, platform::kBoxIconError);
}

TEST_F(ExtImageInfo, EntryCountLimits) {
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  // Even with no entries the count is sent, so the message is 176 + 4 = 180 bytes.
  Infos none(0);
  EXPECT_EQ(GetExtImageInfo(none), TWRC_SUCCESS);
  EXPECT_EQ(peer::LastRequest().Length(), 180u);
  EXPECT_EQ(peer::LastRequest().DataOffset(), 176u);
  EXPECT_EQ(peer::LastRequest().Body(), Bytes(4, 0));

  // Records alone decide this limit: 180 + 2715 * 12 = 32760 fits in 32768, while one more entry
  // makes 32772.
  Infos fits(2715);
  EXPECT_EQ(GetExtImageInfo(fits), TWRC_SUCCESS);
  EXPECT_EQ(peer::LastRequest().bytes.size(), 32760u);

  peer::ResetModule();
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  Infos tooMany(2716);
  // An entry whose block would have to be locked shows that nothing is
  // encoded before the refusal: no fallible call is made at all.
  tooMany.Set(0, {TWEI_PRINTERTEXT, TWTY_STR255, 1, 0, ItemOf(native::MakeBlock(Bytes(256, 1)))});
  ExpectRefusedWithBox(GetExtImageInfo(tooMany));
  // Locks and pipe calls count as fallible, so zero shows that the refusal comes from the entry
  // count alone, before the block in entry 0 is touched.
  EXPECT_EQ(native::FallibleCalls(), 0u);
}

TEST_F(ExtImageInfo, AnItemEndingAtTheLimitIsSentOneByteMoreRefusesTheRequest) {
  // Sizes that make one entry's item data end at exactly 32768.
  struct Case {
    const char* name;
    std::function<TW_INFO(size_t)> entry;  // for a block of the given size
    size_t exact;
  };
  // From the limit come off 180 for header and count, 12 for the one record and 4 for the blob's
  // length, which leaves 32572 bytes for a value. A single handle also needs a 4-byte slot
  // (32568), and the two-element array needs two slots (32564); its NULL element costs nothing
  // more.
  const Case cases[] = {
      {"value block", [](size_t n) { return TW_INFO{1, TWTY_STR255, 1, 0, ItemOf(native::MakeBlock(Bytes(n, 2)))}; },
       32768 - 180 - 12 - 4},
      {"single handle", [](size_t n) { return TW_INFO{2, TWTY_HANDLE, 1, 0, ItemOf(native::MakeBlock(Bytes(n, 3)))}; },
       32768 - 180 - 12 - 4 - 4},
      {"handle array", [](size_t n) {
         const auto array = native::MakeBlock(HandleBytes({nullptr, native::MakeBlock(Bytes(n, 4))}));
         return TW_INFO{3, TWTY_HANDLE, 2, 0, ItemOf(array)};
       }, 32768 - 180 - 12 - 8 - 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
    Infos exact(1);
    // The entry is built by a function so that its block is made after the reset; a block made
    // earlier would not survive it.
    exact.Set(0, c.entry(c.exact));
    EXPECT_EQ(GetExtImageInfo(exact), TWRC_SUCCESS);
    ASSERT_EQ(native::SentRequests().size(), 1u);
    EXPECT_EQ(native::SentRequests()[0].size(), 32768u);
    EXPECT_TRUE(native::Boxes().empty());

    // Clears the request just sent, because the refusal check expects none at all.
    peer::ResetModule();
    Infos over(1);
    over.Set(0, c.entry(c.exact + 1));
    ExpectRefusedWithBox(GetExtImageInfo(over));
  }
}

// ---- Request entries: what each kind sends ---------------------------------------------------

TEST_F(ExtImageInfo, EachKindOfEntryIsSentAsTheCompanionDecodesIt) {
  struct Case {
    const char* name;
    // Called only after the reset in the loop, so the blocks belong to the current case.
    std::function<TW_INFO()> entry;
    ItemData sent;
  };
  const auto block = [](const Bytes& bytes) { return ItemOf(native::MakeBlock(bytes)); };
  // Inline values send just the bytes their type and count cover: 0xAABBCCDD00018000 as one FIX32
  // sends 00 80 01 00 and leaves out the upper half. Values in blocks send the block's real size
  // instead, so a FRAME block of 20 bytes goes out as 20 although the type's size is 16. For kinds
  // without data Item is not followed, which is why a meaningless 0x1234 does no harm there.
  const Case cases[] = {
      {"not supported, whatever Item holds",
       [&] { return TW_INFO{1, TWTY_STR255, 1, TWRC_INFONOTSUPPORTED, block(Bytes(256, 1))}; }, std::monostate{}},
      {"data not available", [] { return TW_INFO{1, TWTY_UINT32, 1, TWRC_DATANOTAVAILABLE, 5}; }, std::monostate{}},
      {"STR1024 has no size", [&] { return TW_INFO{1, TWTY_STR1024, 1, 0, block(Bytes(9, 1))}; }, std::monostate{}},
      {"UNI512 has no size", [&] { return TW_INFO{1, TWTY_UNI512, 1, 0, block(Bytes(9, 1))}; }, std::monostate{}},
      {"type above 15", [&] { return TW_INFO{1, 16, 1, 0, block(Bytes(9, 1))}; }, std::monostate{}},
      {"type 0xFFFF", [] { return TW_INFO{1, 0xFFFF, 4, 0, 0x1234}; }, std::monostate{}},
      {"no items", [] { return TW_INFO{1, TWTY_UINT32, 0, 0, 5}; }, std::monostate{}},
      {"FIX32 inline", [] { return TW_INFO{1, TWTY_FIX32, 1, 0, 0xAABBCCDD00018000u}; },
       Blob{0x00, 0x80, 0x01, 0x00}},
      {"three UINT16 inline", [] { return TW_INFO{1, TWTY_UINT16, 3, 0, 0x0807060504030201u}; },
       Blob{1, 2, 3, 4, 5, 6}},
      {"two UINT32 fill Item", [] { return TW_INFO{1, TWTY_UINT32, 2, 0, 0x0807060504030201u}; },
       Blob{1, 2, 3, 4, 5, 6, 7, 8}},
      {"three UINT32 go in a block", [&] { return TW_INFO{1, TWTY_UINT32, 3, 0, block(Bytes(12, 7))}; }, Bytes(12, 7)},
      {"FRAME sends its block's size", [&] { return TW_INFO{1, TWTY_FRAME, 1, 0, block(Bytes(20, 8))}; }, Bytes(20, 8)},
      {"value block of 0 bytes", [&] { return TW_INFO{1, TWTY_STR32, 1, 0, block({})}; }, Blob{}},
      {"single NULL handle", [] { return TW_INFO{1, TWTY_HANDLE, 1, 0, 0}; }, HandleList{std::nullopt}},
      {"single handle", [&] { return TW_INFO{1, TWTY_HANDLE, 1, 0, block(kDigits100)}; }, HandleList{kDigits100}},
      {"NULL handle array", [] { return TW_INFO{1, TWTY_HANDLE, 2, 0, 0}; },
       HandleList{std::nullopt, std::nullopt}},
      {"handle array with a NULL in the middle",
       [&] {
         const auto array = native::MakeBlock(HandleBytes({native::MakeBlock(Text("one")), nullptr,
                                                         native::MakeBlock(Text("three"))}));
         return TW_INFO{1, TWTY_HANDLE, 3, 0, ItemOf(array)};
       },
       HandleList{Text("one"), std::nullopt, Text("three")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
    Infos infos(1);
    infos.Set(0, c.entry());
    const Bytes before = infos.Raw();
    EXPECT_EQ(GetExtImageInfo(infos), TWRC_SUCCESS);
    const Bytes request = native::SentRequests().at(0);
    std::vector<InfoEntry> decoded;
    ASSERT_TRUE(DecodeExtImageInfoRequest({request.data(), uint32_t(request.size())}, 176, decoded));
    ASSERT_EQ(decoded.size(), 1u);
    const TW_INFO entry = infos.Get(0);
    // The four fields go out unchanged even when the entry carries no data, so the companion sees
    // the original type, count and ReturnCode.
    EXPECT_EQ(decoded[0].fields, (InfoFields{entry.InfoID, entry.ItemType, entry.NumItems, entry.ReturnCode}));
    // Where nothing is sent for the item, the message must end right after its record, at 176 + 4
    // + 12 = 192.
    EXPECT_EQ(decoded[0].item, c.sent);
    EXPECT_EQ(infos.Raw(), before);
    // Entries without item data add only their record.
    if (std::holds_alternative<std::monostate>(c.sent)) EXPECT_EQ(request.size(), 192u);
  }
}

TEST_F(ExtImageInfo, SingleHandleLayout) {
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  Infos infos(1);
  infos.Set(0, {1, TWTY_HANDLE, 1, 0, ItemOf(native::MakeBlock(kDigits100))});
  GetExtImageInfo(infos);
  const Bytes& sent = native::SentRequests().at(0);
  const uint32_t x = 192;  // right after the one record
  // The record points to a slot and the slot points to the blob: the slot is at 192 and holds 196,
  // the length 100 is at 196, and the digits run from 200 to the end at 300.
  EXPECT_EQ(protocol::LoadU32(sent.data() + 180 + kItemOffset), x);
  EXPECT_EQ(protocol::LoadU32(sent.data() + x), x + 4);
  EXPECT_EQ(protocol::LoadU32(sent.data() + x + 4), 100u);
  EXPECT_EQ(Bytes(sent.begin() + x + 8, sent.end()), kDigits100);

  peer::ResetModule();
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS));
  // A NULL handle still gets its slot, holding 0, and no blob follows, so the message ends at 196.
  infos.Set(0, {1, TWTY_HANDLE, 1, 0, 0});
  GetExtImageInfo(infos);
  EXPECT_EQ(native::SentRequests().at(0).size(), x + 4);
  EXPECT_EQ(protocol::LoadU32(native::SentRequests()[0].data() + x), 0u);
}

TEST_F(ExtImageInfo, HandleArrayShorterThanItsItemsIsRefusedWithoutBox) {
  Infos infos(1);
  // The block holds two handles while NumItems claims three, so encoding the third would read past
  // its end. This is not a matter of message size, and so the failure comes without the box of the
  // size limit.
  const auto array = native::MakeBlock(HandleBytes({native::MakeBlock(Text("a")), native::MakeBlock(Text("b"))}));
  infos.Set(0, {1, TWTY_HANDLE, 3, 0, ItemOf(array)});
  EXPECT_EQ(GetExtImageInfo(infos), TWRC_FAILURE);
  EXPECT_TRUE(native::SentRequests().empty());
  EXPECT_TRUE(native::Boxes().empty());
}

// ---- Answers ---------------------------------------------------------------------------------

TEST_F(ExtImageInfo, CompanionAnswersOfEachKindReachTheApplication) {
  struct Case {
    const char* name;
    // Here `answer` is what the companion encodes and `held` what the application then finds in
    // its entry. They differ where Item cannot show the difference, such as a NULL handle against
    // no data, and where an inline value is widened to 8 bytes.
    InfoEntry answer;
    ItemData held;
  };
  const Blob fix32{0x00, 0x80, 0x01, 0x00};
  const Case cases[] = {
      {"none", {{1, TWTY_UINT32, 1, TWRC_INFONOTSUPPORTED}, std::monostate{}}, std::monostate{}},
      {"FIX32 inline, upper bytes zero", {{1, TWTY_FIX32, 1, 0}, fix32}, Blob{0x00, 0x80, 0x01, 0x00, 0, 0, 0, 0}},
      {"8 bytes inline", {{1, TWTY_INT16, 4, 0}, Blob{1, 2, 3, 4, 5, 6, 7, 8}}, Blob{1, 2, 3, 4, 5, 6, 7, 8}},
      {"FRAME block of the answer's count", {{1, TWTY_FRAME, 1, 0}, Bytes(18, 9)}, Bytes(18, 9)},
      {"value with no data", {{1, TWTY_STR32, 1, 0}, std::monostate{}}, std::monostate{}},
      {"single handle NULL slot", {{1, TWTY_HANDLE, 1, 0}, HandleList{std::nullopt}}, std::monostate{}},
      {"single handle, no data", {{1, TWTY_HANDLE, 1, 0}, std::monostate{}}, std::monostate{}},
      {"single handle", {{1, TWTY_HANDLE, 1, 0}, HandleList{kDigits100}}, HandleList{kDigits100}},
      {"single empty handle", {{1, TWTY_HANDLE, 1, 0}, HandleList{Blob{}}}, HandleList{Blob{}}},
      {"handle array, NULL in the middle", {{1, TWTY_HANDLE, 3, 0}, HandleList{Text("x"), std::nullopt, Text("yz")}},
       HandleList{Text("x"), std::nullopt, Text("yz")}},
      {"handle array of NULLs", {{1, TWTY_HANDLE, 2, 0}, HandleList{std::nullopt, std::nullopt}},
       HandleList{std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    peer::AnswerAlways(AnswerFor({c.answer}));
    Infos infos(1);
    // The old entry has type 0 and no items, so there is nothing to release, and each field
    // compared below must have come from the answer.
    infos.Set(0, {1, 0, 0, 0, 0});
    EXPECT_EQ(GetExtImageInfo(infos), TWRC_SUCCESS);
    const TW_INFO entry = infos.Get(0);
    EXPECT_EQ((InfoFields{entry.InfoID, entry.ItemType, entry.NumItems, entry.ReturnCode}), c.answer.fields);
    EXPECT_EQ(HeldItem(entry), c.held);
    ReleaseAsTheApplication(infos);
    // Any block left now was allocated for the answer without being handed to the application.
    EXPECT_EQ(native::LiveBlocks(), 0u);
  }
}

TEST_F(ExtImageInfo, OldItemsAreFreedAlsoWhenTheAnswerGivesNoData) {
  WorkedExample example;
  // What gets freed depends on the old entry, not on the answer: the printer text is released
  // although its new ReturnCode says that no data is available.
  peer::AnswerAlways(AnswerFor({
      {{TWEI_DOCUMENTNUMBER, TWTY_UINT32, 1, 0}, std::monostate{}},
      {{TWEI_PRINTERTEXT, TWTY_STR255, 1, TWRC_DATANOTAVAILABLE}, std::monostate{}},
      {{TWEI_BARCODETEXT, TWTY_HANDLE, 3, 0}, std::monostate{}},
  }));
  EXPECT_EQ(GetExtImageInfo(example.infos), TWRC_SUCCESS);
  EXPECT_EQ(native::LiveBlocks(), 0u);
  // Item has to be cleared along with the free, or the application would be left holding pointers
  // to blocks that no longer exist.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(uint64_t(example.infos.Get(i).Item), 0u);
  EXPECT_EQ(example.infos.Get(1).ReturnCode, TWRC_DATANOTAVAILABLE);
}

TEST_F(ExtImageInfo, ItemsOfUnknownTypesAreNeitherSentNorReleased) {
  peer::AnswerAlways(AnswerFor({{{1, 16, 1, 0}, std::monostate{}}}));
  Infos infos(1);
  const auto block = native::MakeBlock(Bytes(10, 1));
  infos.Set(0, {1, 16, 1, 0, ItemOf(block)});
  EXPECT_EQ(GetExtImageInfo(infos), TWRC_SUCCESS);
  EXPECT_EQ(native::SentRequests().at(0).size(), 192u);
  // For an unknown type it cannot be told whether Item is a pointer at all, so the block stays
  // alive even though the entry's Item is overwritten with 0.
  EXPECT_TRUE(native::IsLiveBlock(block));
  EXPECT_EQ(uint64_t(infos.Get(0).Item), 0u);
}

TEST_F(ExtImageInfo, OldHandleArrayReleasesOnlyTheHandlesItHolds) {
  // NumItems says 3; the block holds fewer handles, and what lies past them
  // is not read. A block with no whole handle (a zero-byte movable block
  // cannot even be locked) is freed all the same and the answer applied.
  struct Case {
    const char* what;
    std::function<Bytes()> content;
  } cases[] = {
      {"two of three", [] { return HandleBytes({native::MakeBlock(Text("a")), native::MakeBlock(Text("b"))}); }},
      {"empty", [] { return Bytes{}; }},
      {"part of one", [] { return Bytes(5, 0x11); }},
  };
  // The answer has no data for the entry, so the decoder only has old blocks to release and no new
  // ones to make.
  const Bytes message = AnswerFor({{{1, TWTY_HANDLE, 3, 0}, std::monostate{}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer::ResetModule();
    Infos infos(1);
    const auto array = native::MakeBlock(c.content());
    infos.Set(0, {1, TWTY_HANDLE, 3, 0, ItemOf(array)});
    // The decoder is called directly, because a full exchange would already fail while encoding a
    // request from an array shorter than its NumItems.
    ASSERT_TRUE(ds::DecodeExtImageInfo(infos.Data(), {message.data(), uint32_t(message.size())}, 172));
    EXPECT_EQ(native::LiveBlocks(), 0u);
    EXPECT_EQ(uint64_t(infos.Get(0).Item), 0u);
    EXPECT_EQ(native::StrayCalls(), 0u);
  }
}

TEST_F(ExtImageInfo, AnswerOffsetsAreFollowedWhereverTheyPoint) {
  // Item data out of entry order: a handle entry's blob before its slot
  // table, filler between, and two slots sharing one blob; each handle
  // still gets a block of its own.
  Bytes body(4 + 2 * 12 + 200, 0xEE);
  // Offsets count from the start of the message, so each write into the body subtracts this base.
  // The data area starts at 172 + 28 = 200, which puts the shared blob at 210, the slots at 230
  // and the string at 280; the message ends at 400.
  const uint32_t base = 172;
  protocol::StoreU32(body.data(), 2);
  // Writes one 12-byte record by hand, four 16-bit fields and then the item's offset, because the
  // encoder would lay the data out in entry order.
  auto record = [&](int i, InfoFields f, uint32_t at) {
    uint8_t* r = body.data() + 4 + 12 * i;
    protocol::StoreU16(r + 0, f.infoId);
    protocol::StoreU16(r + 2, f.itemType);
    protocol::StoreU16(r + 4, f.numItems);
    protocol::StoreU16(r + 6, f.returnCode);
    protocol::StoreU32(r + 8, at);
  };
  const uint32_t data = base + 28;
  const uint32_t shared = data + 10, slots = data + 30, str32 = data + 80;
  record(0, {1, TWTY_HANDLE, 2, 0}, slots);
  record(1, {2, TWTY_STR32, 1, 0}, str32);
  // The 0xEE filler is nonzero on purpose: if the decoder assumed a fixed position instead of
  // following the offset, it would read a huge length or offset and refuse the answer.
  protocol::StoreU32(body.data() + shared - base, 3);
  std::memcpy(body.data() + shared - base + 4, "abc", 3);
  protocol::StoreU32(body.data() + slots - base, shared);
  protocol::StoreU32(body.data() + slots - base + 4, shared);
  protocol::StoreU32(body.data() + str32 - base, 34);
  std::memcpy(body.data() + str32 - base + 4, Text("label", 34).data(), 34);
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS, body));
  Infos infos(2);
  EXPECT_EQ(GetExtImageInfo(infos), TWRC_SUCCESS);
  EXPECT_EQ(HeldItem(infos.Get(0)), ItemData(HandleList{Text("abc"), Text("abc")}));
  const auto handles = HandlesIn(BlockOf(infos.Get(0).Item));
  // The application frees every handle separately, so one block used for both slots would be freed
  // twice.
  EXPECT_NE(handles.at(0), handles.at(1));
  EXPECT_EQ(HeldItem(infos.Get(1)), ItemData(Text("label", 34)));
  ReleaseAsTheApplication(infos);
  EXPECT_EQ(native::LiveBlocks(), 0u);
}

TEST_F(ExtImageInfo, FailureCodeWithBodyIsAppliedWithoutBodyNothingIsTouched) {
  WorkedExample example;
  // The message carries the return code in 32 bits and the application receives the low 16:
  // 0x10009 arrives as 9, TWRC_DATANOTAVAILABLE. The entries are applied all the same, because it
  // is the body and not the code that decides this.
  peer::AnswerAlways(AnswerFor(kExampleAnswer, 0x10009));
  EXPECT_EQ(GetExtImageInfo(example.infos), TWRC_DATANOTAVAILABLE);
  EXPECT_EQ(uint64_t(example.infos.Get(0).Item), 42u);
  ReleaseAsTheApplication(example.infos);

  peer::ResetModule();
  WorkedExample untouched;
  const Bytes before = untouched.infos.Raw();
  peer::AnswerAlways(peer::Response(TWRC_FAILURE));
  EXPECT_EQ(GetExtImageInfo(untouched.infos), TWRC_FAILURE);
  EXPECT_EQ(untouched.infos.Raw(), before);
  // The old blocks are all still there and none has been added.
  EXPECT_EQ(native::LiveBlocks(), 4u);
}

// Every way an answer can be malformed or disagree with its kinds, made
// from the valid example answer. Each must leave the application's entries
// and blocks exactly as they were.
TEST_F(ExtImageInfo, RefusedAnswersLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;
  };
  // Several bounds cases aim at 32-bit overflow. Entry 1's data starts at 224, and adding a length
  // of 0xFFFFFFFF wraps round to 223, which looks as if it were inside the 610 bytes. Others miss
  // by little: a slot table at 604 needs 12 bytes and would end at 616.
  auto u32 = [](Bytes& m, uint32_t at, uint32_t v) { protocol::StoreU32(m.data() + at, v); };
  // Changing a field while leaving the data in place makes a message whose offsets are all valid
  // but whose kind no longer allows that data. The two cases that swap offsets do the same from
  // the other side: entry 0, at most 8 bytes, gets the 256-byte blob at 220, and entry 1 gets the
  // 4-byte blob at 212.
  auto u16 = [](Bytes& m, uint32_t at, uint16_t v) { protocol::StoreU16(m.data() + at, v); };
  // Records at 176, 188, 200; entry 0's blob at 212, entry 1's at 220,
  // entry 2's slots at 480 with blobs at 492 and 596; the message ends at 610.
  const Case cases[] = {
      {"count below NumInfos", [&](Bytes& m) { u32(m, 172, 2); }},
      {"count above NumInfos", [&](Bytes& m) { u32(m, 172, 4); }},
      {"body too short for the count", [&](Bytes& m) { Resize(m, 175); }},
      {"records past the end", [&](Bytes& m) { Resize(m, 200); }},
      {"item offset past the end", [&](Bytes& m) { u32(m, 188 + 8, 0xFFFFFFF0); }},
      {"blob count past the end", [&](Bytes& m) { u32(m, 220, 0x10000); }},
      {"blob count that would wrap", [&](Bytes& m) { u32(m, 220, 0xFFFFFFFF); }},
      {"slot table past the end", [&](Bytes& m) { u32(m, 200 + 8, 604); }},
      {"slot past the end", [&](Bytes& m) { u32(m, 484, 0xFFFFFFFC); }},
      {"element blob past the end", [&](Bytes& m) { u32(m, 596, 100); }},
      {"inline type with 256 bytes", [&](Bytes& m) { u32(m, 176 + 8, 220); }},
      {"value type with 4 bytes", [&](Bytes& m) { u32(m, 188 + 8, 212); }},
      {"value shorter than its item size", [&](Bytes& m) { u32(m, 220, 200); }},
      {"data for a ReturnCode not 0", [&](Bytes& m) { u16(m, 176 + 6, TWRC_INFONOTSUPPORTED); }},
      {"data for STR1024", [&](Bytes& m) { u16(m, 188 + 2, TWTY_STR1024); }},
      {"data for a type above 15", [&](Bytes& m) { u16(m, 176 + 2, 16); }},
      {"data for a handle entry of no items", [&](Bytes& m) { u16(m, 200 + 4, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    // Loaded anew for each case, since the previous one has altered its copy.
    Bytes answer = fixture::LoadHex(kFixtures + "/extinfo_answer_610.hex");
    c.spoil(answer);
    peer::AnswerAlways(answer);
    WorkedExample example;
    const Bytes before = example.infos.Raw();
    // The fixture itself reports success, so the failure can only come from the decoder's refusal.
    EXPECT_EQ(GetExtImageInfo(example.infos), TWRC_FAILURE);
    EXPECT_EQ(example.infos.Raw(), before);
    // More than 4 would mean that blocks made for the earlier, valid entries were not freed when a
    // later one was refused.
    EXPECT_EQ(native::LiveBlocks(), 4u);
    for (platform::Block old : example.Blocks()) EXPECT_TRUE(native::IsLiveBlock(old));
    EXPECT_EQ(native::LockedBlocks(), 0u);
  }
}

TEST_F(ExtImageInfo, NoAnswerCountZeroChangesNothing) {
  peer::AnswerAlways(AnswerFor({}));
  Infos none(0);
  EXPECT_EQ(GetExtImageInfo(none), TWRC_SUCCESS);
  // With no entries the structure is just its 4-byte count, which must stay 0.
  EXPECT_EQ(none.Raw(), Bytes(4, 0));
}

// ---- Fault sweeps ------------------------------------------------------------------------------

// Fails each allocation, lock and pipe call of a whole exchange in turn:
// the request's reads of the old blocks, the answer's new blocks and the
// scratch of the decoder. A failed call leaves the entries and every old
// block as they were and no new block behind. The sweep runs with the
// handle array last and first, so that a fault comes both before and after
// the old array has been locked for its release.
TEST_F(ExtImageInfo, FaultSweepIsAllOrNothing) {
  for (const bool arrayFirst : {false, true}) {
    SCOPED_TRACE(arrayFirst ? "array first" : "array last");
    std::vector<InfoEntry> answerEntries = kExampleAnswer;
    // The answer and the application's entries are swapped alike, so that each old item still
    // meets an answer of its own kind.
    if (arrayFirst) std::swap(answerEntries[0], answerEntries[2]);
    const Bytes answer = AnswerFor(answerEntries);
    const uint32_t arrayIndex = arrayFirst ? 0 : 2;
    int successes = 0;
    native::SweepFaults([&](uint64_t n) {
      peer::ResetModule();
      peer::AnswerAlways(answer);
      WorkedExample example;
      if (arrayFirst) {
        const TW_INFO first = example.infos.Get(0);
        example.infos.Set(0, example.infos.Get(2));
        example.infos.Set(2, first);
      }
      const Bytes before = example.infos.Raw();
      // Set only after the example and the copy of its entries are complete, so that the fault is
      // meant for the exchange and not for the preparations.
      native::FailCall(n);
      const TW_UINT16 result = GetExtImageInfo(example.infos);
      EXPECT_EQ(native::LockedBlocks(), 0u);
      if (result == TWRC_FAILURE) {
        // A failure is accepted only if a fault really happened; a run that fails by itself does
        // not pass as a handled fault.
        EXPECT_TRUE(native::FaultInjected());
        EXPECT_EQ(example.infos.Raw(), before);
        EXPECT_EQ(native::LiveBlocks(), 4u);
        for (platform::Block old : example.Blocks()) EXPECT_TRUE(native::IsLiveBlock(old));
      } else {
        EXPECT_EQ(result, TWRC_SUCCESS);
        // If the exchange ignored a fault and still reported success, this would count a second
        // time and the check after the sweep would fail.
        ++successes;
        for (platform::Block old : example.Blocks()) EXPECT_FALSE(native::IsLiveBlock(old));
        EXPECT_EQ(HeldItem(example.infos.Get(arrayIndex)), ItemData(kExampleAnswer[2].item));
        ReleaseAsTheApplication(example.infos);
        EXPECT_EQ(native::LiveBlocks(), 0u);
      }
    });
    EXPECT_EQ(successes, 1);  // only the run without a fault succeeds
  }
}

// ---- The companion's codec on its own --------------------------------------------------------

TEST(ExtImageInfoCodec, ItemTypeSizesAndKinds) {
  // Indexed by the type's number. The zeros at 13 and 14 are STR1024 and UNI512, which therefore
  // never carry data, and the last entry is the size of a handle in the application's memory, not
  // of its 4-byte slot in a message.
  const uint32_t sizes[16] = {1, 2, 4, 1, 2, 4, 2, 4, 16, 34, 66, 130, 256, 0, 0, 8};
  for (uint16_t type = 0; type < 16; ++type) EXPECT_EQ(ItemTypeSize(type), sizes[type]) << type;
  EXPECT_EQ(ItemTypeSize(16), 0u);
  struct Case {
    InfoFields fields;
    ItemKind kind;
  };
  // The pairs sit on either side of a boundary: two UINT32 make 8 bytes and still fit in Item,
  // three make 12 and need a block. A FRAME with ReturnCode 8 shows that any code other than 0
  // overrides the type.
  const Case cases[] = {
      {{0, TWTY_UINT32, 2, 0}, ItemKind::Inline},     {{0, TWTY_UINT32, 3, 0}, ItemKind::ValueBlock},
      {{0, TWTY_HANDLE, 1, 0}, ItemKind::SingleHandle}, {{0, TWTY_HANDLE, 2, 0}, ItemKind::HandleArray},
      {{0, TWTY_HANDLE, 0, 0}, ItemKind::None},       {{0, TWTY_FRAME, 1, 8}, ItemKind::None},
      {{0, TWTY_UNI512, 9, 0}, ItemKind::None},       {{0, 16, 1, 0}, ItemKind::None},
      {{0, TWTY_STR255, 65535, 0}, ItemKind::ValueBlock},
  };
  for (const Case& c : cases) EXPECT_EQ(Classify(c.fields), c.kind) << c.fields.itemType << " " << c.fields.numItems;
  // The product is 16776960, so the size must be computed in more than the 16 bits of its count.
  EXPECT_EQ(ItemSize(TWTY_STR255, 65535), 256u * 65535u);
}

TEST(ExtImageInfoCodec, EncoderRefusesWhatTheDataSourceWouldRefuse) {
  // Each list is a single entry that breaks one rule, and the encoder reports it by returning 0
  // instead of an end offset.
  const std::vector<InfoEntry> refused[] = {
      {{{1, TWTY_UINT32, 1, 0}, Blob(9, 0)}},                   // inline over 8 bytes
      {{{1, TWTY_FRAME, 1, 0}, Blob(15, 0)}},                   // block shorter than a FRAME
      {{{1, TWTY_UINT32, 1, TWRC_INFONOTSUPPORTED}, Blob(4, 0)}},  // data for kind none
      {{{1, TWTY_HANDLE, 2, 0}, HandleList{Blob{}}}},           // one element for two items
      {{{1, TWTY_HANDLE, 1, 0}, Blob(4, 0)}},                   // a blob for a handle
      {{{1, TWTY_UINT32, 3, 0}, HandleList{Blob{}}}},           // handles for a value
      {{{1, TWTY_STR255, 1, 0}, Blob(32768, 0)}},               // does not fit
  };
  Bytes message(protocol::kMessageLimit);
  for (const auto& entries : refused)
    EXPECT_EQ(EncodeExtImageInfoAnswer(message.data(), uint32_t(message.size()), 172, entries), 0u);
  // The largest value that fits ends the message at exactly the limit.
  const std::vector<InfoEntry> largest = {{{1, TWTY_STR255, 1, 0}, Blob(32768 - 172 - 16 - 4, 0)}};
  // The value is 32576 bytes: the limit less 172 of header, 4 of count, 12 of record and 4 of
  // length.
  EXPECT_EQ(EncodeExtImageInfoAnswer(message.data(), uint32_t(message.size()), 172, largest), 32768u);
  EXPECT_EQ(EncodeExtImageInfoAnswer(message.data(), 1000, 172, largest), 0u);  // nor past the buffer
}

TEST(ExtImageInfoCodec, RequestDecoderRefusesEveryTruncation) {
  const Bytes request = fixture::LoadHex(kFixtures + "/extinfo_request_614.hex");
  std::vector<InfoEntry> full;
  // The whole request has to decode first; otherwise the refusals below would prove nothing about
  // the cuts.
  ASSERT_TRUE(DecodeExtImageInfoRequest({request.data(), uint32_t(request.size())}, 176, full));
  // Even the longest cut, 613 bytes, must fail, because the last blob ends exactly at 614 and then
  // lacks one byte.
  for (uint32_t size = 0; size < request.size(); ++size) {
    // A recognisable entry is put in beforehand, so that a decoder which clears or fills the list
    // before it has checked everything is noticed.
    std::vector<InfoEntry> out = {{{9, 9, 9, 9}, std::monostate{}}};
    EXPECT_FALSE(DecodeExtImageInfoRequest({request.data(), size}, 176, out)) << size;
    EXPECT_EQ(out.size(), 1u);  // untouched
  }
}

}  // namespace
