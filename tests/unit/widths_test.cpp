// The structures that differ between 64-bit and 32-bit Windows, converted
// between the two layouts as bytes. The expected bytes are written out by
// hand from the layouts, apart from the tables they test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/widths.hpp"

namespace protocol::widths {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs one conversion and returns just the bytes it reports as written. A refusal, which Convert
// reports as 0, comes back as an empty vector and so cannot equal a real structure.
Bytes Converted(const Layout& layout, Width from, const Bytes& in, Width to, uint32_t capacity = 64) {
  Bytes out(capacity, 0xEE);
  const uint32_t n = Convert(layout, from, {in.data(), uint32_t(in.size())}, to, out.data(), capacity);
  out.resize(n);
  return n ? out : Bytes{};
}

TEST(Widths, EachStructureCrossesBothWaysAsItsLayoutsSay) {
  struct Case {
    const char* what;
    const Layout& layout;
    Bytes w32, w64;  // the same structure on each width
  };
  // Each pair must hold in both directions, so handles and pointers are zero here; their loss is
  // tested separately. In the first pair the window 0x80001234 has its top bit set and widens to
  // 0xFFFFFFFF80001234, while the RefCon 0xF2345678 further down widens with zeros.
  const Case cases[] = {
      {"user interface: the window sign-extended", kUserInterface,
       {1, 0, 0, 0, 0x34, 0x12, 0x00, 0x80},
       {1, 0, 0, 0, 0x34, 0x12, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"user interface: a positive window", kUserInterface,
       {0, 0, 1, 0, 0x34, 0x12, 0x00, 0x00},
       {0, 0, 1, 0, 0x34, 0x12, 0x00, 0x00, 0, 0, 0, 0}},
      {"capability: the container handle stays behind", kCapability,
       {0x01, 0x01, 5, 0, 0, 0, 0, 0},
       {0x01, 0x01, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"custom data", kCustomDsData, {10, 0, 0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"memory", kMemory, {9, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
       {9, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"entry point: its Size follows the width", kEntryPoint,
       {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"callback", kCallback, {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x01, 0x01},
       {0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x01, 0x01}},
      {"callback2: RefCon zero-extended", kCallback2, {0, 0, 0, 0, 0x78, 0x56, 0x34, 0xF2, 0x02, 0x01},
       {0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0xF2, 0, 0, 0, 0, 0x02, 0x01}},
      {"event", kEvent, {0, 0, 0, 0, 0x01, 0x01}, {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01}},
      {"native transfer handle", kNativeXferHandle, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"info: a value of 4 bytes sits in Item", kInfo,
       {0x3A, 0x12, 5, 0, 1, 0, 0, 0, 7, 0, 0, 0},
       {0x3A, 0x12, 5, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
      {"info: an entry that failed keeps its value", kInfo,
       {0x02, 0x12, 15, 0, 1, 0, 8, 0, 7, 0, 0, 0},
       {0x02, 0x12, 15, 0, 1, 0, 8, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Converted(c.layout, Width::W32, c.w32, Width::W64), c.w64);
    EXPECT_EQ(Converted(c.layout, Width::W64, c.w64, Width::W32), c.w32);
  }
}

TEST(Widths, PointersAndHandlesOfOneProcessArriveAsZero) {
  // A memory transfer: the descriptor crosses, TheMem does not.
  Bytes w32(38);
  // The values 1 to 34 are all different, so a field copied to the wrong place is noticed.
  for (size_t i = 0; i < 34; ++i) w32[i] = uint8_t(i + 1);
  const Bytes theMem{0x00, 0x10, 0x40, 0x00};
  std::memcpy(w32.data() + 34, theMem.data(), 4);
  Bytes w64(w32.begin(), w32.begin() + 34);
  w64.resize(42, 0);
  EXPECT_EQ(Converted(kImageMemXfer, Width::W32, w32, Width::W64), w64);

  // A handle item of extended image information, and one too long to sit
  // in Item: both are blocks of the source's process.
  const Bytes handleItem{0x02, 0x12, 15, 0, 1, 0, 0, 0, 0x10, 0x20, 0x30, 0x40};
  const Bytes string32{0x4C, 0x12, 9, 0, 1, 0, 0, 0, 0x10, 0x20, 0x30, 0x40};
  for (const Bytes& w32Info : {handleItem, string32}) {
    // The first 8 bytes of the record are kept, and Item becomes 8 zero bytes.
    Bytes expected(w32Info.begin(), w32Info.begin() + 8);
    expected.resize(16, 0);
    EXPECT_EQ(Converted(kInfo, Width::W32, w32Info, Width::W64), expected);
  }
  // The entry point's functions.
  Bytes entry(44, 0xAB);
  entry[0] = 44, entry[1] = entry[2] = entry[3] = 0;
  Bytes narrowed(24, 0);
  narrowed[0] = 24;
  EXPECT_EQ(Converted(kEntryPoint, Width::W64, entry, Width::W32), narrowed);
}

TEST(Widths, RefusesWithoutWritingAnything) {
  struct Case {
    const char* what;
    const Layout& layout;
    Width from;
    Bytes in;
    uint32_t capacity;
  };
  Bytes bigRefCon(18, 0);
  // RefCon starts at offset 8, so byte 12 is the lowest byte of its upper half and the value is
  // 2^32, the smallest that does not fit.
  bigRefCon[12] = 1;  // RefCon above 32 bits cannot become a 32-bit RefCon
  Bytes bigItem(16, 0);
  // Type 5 with a count of 1 is stored in Item itself. Item starts at offset 8, so setting byte 12
  // makes it 2^32.
  bigItem[2] = 5, bigItem[4] = 1, bigItem[12] = 1;  // an inline UINT32 whose Item passes 32 bits
  // The length cases miss by a single byte: 11 of the 12 input bytes, and room for 7 of the 8
  // output bytes.
  const Case cases[] = {
      {"input shorter than its layout", kUserInterface, Width::W64, Bytes(11, 0), 64},
      {"output shorter than its layout", kUserInterface, Width::W64, Bytes(12, 0), 7},
      {"entry point Size of the other width", kEntryPoint, Width::W64, [] {
         Bytes b(44, 0);
         b[0] = 24;
         return b;
       }(), 64},
      {"32-bit entry point that says 44", kEntryPoint, Width::W32, [] {
         Bytes b(24, 0);
         b[0] = 44;
         return b;
       }(), 64},
      {"RefCon that does not fit", kCallback2, Width::W64, bigRefCon, 64},
      {"inline value that does not fit", kInfo, Width::W64, bigItem, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Width to = c.from == Width::W64 ? Width::W32 : Width::W64;
    // The buffer is 64 bytes even where the stated capacity is 7, so a write beyond the capacity
    // is caught as well as one within it.
    Bytes out(64, 0xEE);
    EXPECT_EQ(Convert(c.layout, c.from, {c.in.data(), uint32_t(c.in.size())}, to, out.data(),
                      c.capacity),
              0u);
    EXPECT_EQ(out, Bytes(64, 0xEE));
  }
}

TEST(Widths, RoundTripsKeepEverythingButLocalPointers) {
  // Starting from the 32-bit form means that widening has room for every value and narrowing has
  // to bring the same one back.
  for (const Layout* layout : kLayouts) {
    SCOPED_TRACE(layout->name);
    Bytes w32(layout->size[Index(Width::W32)]);
    // Multiples of 0x11 do not repeat within 256 bytes, and the first zero comes at i = 255, so
    // neither a misplaced nor a cleared byte passes for the original.
    for (size_t i = 0; i < w32.size(); ++i) w32[i] = uint8_t(0x11 * (i + 1));
    // Own sizes hold their true value, and TW_INFO's entry fails so that
    // its Item is a value.
    for (const Field& field : layout->fields) {
      if (field.rule != Rule::OwnSize) continue;
      // Index 1 is the 32-bit layout. Size is checked during conversion, so the pattern there
      // would be refused; the four bytes are cleared and the low one set to the structure's true
      // size.
      std::memset(w32.data() + field.offset[1], 0, 4);
      w32[field.offset[1]] = uint8_t(layout->size[1]);
    }
    if (layout == &kInfo) w32[6] = 1, w32[7] = 0;
    const Bytes w64 = Converted(*layout, Width::W32, w32, Width::W64);
    ASSERT_EQ(w64.size(), layout->size[Index(Width::W64)]);
    const Bytes back = Converted(*layout, Width::W64, w64, Width::W32);
    ASSERT_EQ(back.size(), w32.size());
    for (const Field& field : layout->fields) {
      const Bytes sent(w32.begin() + field.offset[1], w32.begin() + field.offset[1] + field.size[1]);
      const Bytes got(back.begin() + field.offset[1], back.begin() + field.offset[1] + field.size[1]);
      // A local pointer or handle must come back as zeros, and every other field exactly as it was
      // sent.
      EXPECT_EQ(got, field.rule == Rule::Local ? Bytes(field.size[1], 0) : sent) << field.name;
    }
  }
}

TEST(Widths, ExtendedImageInformationChangesItsStride) {
  const Bytes w32{2, 0, 0, 0,                                             // NumInfos
                  0x3B, 0x12, 5, 0, 1, 0, 0, 0, 3, 0, 0, 0,               // PAGENUMBER 3
                  0x02, 0x12, 15, 0, 1, 0, 0, 0, 0x10, 0x20, 0x30, 0x40};  // BARCODETEXT handle
  const Bytes w64{2, 0, 0, 0,
                  0x3B, 0x12, 5, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,
                  0x02, 0x12, 15, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A 4-byte count and two records: 4 + 2 * 12 = 28 bytes on 32 bits and 4 + 2 * 16 = 36 on 64.
  EXPECT_EQ(ExtImageInfoSize(Width::W32, 2), w32.size());
  EXPECT_EQ(ExtImageInfoSize(Width::W64, 2), w64.size());
  Bytes out(64, 0xEE);
  ASSERT_EQ(ConvertExtImageInfo(Width::W32, {w32.data(), uint32_t(w32.size())}, Width::W64,
                                out.data(), uint32_t(out.size())),
            w64.size());
  // The output buffer is larger than the result, so the comparison stops at the converted size.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + w64.size()), w64);
  ASSERT_EQ(ConvertExtImageInfo(Width::W64, {w64.data(), uint32_t(w64.size())}, Width::W32,
                                out.data(), uint32_t(out.size())),
            w32.size());
  Bytes narrowed = w32;
  // Skips the count, the first record and the 8 bytes before the second record's Item, which puts
  // the cleared handle at offset 24.
  std::memset(narrowed.data() + 4 + 12 + 8, 0, 4);  // the handle stays behind
  EXPECT_EQ(Bytes(out.begin(), out.begin() + w32.size()), narrowed);
}

TEST(Widths, ExtendedImageInformationRefusesWholeWithoutWriting) {
  Bytes tooMany{0xFF, 0xFF, 0xFF, 0xFF};  // more records than any buffer holds
  tooMany.resize(64, 0);
  Bytes short64{2, 0, 0, 0};
  // 35 bytes, where a count of 2 needs 36.
  short64.resize(4 + 16 + 15, 0);  // the second record is one byte short
  Bytes laterBad{2, 0, 0, 0};
  laterBad.resize(4 + 32, 0);
  // The second record starts at offset 20, so this sets its type, its count and the upper half of
  // its Item. The first record is convertible, so writing records as they are read would have
  // changed the output before the failure.
  laterBad[4 + 16 + 2] = 5, laterBad[4 + 16 + 4] = 1, laterBad[4 + 16 + 12] = 1;  // fails late
  Bytes twoRecords{2, 0, 0, 0};
  twoRecords.resize(4 + 32, 0);
  struct Case {
    const char* what;
    Bytes in;
    uint32_t capacity;
  };
  // The tight capacity is 27 bytes, one fewer than two 32-bit records and their count need.
  const Case cases[] = {
      {"no count", Bytes{2, 0, 0}, 64},
      {"a count past every buffer", tooMany, 64},
      {"records cut short", short64, 64},
      {"no room for the records", twoRecords, 4 + 24 - 1},
      {"the second record's value does not fit", laterBad, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(64, 0xEE);
    EXPECT_EQ(ConvertExtImageInfo(Width::W64, {c.in.data(), uint32_t(c.in.size())}, Width::W32,
                                  out.data(), c.capacity),
              0u);
    // All 64 bytes must still hold the fill, which shows that a refusal leaves no partial result.
    EXPECT_EQ(out, Bytes(64, 0xEE));
  }
}

}  // namespace
}  // namespace protocol::widths
