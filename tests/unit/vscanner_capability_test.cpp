// The negotiation rules each kind of capability follows, checked on every
// capability the scanner lists, and a few capabilities of each kind pinned
// to their values; then the rules around setting them.
#include <algorithm>

#include "protocol/bytes.hpp"
#include "protocol/container_view.hpp"
#include "twain/item_sizes.hpp"
#include "vscanner_fixture.hpp"

namespace vscanner_test {
namespace {

using protocol::LoadU16;
using protocol::LoadU32;
using protocol::container::RangeField;
using protocol::container::View;

// Sends capability triplets to the scanner and checks return codes, container bytes and the
// settings left behind. Answers arrive as byte vectors; Container, OneValueBits and NamedItem turn
// them into views, bits or item bytes, so values are compared as stored, without conversion to
// floating point. CapabilityRules opens the source in SetUp, while the tests on ScannerTest and
// SetTest call Open() themselves first. Two tests go through the listed capabilities and a pinned
// selection, a table drives the SET cases, and the rest cover containers, units, reset and custom
// data.
constexpr uint32_t Fix(int whole) { return uint32_t(uint16_t(whole)); }  // Frac 0

// Masks of the MSG_QUERYSUPPORT answer: 0x0D is GET (1), GETDEFAULT (4) and GETCURRENT (8); 0x1F
// adds SET (2) and RESET (0x10).
constexpr TW_INT32 kRO = 0x0D, kRW = 0x1F;
constexpr uint32_t kTrue = 1, kFalse = 0;

using twain::NativeItemSize;

// The view is given a pointer into `bytes`, so the vector must stay alive and unchanged for as
// long as the view is read.
View Container(TW_UINT16 conType, const std::vector<uint8_t>& bytes) {
  return View(conType, {bytes.data(), uint32_t(bytes.size())});
}

// The item a one-value container holds, as bits.
uint32_t OneValueBits(const std::vector<uint8_t>& c) {
  // The item follows the 16-bit type, and four bytes are read whatever that type is, so the
  // container needs at least six. For a two-byte type the upper half is masked off: an INT16 of -1
  // comes out as 0xFFFF.
  const uint32_t bits = LoadU32(c.data() + 2);
  return NativeItemSize(LoadU16(c.data())) == 2 ? bits & 0xFFFF : bits;
}

// The bytes of the current (or default) item a MSG_GET container names:
// a one-value's item, an enumeration's indexed item, a range's field.
std::vector<uint8_t> NamedItem(const View& c, bool current) {
  // Stays empty if the container gives no item, for instance when Indices fails and the && skips
  // the lookup; the caller then gets an empty vector.
  protocol::ByteView item{};
  uint32_t now = 0, byDefault = 0, bits = 0;
  switch (c.ConType()) {
    case TWON_ONEVALUE: c.Item(0, item); break;
    case TWON_ENUMERATION: c.Indices(now, byDefault) && c.Item(current ? now : byDefault, item); break;
    case TWON_RANGE: {
      // A range field arrives as 32 bits rather than as a view of bytes. Copying ItemBytes() of
      // them gives the same form as the other branches, so the result can be compared with a
      // one-value's item.
      c.Range(current ? RangeField::Current : RangeField::Default, bits);
      std::vector<uint8_t> out(c.ItemBytes());
      std::memcpy(out.data(), &bits, out.size());
      return out;
    }
    default: break;
  }
  return std::vector<uint8_t>(item.data, item.data + item.size);
}

class CapabilityRules : public ScannerTest {
 protected:
  // The base fixture is set up before the source is opened, so tests of this class can send
  // capability triplets straight away.
  void SetUp() override {
    ScannerTest::SetUp();
    Open();
  }
  std::vector<TW_UINT16> Listed() {
    std::vector<uint8_t> bytes;
    TW_UINT16 conType = 0;
    EXPECT_EQ(Capability(MSG_GET, CAP_SUPPORTEDCAPS, &bytes, &conType), TWRC_SUCCESS);
    const View list = Container(conType, bytes);
    std::vector<TW_UINT16> caps;
    protocol::ByteView item;
    // No count is read here: the walk ends at the first index for which Item returns false.
    for (uint32_t i = 0; list.Item(i, item); ++i) caps.push_back(LoadU16(item.data));
    return caps;
  }
};

// What every capability answers, by the kind its MSG_GET and support flags
// make it: sizes that match each header, MSG_GETCURRENT and
// MSG_GETDEFAULT agreeing with MSG_GET, read-only ones refusing changes,
// settable ones resetting to their default and taking their current value
// back byte for byte.
TEST_F(CapabilityRules, EveryListedCapabilityAnswersByItsKind) {
  const std::vector<TW_UINT16> caps = Listed();
  ASSERT_GE(caps.size(), 9u);
  std::vector<TW_UINT16> sorted = caps;
  // Sorting puts equal ids side by side, where adjacent_find sees them. It works on a copy, so the
  // loop below keeps the scanner's own order.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a capability listed twice";
  for (TW_UINT16 cap : caps) {
    SCOPED_TRACE(cap);
    std::vector<uint8_t> bytes, current, byDefault;
    TW_UINT16 conType = 0, currentType = 0, defaultType = 0;

    ASSERT_EQ(Capability(MSG_QUERYSUPPORT, cap, &bytes, &conType), TWRC_SUCCESS);
    ASSERT_EQ(conType, TWON_ONEVALUE);
    ASSERT_EQ(bytes.size(), 6u);
    EXPECT_EQ(LoadU16(bytes.data()), TWTY_INT32);
    const TW_INT32 support = TW_INT32(LoadU32(bytes.data() + 2));
    EXPECT_EQ(support & kRO, kRO) << "GET, GETCURRENT and GETDEFAULT for every capability";
    const bool settable = support & TWQC_SET;
    // SET and RESET must come as a pair: a capability that offers just one of them fails here.
    EXPECT_EQ(settable, (support & TWQC_RESET) != 0);
    if (settable) EXPECT_EQ(support & kRW, kRW);

    ASSERT_EQ(Capability(MSG_GET, cap, &bytes, &conType), TWRC_SUCCESS);
    // `all` looks into `bytes`, and the comparisons below still use it. Later answers therefore go
    // to `current` and `byDefault`, and `bytes` is not filled again until the MSG_RESET further
    // down.
    const View all = Container(conType, bytes);
    uint16_t type = 0;
    uint64_t size = 0;
    ASSERT_TRUE(all.ItemType(type));
    ASSERT_TRUE(all.Size(size)) << "container " << conType << " of type " << type;
    // Equality catches both a container shorter than its header says and one with spare bytes at
    // its end.
    EXPECT_EQ(bytes.size(), size) << "exactly the bytes its header counts";
    uint32_t count = 0, now = 0, fallback = 0;
    if (conType == TWON_ENUMERATION) {
      ASSERT_TRUE(all.Count(count) && all.Indices(now, fallback));
      EXPECT_GE(count, 1u);
      EXPECT_LT(now, count) << "CurrentIndex";
      EXPECT_LT(fallback, count) << "DefaultIndex";
    }

    // An array has no single current item, so MSG_GETCURRENT and MSG_GETDEFAULT answer with an
    // array again; the other kinds shrink to a one-value.
    const TW_UINT16 one = conType == TWON_ARRAY ? TWON_ARRAY : TWON_ONEVALUE;
    ASSERT_EQ(Capability(MSG_GETCURRENT, cap, &current, &currentType), TWRC_SUCCESS);
    ASSERT_EQ(Capability(MSG_GETDEFAULT, cap, &byDefault, &defaultType), TWRC_SUCCESS);
    EXPECT_EQ(currentType, one);
    EXPECT_EQ(defaultType, one);
    if (one == TWON_ARRAY) {
      EXPECT_EQ(current, bytes) << "an array is its current value";
      EXPECT_EQ(byDefault, bytes);
    } else {
      // Two bytes of type, then an item padded to at least four: a UINT16 makes 2 + 4 = 6 bytes, a
      // 16-byte frame makes 18.
      EXPECT_EQ(current.size(), 2 + std::max(4u, NativeItemSize(type)));
      EXPECT_EQ(LoadU16(current.data()), type);
      EXPECT_EQ(NamedItem(Container(TWON_ONEVALUE, current), true), NamedItem(all, true));
      EXPECT_EQ(NamedItem(Container(TWON_ONEVALUE, byDefault), true), NamedItem(all, false));
      // This holds for later capabilities too because each pass resets a settable one and then
      // sets its own current value back, leaving the defaults in place.
      EXPECT_EQ(current, byDefault) << "after open every value is its default";
    }

    TW_CAPABILITY help{cap, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(CallWithStatus(DG_CONTROL, DAT_CAPABILITY, MSG_GETHELP, &help),
              (Result{TWRC_FAILURE, TWCC_CAPBADOPERATION}));
    if (!settable) {
      // The container is null on purpose. A read-only capability must answer TWCC_CAPBADOPERATION
      // even so, and not the TWCC_BADVALUE that a settable one gives for a missing container.
      for (TW_UINT16 msg : {MSG_RESET, MSG_SET}) {
        TW_CAPABILITY refused{cap, TWON_ONEVALUE, nullptr};
        EXPECT_EQ(CallWithStatus(DG_CONTROL, DAT_CAPABILITY, msg, &refused),
                  (Result{TWRC_FAILURE, TWCC_CAPBADOPERATION}))
            << msg;
      }
      continue;
    }
    ASSERT_EQ(Capability(MSG_RESET, cap, &bytes, &conType), TWRC_SUCCESS);
    EXPECT_EQ(conType, TWON_ONEVALUE);
    EXPECT_EQ(bytes, byDefault);
    // The certification round trip: the current value set back as a
    // one-value succeeds, and MSG_GETCURRENT then gives the same bytes.
    const TW_UINT16 rc = SetBytes(cap, TWON_ONEVALUE, current);
    // TWRC_CHECKSTATUS is let through here, but the byte comparison below still demands that the
    // value did not move.
    EXPECT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS) << rc;
    ASSERT_EQ(Capability(MSG_GETCURRENT, cap, &bytes), TWRC_SUCCESS);
    EXPECT_EQ(bytes, current);
  }
}

// A capability of each kind, with its item type, its MSG_GET container,
// its support and its value after open.
TEST_F(CapabilityRules, EachKindHasItsTypeContainerSupportAndDefault) {
  struct Kind {
    const char* what;
    TW_UINT16 cap;
    TW_UINT16 type;
    TW_UINT16 getContainer;
    TW_INT32 support;
    bool hasDefault;   // compare the default with `fallback`
    uint32_t fallback; // item bits (FIX32 as Whole | Frac << 16)
  };
  // Worked bits: 8.5 inches is Whole 8 with Frac 0x8000, half of 65536, so the item is 0x80000008.
  // The transfer count's 0xFFFF is -1 as an INT16.
  const Kind kinds[] = {
      {"settable one-value", CAP_XFERCOUNT, TWTY_INT16, TWON_ONEVALUE, kRW, true, 0xFFFF},
      {"read-only one-value", ICAP_PHYSICALWIDTH, TWTY_FIX32, TWON_ONEVALUE, kRO, true, Fix(8) | 0x8000u << 16},
      {"enumeration by name", ICAP_PIXELTYPE, TWTY_UINT16, TWON_ENUMERATION, kRW, true, TWPT_RGB},
      {"settable boolean", CAP_DUPLEXENABLED, TWTY_BOOL, TWON_ENUMERATION, kRW, true, kFalse},
      {"read-only boolean", CAP_PAPERDETECTABLE, TWTY_BOOL, TWON_ENUMERATION, kRO, true, kTrue},
      {"FIX32 enumeration", ICAP_XRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, kRW, true, Fix(100)},
      {"range", ICAP_BRIGHTNESS, TWTY_FIX32, TWON_RANGE, kRW, true, Fix(0)},
      {"frames", ICAP_FRAMES, TWTY_FRAME, TWON_ENUMERATION, kRW, false, 0},
      {"array", CAP_SUPPORTEDCAPS, TWTY_UINT16, TWON_ARRAY, kRO, false, 0},
  };
  const std::vector<TW_UINT16> listed = Listed();
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    EXPECT_NE(std::find(listed.begin(), listed.end(), k.cap), listed.end()) << "listed";
    std::vector<uint8_t> bytes;
    TW_UINT16 conType = 0;
    ASSERT_EQ(Capability(MSG_QUERYSUPPORT, k.cap, &bytes), TWRC_SUCCESS);
    EXPECT_EQ(TW_INT32(LoadU32(bytes.data() + 2)), k.support);
    ASSERT_EQ(Capability(MSG_GET, k.cap, &bytes, &conType), TWRC_SUCCESS);
    EXPECT_EQ(conType, k.getContainer);
    EXPECT_EQ(LoadU16(bytes.data()), k.type);
    // A frame takes 16 bytes and an array holds many items, so neither fits the 32 bits that
    // OneValueBits returns.
    if (!k.hasDefault) continue;
    ASSERT_EQ(Capability(MSG_GETDEFAULT, k.cap, &bytes), TWRC_SUCCESS);
    EXPECT_EQ(OneValueBits(bytes), k.fallback);
  }
}

TEST_F(ScannerTest, SupportedDatsHoldsEveryTripletFamilyOnce) {
  Open();
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Capability(MSG_GET, CAP_SUPPORTEDDATS, &bytes), TWRC_SUCCESS);
  std::vector<TW_UINT32> dats;
  // An array container is a 16-bit type, a 32-bit count at byte 2 and the items from byte 6, here
  // four bytes each: item 2 starts at 6 + 4 * 2 = 14.
  for (uint32_t i = 0; i < LoadU32(bytes.data() + 2); ++i) dats.push_back(LoadU32(bytes.data() + 6 + 4 * i));
  // Each key carries the data group in its high 16 bits and the DAT in its low 16. A missing key
  // and a repeated one both fail, since the count must be exactly 1.
  for (TW_UINT32 key : {0x00010001u, 0x00010003u, 0x00010009u, 0x00020101u, 0x00020103u,
                        0x00020104u, 0x00020105u, 0x0002010Bu, 0x0001000Cu})
    EXPECT_EQ(std::count(dats.begin(), dats.end(), key), 1) << std::hex << key;
  EXPECT_EQ(std::count(dats.begin(), dats.end(), 0x00010011u), 0) << "no DAT_STATUSUTF8";
}

TEST_F(ScannerTest, UnknownCapabilityIsUnsupported) {
  Open();
  // MSG_SET is sent with a null container as well, so the unknown id has to be reported ahead of
  // the missing value.
  for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_QUERYSUPPORT, MSG_SET, MSG_RESET}) {
    TW_CAPABILITY cap{0x8123, TWON_ONEVALUE, nullptr};
    EXPECT_EQ(CallWithStatus(DG_CONTROL, DAT_CAPABILITY, msg, &cap),
              (Result{TWRC_FAILURE, TWCC_CAPUNSUPPORTED}))
        << msg;
  }
}

// SET rules: what is taken, what is rounded, what is refused.
struct SetCase {
  const char* name;
  TW_UINT16 cap;
  TW_UINT16 type;
  uint32_t item;
  Result expected;
  // Every case starts from a freshly opened scanner, so for a refused value this is the default,
  // which shows that the refusal changed nothing.
  uint32_t currentAfter;
};

class SetTest : public ScannerTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetTest, SetThenGetCurrent) {
  const SetCase& c = GetParam();
  Open();
  const TW_UINT16 rc = SetOneValue(c.cap, c.type, c.item);
  TW_STATUS status{};
  // The status belongs to the triplet just sent, so it must be read before the MSG_GETCURRENT
  // below.
  Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  EXPECT_EQ((Result{rc, status.ConditionCode}), c.expected);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Capability(MSG_GETCURRENT, c.cap, &bytes), TWRC_SUCCESS);
  EXPECT_EQ(OneValueBits(bytes), c.currentAfter);
}

constexpr Result kSet{TWRC_SUCCESS, TWCC_SUCCESS};
// The value was taken but altered to one the scanner offers; the condition code stays TWCC_SUCCESS
// because this is not a failure.
constexpr Result kRounded{TWRC_CHECKSTATUS, TWCC_SUCCESS};
constexpr Result kBad{TWRC_FAILURE, TWCC_BADVALUE};

// Resolutions go to the nearest offered value: 250.5 lies 50.5 from 200 and 49.5 from 300, so it
// becomes 300. Beyond the ends they are held, 20 to 100 and the largest FIX32 to 600, but negative
// ones are refused. Brightness differs, as -32768 is held at -1000 instead. Bit depth depends on
// the pixel type: with the default RGB, 24 is taken and 8 refused.
const SetCase kSets[] = {
    {"PixelTypeGray", ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY, kSet, TWPT_GRAY},
    {"PixelTypePalette", ICAP_PIXELTYPE, TWTY_UINT16, 3, kBad, TWPT_RGB},
    {"ResolutionExact", ICAP_XRESOLUTION, TWTY_FIX32, Fix(300), kSet, Fix(300)},
    {"ResolutionRounded", ICAP_XRESOLUTION, TWTY_FIX32, Fix(250) | 0x8000u << 16, kRounded, Fix(300)},
    {"ResolutionBelowRange", ICAP_YRESOLUTION, TWTY_FIX32, Fix(20), kRounded, Fix(100)},
    {"ResolutionNegative", ICAP_YRESOLUTION, TWTY_FIX32, Fix(-5), kBad, Fix(100)},
    {"ResolutionMostNegative", ICAP_XRESOLUTION, TWTY_FIX32, Fix(-32768), kBad, Fix(100)},
    {"ResolutionLargest", ICAP_XRESOLUTION, TWTY_FIX32, Fix(32767) | 0xFFFFu << 16, kRounded, Fix(600)},
    {"XferCountOne", CAP_XFERCOUNT, TWTY_INT16, 1, kSet, 1},
    {"XferCountZero", CAP_XFERCOUNT, TWTY_INT16, 0, kBad, 0xFFFF},
    {"XferCountMinusTwo", CAP_XFERCOUNT, TWTY_INT16, 0xFFFE, kBad, 0xFFFF},
    {"XferMechMemory", ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY, kSet, TWSX_MEMORY},
    {"XferMechMemFile", ICAP_XFERMECH, TWTY_UINT16, 4, kBad, TWSX_NATIVE},
    {"BrightnessFraction", ICAP_BRIGHTNESS, TWTY_FIX32, Fix(10) | 0x4000u << 16, kRounded, Fix(10)},
    {"BrightnessBeyond", ICAP_BRIGHTNESS, TWTY_FIX32, Fix(5000), kRounded, Fix(1000)},
    {"BrightnessLargest", ICAP_BRIGHTNESS, TWTY_FIX32, Fix(32767) | 0xFFFFu << 16, kRounded, Fix(1000)},
    {"BrightnessMostNegative", ICAP_BRIGHTNESS, TWTY_FIX32, Fix(-32768), kRounded, Fix(-1000)},
    {"ContrastNegative", ICAP_CONTRAST, TWTY_FIX32, Fix(-300), kSet, Fix(-300)},
    {"ThresholdHigh", ICAP_THRESHOLD, TWTY_FIX32, Fix(300), kRounded, Fix(255)},
    {"BitDepthOfRgb", ICAP_BITDEPTH, TWTY_UINT16, 24, kSet, 24},
    {"BitDepthOfAnotherType", ICAP_BITDEPTH, TWTY_UINT16, 8, kBad, 24},
    {"BoolNotBool", CAP_DUPLEXENABLED, TWTY_BOOL, 2, kBad, kFalse},
    {"WrongItemType", ICAP_PIXELTYPE, TWTY_UINT32, TWPT_GRAY, kBad, TWPT_RGB},
    {"SizeA4", ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A4, kSet, TWSS_A4},
    {"SizeLegal", ICAP_SUPPORTEDSIZES, TWTY_UINT16, 4, kBad, TWSS_USLETTER},
    {"FileFormatBmp", ICAP_IMAGEFILEFORMAT, TWTY_UINT16, TWFF_BMP, kSet, TWFF_BMP},
    {"CompressionNone", ICAP_COMPRESSION, TWTY_UINT16, TWCP_NONE, kSet, TWCP_NONE},
    {"CompressionJpeg", ICAP_COMPRESSION, TWTY_UINT16, 6, kBad, TWCP_NONE},
};
// The case names become part of the test names, so googletest needs them unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, SetTest, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerTest, BitDepthFollowsPixelType) {
  Open();
  for (const auto& [type, depth] : {std::pair{TWPT_BW, 1u}, {TWPT_GRAY, 8u}, {TWPT_RGB, 24u}}) {
    ASSERT_EQ(SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, type), TWRC_SUCCESS);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Capability(MSG_GET, ICAP_BITDEPTH, &bytes), TWRC_SUCCESS);
    ASSERT_EQ(LoadU32(bytes.data() + 2), 1u) << "only this type's depth is offered";
    // An enumeration's items begin at byte 14, after the type (2 bytes), the count (4), the
    // current index (4) and the default index (4).
    EXPECT_EQ(LoadU16(bytes.data() + 14), depth);
  }
}

TEST_F(ScannerTest, EnumerationAndRangeSetTakeTheirCurrentItem) {
  Open();
  // An enumeration of two resolutions whose current index points at 200.
  std::vector<uint8_t> enumeration(14 + 8, 0);
  protocol::StoreU16(enumeration.data(), TWTY_FIX32);
  protocol::StoreU32(enumeration.data() + 2, 2);
  // Indices count from zero, so 1 names the second item, 200. The scanner offers that value, hence
  // plain TWRC_SUCCESS without rounding.
  protocol::StoreU32(enumeration.data() + 6, 1);
  protocol::StoreU32(enumeration.data() + 14, Fix(150));
  protocol::StoreU32(enumeration.data() + 18, Fix(200));
  EXPECT_EQ(SetBytes(ICAP_XRESOLUTION, TWON_ENUMERATION, enumeration), TWRC_SUCCESS);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Capability(MSG_GETCURRENT, ICAP_XRESOLUTION, &bytes), TWRC_SUCCESS);
  EXPECT_EQ(OneValueBits(bytes), Fix(200));
  // The same enumeration with its current index past its items is refused.
  protocol::StoreU32(enumeration.data() + 6, 2);
  EXPECT_EQ(SetBytes(ICAP_XRESOLUTION, TWON_ENUMERATION, enumeration), TWRC_FAILURE);
  // A container cut short is refused, whatever its header claims.
  EXPECT_EQ(SetBytes(ICAP_XRESOLUTION, TWON_ENUMERATION, std::vector<uint8_t>(enumeration.begin(), enumeration.begin() + 20)),
            TWRC_FAILURE);
  // Three bytes hold the type and just one byte of the two-byte item.
  EXPECT_EQ(SetBytes(ICAP_PIXELTYPE, TWON_ONEVALUE, {4, 0, 1}), TWRC_FAILURE);
  std::vector<uint8_t> range(22, 0);
  protocol::StoreU16(range.data(), TWTY_FIX32);
  // The current value is the last of a range's five 32-bit fields, at 2 + 4 * 4 = 18. Minimum,
  // maximum and step stay zero here, and the set must succeed all the same: the current value is
  // what counts.
  protocol::StoreU32(range.data() + 18, Fix(-250));
  EXPECT_EQ(SetBytes(ICAP_BRIGHTNESS, TWON_RANGE, range), TWRC_SUCCESS);
  ASSERT_EQ(Capability(MSG_GETCURRENT, ICAP_BRIGHTNESS, &bytes), TWRC_SUCCESS);
  EXPECT_EQ(OneValueBits(bytes), Fix(-250));
  // The bytes that were accepted as a range are refused under a container type that brightness
  // does not take.
  EXPECT_EQ(SetBytes(ICAP_BRIGHTNESS, TWON_ARRAY, range), TWRC_FAILURE);
}

TEST_F(ScannerTest, SetWithoutContainerIsABadValue) {
  Open();
  TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ONEVALUE, nullptr};
  EXPECT_EQ(CallWithStatus(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap),
            (Result{TWRC_FAILURE, TWCC_BADVALUE}));
}

TEST_F(ScannerTest, UnitsConvertTheFrameAndPhysicalSize) {
  Open();
  ASSERT_EQ(SetOneValue(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS), TWRC_SUCCESS);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Capability(MSG_GETCURRENT, ICAP_PHYSICALWIDTH, &bytes), TWRC_SUCCESS);
  EXPECT_EQ(LoadU16(bytes.data() + 2), 21) << "8.5 in = 21.59 cm";
  ASSERT_EQ(Capability(MSG_GETCURRENT, ICAP_FRAMES, &bytes), TWRC_SUCCESS);
  // A one-value frame has Left, Top, Right and Bottom as four FIX32 after the two type bytes, so
  // Right is at 2 + 8 and Bottom at 2 + 12, whole part first.
  EXPECT_EQ(int16_t(LoadU16(bytes.data() + 2 + 8)), 21);  // Right, whole part
  ASSERT_EQ(SetOneValue(ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS), TWRC_SUCCESS);
  ASSERT_EQ(Capability(MSG_GETCURRENT, ICAP_FRAMES, &bytes), TWRC_SUCCESS);
  // At the default 100 dpi the 8.5 by 11 inch page is 850 by 1100 pixels.
  EXPECT_EQ(LoadU16(bytes.data() + 2 + 8), 850);
  EXPECT_EQ(LoadU16(bytes.data() + 2 + 12), 1100);
  // A pixel frame keeps its place on the glass through a resolution change.
  ASSERT_EQ(SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix(200)), TWRC_SUCCESS);
  ASSERT_EQ(Capability(MSG_GETCURRENT, ICAP_FRAMES, &bytes), TWRC_SUCCESS);
  // 8.5 inches at 200 dpi is 1700 pixels, the same right edge as before.
  EXPECT_EQ(LoadU16(bytes.data() + 2 + 8), 1700);
}

TEST_F(ScannerTest, ResetAllRestoresEveryDefault) {
  Open();
  ASSERT_EQ(SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  ASSERT_EQ(SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix(600)), TWRC_SUCCESS);
  // The id plays no part in MSG_RESETALL: 0xFFFF succeeds here and 0 in the custom data test.
  TW_CAPABILITY any{0xFFFF, TWON_DONTCARE16, nullptr};
  EXPECT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, &any), TWRC_SUCCESS);
  EXPECT_EQ(scanner->settings, vscanner::DefaultSettings());
}

TEST_F(ScannerTest, CustomDataSavesAndRestoresTheSettings) {
  Open();
  ASSERT_EQ(SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  ASSERT_EQ(SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, Fix(400)), TWRC_SUCCESS);
  TW_CUSTOMDSDATA saved{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &saved), TWRC_SUCCESS);
  // The block must be exactly as long as InfoLength says. The test holds the handle from here on
  // and frees it at the end.
  ASSERT_EQ(saved.InfoLength, movable::Size(saved.hData));
  const vscanner::Settings gray = scanner->settings;
  TW_CAPABILITY any{0, 0, nullptr};
  // Without a reset in between, the restore below would have nothing to change and the comparison
  // would prove nothing.
  ASSERT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, &any), TWRC_SUCCESS);
  ASSERT_EQ(Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &saved), TWRC_SUCCESS);
  EXPECT_EQ(scanner->settings, gray);

  // Bytes that are not a saving of ours change nothing.
  {
    // The inner scope ends the lock before the handle is passed to the scanner again.
    movable::Locked bytes(saved.hData);
    bytes.bytes()[8 + 2] = 9;  // pixel type 9
  }
  // Back to the defaults first: the altered block still carries the 400 dpi setting, so a partly
  // applied restore would show in the comparison below.
  ASSERT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, &any), TWRC_SUCCESS);
  EXPECT_EQ(CallWithStatus(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &saved),
            (Result{TWRC_FAILURE, TWCC_BADVALUE}));
  EXPECT_EQ(scanner->settings, vscanner::DefaultSettings());
  // Claims one byte more than the block holds, which must be refused.
  TW_CUSTOMDSDATA longer{saved.InfoLength + 1, saved.hData};
  EXPECT_EQ(CallWithStatus(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &longer),
            (Result{TWRC_FAILURE, TWCC_BADVALUE}));
  movable::Free(saved.hData);
}

}  // namespace
}  // namespace vscanner_test
