// The capability container codec, for both native handle widths: what
// changes between the wire and a process's layout, what travels as it
// stands, and what is refused without a byte written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/container_codec.hpp"
#include "twain/item_sizes.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
namespace container = protocol::container;

// Little-endian bytes, built field by field.
struct Build {
  Bytes b;
  Build& U16(uint16_t v) { return Raw(&v, 2); }
  Build& U32(uint32_t v) { return Raw(&v, 4); }
  Build& U64(uint64_t v) { return Raw(&v, 8); }
  // Width 4 keeps only the low 32 bits, so round-trip cases must use handles no larger than
  // 0xFFFFFFFF.
  Build& Handle(uint64_t v, uint32_t width) { return width == 8 ? U64(v) : U32(uint32_t(v)); }
  // Copies the value's memory as it lies, which gives little-endian bytes on a little-endian host.
  // No padding goes between fields, as in TWAIN's packed containers.
  Build& Raw(const void* p, size_t n) {
    b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
};

// Borrows the vector's bytes, so the vector must outlive the view and must not be resized while
// the view is in use.
protocol::ByteView View(const Bytes& b) { return {b.data(), uint32_t(b.size())}; }

// A handle container in one width, as its header and items say.
Bytes HandleContainer(uint16_t conType, const std::vector<uint64_t>& handles, uint32_t width) {
  Build c;
  c.U16(TWTY_HANDLE);
  if (conType == TWON_ARRAY) c.U32(uint32_t(handles.size()));
  // Adds count, current index 1 and default index 0, making a 14-byte header with the item type.
  // An array's header is 6 bytes; a one-value container has no count, so it should be given
  // exactly one handle.
  if (conType == TWON_ENUMERATION) c.U32(uint32_t(handles.size())).U32(1).U32(0);
  for (uint64_t h : handles) c.Handle(h, width);
  return c.b;
}

// Asks for the size first, then decodes into a buffer of exactly that size, so the two calls are
// checked against each other. Callers need ok as well as the result: an empty container also
// yields no bytes, but succeeds.
Bytes Decode(uint16_t conType, const Bytes& wire, uint32_t width, bool& ok) {
  uint32_t size = 0;
  ok = container::DecodedSize(conType, View(wire), width, size);
  if (!ok) return {};
  Bytes out(size);
  uint32_t written = 0;
  ok = container::DecodeContainer(conType, View(wire), width, out.data(), size, written);
  EXPECT_EQ(written, size);
  return out;
}

// The reverse of Decode, with the same two steps. Here width describes the input's handles; the
// output is in wire form, whose handles take 8 bytes.
Bytes Encode(uint16_t conType, const Bytes& native, uint32_t width, bool& ok) {
  uint32_t size = 0;
  ok = container::EncodedSize(conType, View(native), width, size);
  if (!ok) return {};
  Bytes out(size);
  uint32_t written = 0;
  ok = container::EncodeContainer(conType, View(native), width, out.data(), size, written);
  EXPECT_EQ(written, size);
  return out;
}

struct HandleCase {
  const char* name;
  uint16_t conType;
  std::vector<uint64_t> handles;
  // For the three-handle array, 6 + 3 * 8 = 30 bytes on the wire and 6 + 3 * 4 = 18 with narrow
  // handles.
  uint32_t wireSize, narrowSize;  // the container on the wire, and with 4-byte handles
};

class HandleContainers : public ::testing::TestWithParam<HandleCase> {};

// The wire's container decodes to the native layout of either width and
// encodes back to the same bytes.
TEST_P(HandleContainers, RoundTripInBothWidths) {
  const HandleCase& c = GetParam();
  const Bytes wire = HandleContainer(c.conType, c.handles, 8);
  ASSERT_EQ(wire.size(), c.wireSize);
  // At width 8 the native bytes equal the wire's, so only width 4 exercises narrowing and
  // widening.
  for (const uint32_t width : {8u, 4u}) {
    SCOPED_TRACE("native handles of " + std::to_string(width) + " bytes");
    bool ok = false;
    const Bytes native = Decode(c.conType, wire, width, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(native, HandleContainer(c.conType, c.handles, width));
    EXPECT_EQ(native.size(), width == 8 ? c.wireSize : c.narrowSize);
    EXPECT_EQ(Encode(c.conType, native, width, ok), wire);
    EXPECT_TRUE(ok);
  }
}

// The array holds 0 and 0xFFFFFFFF, the ends of what a 4-byte handle can carry, and the empty
// array is its header alone. The names become test name suffixes, so they may contain only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Codec, HandleContainers,
    ::testing::Values(HandleCase{"OneValue", TWON_ONEVALUE, {0x7FFF1234}, 10, 6},
                      HandleCase{"Array", TWON_ARRAY, {1, 0, 0xFFFFFFFF}, 6 + 24, 6 + 12},
                      HandleCase{"EmptyArray", TWON_ARRAY, {}, 6, 6},
                      HandleCase{"Enumeration", TWON_ENUMERATION, {0x10, 0x20}, 14 + 16, 14 + 8}),
    [](const auto& info) { return std::string(info.param.name); });

// Containers whose layout cannot differ between widths travel as they
// stand in both: measured ones as the bytes their header counts, the rest
// whole.
TEST(ContainerCodec, ContainersWithoutHandlesAreTheSameInBothWidths) {
  const Bytes tail = {0xEE, 0xEE, 0xEE};  // block bytes after the container
  struct Case {
    const char* name;
    uint16_t conType;
    Bytes container;
    uint32_t measured;  // bytes that travel
  };
  // The array counts 2 + 4 + 2 * 2 = 10 bytes, so its tail is dropped. Unknown item or container
  // types cannot be measured, so their 6 bytes travel with the 3 of the tail. A range of handles
  // stays at 2 + 5 * 4 = 22 in both widths because its fields are always four bytes.
  const Case cases[] = {
      {"OneValue UINT16", TWON_ONEVALUE, Build().U16(TWTY_UINT16).U32(2).b, 6},
      {"OneValue FRAME", TWON_ONEVALUE, Build().U16(TWTY_FRAME).U32(1).U32(2).U32(3).U32(4).b, 18},
      {"OneValue STR255", TWON_ONEVALUE, Build().U16(TWTY_STR255).Raw(std::string(256, 'x').data(), 256).b, 258},
      {"Array UINT16", TWON_ARRAY, Build().U16(TWTY_UINT16).U32(2).U16(7).U16(8).b, 10},
      {"Enumeration FIX32", TWON_ENUMERATION, Build().U16(TWTY_FIX32).U32(1).U32(0).U32(0).U32(100).b, 18},
      {"Range of handles", TWON_RANGE, Build().U16(TWTY_HANDLE).U32(1).U32(9).U32(1).U32(1).U32(5).b, 22},
      {"unknown item type", TWON_ONEVALUE, Build().U16(0x40).U32(5).b, 6 + 3},
      {"unknown container type", 9, Build().U16(TWTY_HANDLE).U32(5).b, 6 + 3},
      {"no container", TWON_ONEVALUE, {}, 0},
  };
  for (const Case& c : cases) {
    Bytes block = c.container;
    // The "no container" case gets no tail, since it must stay at zero bytes, which the codec
    // accepts.
    if (!block.empty()) block.insert(block.end(), tail.begin(), tail.end());
    const Bytes expected(block.begin(), block.begin() + c.measured);
    for (const uint32_t width : {8u, 4u}) {
      bool ok = false;
      EXPECT_EQ(Decode(c.conType, block, width, ok), expected) << c.name << " width " << width;
      EXPECT_TRUE(ok) << c.name;
      EXPECT_EQ(Encode(c.conType, block, width, ok), expected) << c.name << " width " << width;
      EXPECT_TRUE(ok) << c.name;
    }
  }
}

// Refusals write nothing; the buffer is as it was.
TEST(ContainerCodec, RefusesWhatDoesNotHoldTogether) {
  struct Case {
    const char* name;
    uint16_t conType;
    Bytes container;
    uint32_t fromWidth, toWidth;
  };
  // The counting array claims three handles, 24 bytes, but holds 16. For 2^32-1 one-byte items, 6
  // + 0xFFFFFFFF wraps to 5 in 32 bits, which would seem to fit, so the size check must not wrap.
  // 0x100000000 needs 33 bits. The last two cases show that widths other than 4 and 8 are refused,
  // even where the items are not handles.
  const Case cases[] = {
      {"header alone", TWON_ONEVALUE, Build().U16(TWTY_UINT32).b, 8, 4},
      {"one byte", TWON_ARRAY, {TWTY_UINT8}, 8, 8},
      {"array counting past its bytes", TWON_ARRAY, Build().U16(TWTY_HANDLE).U32(3).U64(1).U64(2).b, 8, 4},
      {"array of 2^32-1 items", TWON_ARRAY, Build().U16(TWTY_UINT8).U32(0xFFFFFFFF).U32(0).b, 8, 8},
      {"enumeration header cut short", TWON_ENUMERATION, Build().U16(TWTY_UINT16).U16(0).b, 4, 8},
      {"short range", TWON_RANGE, Build().U16(TWTY_INT32).U32(0).U32(1).b, 8, 4},
      {"handle too wide for 4 bytes", TWON_ARRAY, HandleContainer(TWON_ARRAY, {1, 0x100000000}, 8), 8, 4},
      {"native width 2", TWON_ONEVALUE, Build().U16(TWTY_HANDLE).U16(1).b, 2, 8},
      {"wire width 16", TWON_ONEVALUE, Build().U16(TWTY_UINT16).U32(1).b, 16, 8},
  };
  for (const Case& c : cases) {
    // An arbitrary starting value, so that a refusal which still stored a size would show. The
    // same is done for written below.
    uint32_t size = 12345;
    EXPECT_FALSE(container::ConvertedSize(c.conType, View(c.container), c.fromWidth, c.toWidth, size)) << c.name;
    EXPECT_EQ(size, 12345u) << c.name;
    // More room than any of these containers occupies, so a short buffer is not what causes the
    // refusals.
    Bytes out(64, 0xAB);
    uint32_t written = 54321;
    EXPECT_FALSE(container::Convert(c.conType, View(c.container), c.fromWidth, c.toWidth, out.data(),
                                    uint32_t(out.size()), written))
        << c.name;
    EXPECT_EQ(out, Bytes(64, 0xAB)) << c.name;
    EXPECT_EQ(written, 54321u) << c.name;
  }
}

TEST(ContainerCodec, RefusesAnOutputThatDoesNotFit) {
  const Bytes wire = HandleContainer(TWON_ARRAY, {1, 2}, 8);  // 22 bytes; 14 with 4-byte handles
  // One byte short of the 14 needed, 6 + 2 * 4. The buffer must stay untouched, so the fit has to
  // be checked before the header is written. At exactly 14 the same call succeeds.
  Bytes out(13, 0xAB);
  uint32_t written = 0;
  EXPECT_FALSE(container::DecodeContainer(TWON_ARRAY, View(wire), 4, out.data(), 13, written));
  EXPECT_EQ(out, Bytes(13, 0xAB));
  out.assign(14, 0xAB);
  EXPECT_TRUE(container::DecodeContainer(TWON_ARRAY, View(wire), 4, out.data(), 14, written));
  EXPECT_EQ(written, 14u);
}

// The one table of item sizes, with handles as wide as asked.
TEST(ItemSizes, HandlesTakeTheWidthAsked) {
  EXPECT_EQ(twain::ItemSize(TWTY_HANDLE, 8), 8u);
  EXPECT_EQ(twain::ItemSize(TWTY_HANDLE, 4), 4u);
  EXPECT_EQ(twain::NativeItemSize(TWTY_HANDLE), sizeof(TW_HANDLE));
  // Indexed by item type, from 0 up to 14. Type 15, the handle, is left out because its size
  // depends on the width.
  const uint32_t sizes[] = {1, 2, 4, 1, 2, 4, 2, 4, 16, 34, 66, 130, 256, 1026, 1024};
  for (uint16_t type = 0; type < std::size(sizes); ++type)
    for (const uint32_t width : {4u, 8u}) EXPECT_EQ(twain::ItemSize(type, width), sizes[type]) << type;
  // 16 is the first value past the handle type; a size of 0 marks a type the table does not know.
  EXPECT_EQ(twain::ItemSize(16, 8), 0u);
  EXPECT_EQ(twain::ItemSize(0xFFFF, 8), 0u);
}

}  // namespace
