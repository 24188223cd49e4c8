// Capability containers in words, and the container layout they are read
// through.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/container_view.hpp"
#include "protocol/container_words.hpp"

namespace protocol {
namespace {

// Builds a container byte by byte, low byte first as the layout has it. The calls chain on a
// temporary, so its vector has to be copied out within the same expression, as the tables do.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& U16(uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); return *this; }
  // Low half first, so 0x00010002 becomes the bytes 02 00 01 00.
  Bytes& U32(uint32_t v) { U16(uint16_t(v)); return U16(uint16_t(v >> 16)); }
};

// Points into the vector without copying it; the vector must outlive the view and must not grow
// meanwhile.
protocol::ByteView View(const std::vector<uint8_t>& b) { return {b.data(), uint32_t(b.size())}; }

TEST(ContainerWords, DescribesEachContainerKind) {
  struct Case {
    const char* what; uint16_t cap; uint16_t conType; std::vector<uint8_t> block;
    const char* current; const char* defaultValue; const char* choices;
  };
  // An enumeration is laid out as item type, count, current index, default index and items, so
  // indices 1 and 2 over 1, 8, 24 give 8 as current and 24 as default. A FIX32 is a whole part and
  // a fraction in 65536ths: 150 and 0x8000 make 150.5. An array has no current item, so its whole
  // list stands in the current text. A capability without a name is shown in hex, as 0x8001 is.
  const Case table[] = {
      {"onevalue uint16", CAP_XFERCOUNT, TWON_ONEVALUE, Bytes().U16(TWTY_UINT16).U32(2).b, "2", "", ""},
      {"onevalue fix32", ICAP_XRESOLUTION, TWON_ONEVALUE, Bytes().U16(TWTY_FIX32).U16(150).U16(0x8000).b,
       "150.5", "", ""},
      {"onevalue negative int16", CAP_XFERCOUNT, TWON_ONEVALUE, Bytes().U16(TWTY_INT16).U32(0xFFFF).b,
       "-1", "", ""},
      {"enumeration of numbers", ICAP_BITDEPTH, TWON_ENUMERATION,
       Bytes().U16(TWTY_UINT16).U32(3).U32(1).U32(2).U16(1).U16(8).U16(24).b, "8", "24", "1, 8, 24"},
      {"enumeration by name", ICAP_PIXELTYPE, TWON_ENUMERATION,
       Bytes().U16(TWTY_UINT16).U32(3).U32(1).U32(2).U16(0).U16(1).U16(2).b, "GRAY", "RGB", "BW, GRAY, RGB"},
      {"onevalue by name", ICAP_XFERMECH, TWON_ONEVALUE, Bytes().U16(TWTY_UINT16).U32(2).b, "MEMORY", "", ""},
      {"enumeration of bools", CAP_FEEDERENABLED, TWON_ENUMERATION,
       Bytes().U16(TWTY_BOOL).U32(2).U32(0).U32(1).U16(1).U16(0).b, "TRUE", "FALSE", "TRUE, FALSE"},
      {"array of capabilities, by name", CAP_SUPPORTEDCAPS, TWON_ARRAY,
       Bytes().U16(TWTY_UINT16).U32(3).U16(ICAP_PIXELTYPE).U16(0x1005).U16(0x8001).b,
       "ICAP_PIXELTYPE, CAP_SUPPORTEDCAPS, 0x8001", "", ""},
      {"array of numbers", ICAP_BITDEPTH, TWON_ARRAY, Bytes().U16(TWTY_UINT16).U32(2).U16(1).U16(8).b, "1, 8", "", ""},
      {"range", ICAP_XRESOLUTION, TWON_RANGE,
       Bytes().U16(TWTY_FIX32).U32(50).U32(600).U32(1).U32(100).U32(300).b,  // Whole in the low half
       "300", "100", "50..600 step 1"},
  };
  for (const Case& c : table) {
    ContainerText text;
    std::string error;
    ASSERT_TRUE(DescribeContainer(c.cap, c.conType, View(c.block), text, error))
        << c.what << ": " << error;
    EXPECT_EQ(text.current, c.current) << c.what;
    EXPECT_EQ(text.defaultValue, c.defaultValue) << c.what;
    EXPECT_EQ(text.choices, c.choices) << c.what;
  }
}

// Each block breaks one rule and must be refused with a reason. The array of 0xFFFFFFFF four-byte
// items aims at the arithmetic: in 32 bits 6 + 0xFFFFFFFF * 4 wraps to 2, which would seem to fit
// the 10-byte block. With one item in an enumeration only index 0 is valid, so a current or
// default index of 1 is outside.
TEST(ContainerWords, RefusesBlocksShorterThanTheirCounts) {
  struct Case { const char* what; uint16_t conType; std::vector<uint8_t> block; };
  const Case table[] = {
      {"empty", TWON_ONEVALUE, {}},
      {"onevalue frame cut short", TWON_ONEVALUE, Bytes().U16(TWTY_FRAME).U32(0).b},
      {"array count past the block", TWON_ARRAY, Bytes().U16(TWTY_UINT16).U32(3).U16(1).U16(2).b},
      {"array count overflowing", TWON_ARRAY, Bytes().U16(TWTY_UINT32).U32(0xFFFFFFFF).U32(1).b},
      {"enumeration index outside", TWON_ENUMERATION,
       Bytes().U16(TWTY_UINT16).U32(1).U32(1).U32(0).U16(5).b},
      {"enumeration default outside", TWON_ENUMERATION,
       Bytes().U16(TWTY_UINT16).U32(1).U32(0).U32(1).U16(5).b},
      {"range cut short", TWON_RANGE, Bytes().U16(TWTY_UINT16).U32(1).b},
      {"unknown item type", TWON_ONEVALUE, Bytes().U16(0x40).U32(0).b},
      {"unknown container", 9, Bytes().U16(TWTY_UINT16).U32(0).b},
  };
  for (const Case& c : table) {
    ContainerText text;
    std::string error;
    EXPECT_FALSE(DescribeContainer(ICAP_PIXELTYPE, c.conType, View(c.block), text, error))
        << c.what;
    // The reason is wanted along with the refusal; its wording is left open.
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(ContainerWords, TheLineGivesChoicesAndDefaultWhereThereAreAny) {
  // The three texts are the current value, the default and the choices, in that order, while the
  // line prints the choices before the default.
  EXPECT_EQ(ContainerLine({"RGB", "RGB", "BW, GRAY, RGB"}), "RGB  [BW, GRAY, RGB]  default RGB");
  EXPECT_EQ(ContainerLine({"MEMORY", "", ""}), "MEMORY");
}

namespace container = container;

// The view's reads stay inside the bytes it is given, whatever the header
// says; each case is a container cut or counted wrong in one field.
TEST(ContainerView, ReadsOnlyFieldsThatLieInsideTheBytes) {
  // 14 bytes of header (type 2, count 4, two indices of 4) and three items of 2 make 20 bytes.
  const std::vector<uint8_t> enumeration = Bytes().U16(TWTY_UINT16).U32(3).U32(1).U32(2).U16(1).U16(8).U16(24).b;
  const container::View whole(TWON_ENUMERATION, View(enumeration));
  protocol::ByteView item;
  uint32_t count = 0, current = 0, byDefault = 0;
  ASSERT_TRUE(whole.Whole());
  ASSERT_TRUE(whole.Count(count) && whole.Indices(current, byDefault));
  EXPECT_EQ(count, 3u);
  // Items are counted from zero, so this is the last one, at bytes 18 and 19.
  ASSERT_TRUE(whole.Item(2, item));
  EXPECT_EQ(item.size, 2u);
  EXPECT_EQ(protocol::LoadU16(item.data), 24);
  EXPECT_FALSE(whole.Item(3, item)) << "past NumItems";

  // At 19 bytes the container is no longer whole, yet item 1 at bytes 16 and 17 is untouched. Each
  // item is judged by its own place, not by the whole.
  const std::vector<uint8_t> cut(enumeration.begin(), enumeration.end() - 1);
  const container::View short_(TWON_ENUMERATION, View(cut));
  EXPECT_FALSE(short_.Whole());
  EXPECT_TRUE(short_.Item(1, item)) << "an item that is there can be read";
  EXPECT_FALSE(short_.Item(2, item)) << "the last item lacks a byte";

  // A one-value's item field is at least four bytes, whatever the type.
  const std::vector<uint8_t> narrow = Bytes().U16(TWTY_UINT16).U16(7).b;
  // Two bytes of type and two of value make four, where a one-value container takes at least six.
  EXPECT_FALSE(container::View(TWON_ONEVALUE, View(narrow)).Item(0, item));
  uint32_t bits = 0;
  const std::vector<uint8_t> one = Bytes().U16(TWTY_BOOL).U32(0x00010001).b;
  ASSERT_TRUE(container::View(TWON_ONEVALUE, View(one)).OneValueBits(bits));
  EXPECT_EQ(bits, 0x00010001u) << "the whole field, as TW_ONEVALUE's Item holds it";

  // A range of items wider than its four-byte fields has no values.
  const std::vector<uint8_t> frames = Bytes().U16(TWTY_FRAME).U32(1).U32(2).U32(3).U32(4).U32(5).b;
  EXPECT_FALSE(container::View(TWON_RANGE, View(frames)).Range(container::RangeField::Current, bits));
  const std::vector<uint8_t> range = Bytes().U16(TWTY_INT32).U32(1).U32(2).U32(3).U32(4).U32(5).b;
  // The fields run minimum, maximum, step, default, current, so the step is the third value.
  ASSERT_TRUE(container::View(TWON_RANGE, View(range)).Range(container::RangeField::Step, bits));
  EXPECT_EQ(bits, 3u);
  // The same bytes called an array have no range fields, so the read is refused by container type
  // even though the bytes are there.
  EXPECT_FALSE(container::View(TWON_ARRAY, View(range)).Range(container::RangeField::Step, bits));
}

// A write that would leave the container Begin() laid out writes nothing.
TEST(ContainerView, TheWriterKeepsToTheContainerItLaidOut) {
  // One byte more than the 20 the list needs, filled with 0xEE so that any stray write shows.
  std::vector<uint8_t> out(21, 0xEE);
  container::Writer tooSmall(TWON_ENUMERATION, out.data(), 19);
  EXPECT_FALSE(tooSmall.Begin(TWTY_UINT16, 3)) << "14 + 3 * 2 bytes do not fit in 19";
  // A Begin() that fails must not have written part of a header.
  EXPECT_EQ(out, std::vector<uint8_t>(21, 0xEE));

  container::Writer list(TWON_ENUMERATION, out.data(), 20);
  ASSERT_TRUE(list.Begin(TWTY_UINT16, 3));
  // Items are handed over as raw little-endian bytes, as wide as the item type given to Begin().
  const uint8_t values[3][2] = {{1, 0}, {8, 0}, {24, 0}};
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(list.SetItem(i, values[i]));
  EXPECT_FALSE(list.SetItem(3, values[0]));
  EXPECT_FALSE(list.SetRange(container::RangeField::Current, 1)) << "no range fields in a list";
  ASSERT_TRUE(list.SetIndices(1, 2));
  // The bytes must match those the builder makes by hand, so the writer and the view are held to
  // one layout.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + list.Size()),
            Bytes().U16(TWTY_UINT16).U32(3).U32(1).U32(2).U16(1).U16(8).U16(24).b);
  EXPECT_EQ(out[list.Size()], 0xEE) << "nothing written past the container";

  // Exactly a type and a four-byte item field. The 0xEE fill shows whether the two bytes beyond
  // the 16-bit value are cleared; left alone, they would come back in a read of the whole field.
  std::vector<uint8_t> one(6, 0xEE);
  container::Writer value(TWON_ONEVALUE, one.data(), uint32_t(one.size()));
  ASSERT_TRUE(value.Begin(TWTY_UINT16, 1));
  ASSERT_TRUE(value.SetItem(0, values[1]));
  EXPECT_EQ(one, Bytes().U16(TWTY_UINT16).U32(8).b) << "the item field's other bytes zeroed";
  // A frame is 16 bytes, so with its type it needs 18 where 6 are given.
  EXPECT_FALSE(container::Writer(TWON_ONEVALUE, one.data(), 6).Begin(TWTY_FRAME, 1));
  EXPECT_FALSE(container::Writer(7, one.data(), 6).Begin(TWTY_UINT16, 1)) << "no such container";
}

}  // namespace
}  // namespace protocol
