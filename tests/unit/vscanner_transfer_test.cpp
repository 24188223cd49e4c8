// Image transfers: memory strips that cover the page exactly, the packed
// DIB, files, image information, and the chart itself.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "protocol/bytes.hpp"
#include "vscanner/chart.hpp"
#include "vscanner_fixture.hpp"

namespace vscanner_test {
namespace {

using protocol::LoadU16;
using protocol::LoadU32;
using Bytes = std::vector<uint8_t>;

// A TW_FIX32 in a one-value item has its whole part in the low 16 bits and its fraction in the
// high 16. Fix(100) is 0x00000064; going through uint16_t keeps a negative number from spilling
// into the fraction.
constexpr uint32_t Fix(int whole) { return uint32_t(uint16_t(whole)); }

class TransferTest : public ScannerTest {
 protected:
  // Capabilities can be set only while the source is open and not enabled, so they come between
  // Open and Enable. Afterwards the first image is ready.
  void Configure(TW_UINT16 pixelType, int dpi) {
    Open();
    ASSERT_EQ(SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, pixelType), TWRC_SUCCESS);
    ASSERT_EQ(SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix(dpi)), TWRC_SUCCESS);
    ASSERT_EQ(SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, Fix(dpi)), TWRC_SUCCESS);
    Enable();
  }
  TW_IMAGEINFO Info() {
    TW_IMAGEINFO info{};
    // ASSERT can't be used in a function that returns a value, so a failure is recorded here and
    // the caller gets zeros.
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    return info;
  }
  // Copies the packed DIB out of its handle and frees it. The scanner is left in Transferring; a
  // caller that wants the next image has to send MSG_ENDXFER.
  Bytes Native() {
    TW_HANDLE dib = nullptr;
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
    Bytes out;
    {
      movable::Locked bytes(dib);
      out.assign(bytes.bytes(), bytes.bytes() + movable::Size(dib));
    }
    movable::Free(dib);
    return out;
  }
  // A whole memory transfer with buffers of `length` bytes: the image
  // rows as the strips delivered them, top-down.
  Bytes Memory(uint32_t length, bool asHandle, uint32_t* strips = nullptr) {
    Bytes image;
    // expectedY adds up the rows received so far. Each strip has to start exactly there, which
    // rules out gaps, overlaps and strips out of order.
    uint32_t expectedY = 0, count = 0;
    const TW_IMAGEINFO info = Info();
    for (;;) {
      TW_HANDLE block = asHandle ? movable::Alloc(length) : nullptr;
      // The fill of 0xCC makes bytes the scanner counts as written but never touched stand out,
      // for example in the row padding that StripTest expects to be zero.
      Bytes buffer(asHandle ? 0 : length, 0xCC);
      TW_IMAGEMEMXFER x{};
      // Starts as a value that is no answer, so TWCP_NONE below proves the scanner filled the
      // field in.
      x.Compression = 0xFFFF;
      // The flag tells the scanner how to read TheMem: as a handle it has to lock, or as a plain
      // pointer.
      x.Memory = {TWMF_APPOWNS | (asHandle ? TWMF_HANDLE : TWMF_POINTER), length,
                  asHandle ? block : static_cast<void*>(buffer.data())};
      const TW_UINT16 rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
      EXPECT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
      if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) return image;
      ++count;
      // The unary plus passes gtest a copy instead of a reference to a field of a packed
      // structure.
      EXPECT_EQ(+x.Compression, TWCP_NONE);
      EXPECT_EQ(+x.Columns, uint32_t(info.ImageWidth));
      EXPECT_EQ(+x.XOffset, 0u);
      EXPECT_EQ(+x.YOffset, expectedY);
      // Strips are made of whole rows. What is left of a buffer that is no multiple of the row
      // size stays unused, and only BytesWritten bytes are taken over below.
      EXPECT_EQ(+x.BytesWritten, x.Rows * x.BytesPerRow);
      EXPECT_LE(+x.BytesWritten, length);
      EXPECT_GE(+x.Rows, 1u);
      expectedY += x.Rows;
      const uint8_t* data = asHandle ? static_cast<uint8_t*>(movable::Lock(block)) : buffer.data();
      image.insert(image.end(), data, data + x.BytesWritten);
      if (asHandle) movable::Unlock(block);
      movable::Free(block);
      // TWRC_XFERDONE comes with the last strip and not after it, so the loop ends only once that
      // strip's rows have been added.
      if (rc == TWRC_XFERDONE) break;
      // Ends the loop if the scanner never reports the image as done.
      if (count > 100000) break;
    }
    EXPECT_EQ(expectedY, uint32_t(info.ImageLength)) << "the strips cover every row once";
    if (strips) *strips = count;
    return image;
  }
};

// Bytes in a row, rounded up to a multiple of 4. At 100 dpi an RGB row of 850 pixels needs 2550
// bytes and takes 2552; a grey one needs 850 and takes 852.
uint32_t Stride(uint32_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// The DIB's rows, top-down and in the memory layout (R,G,B).
Bytes DibRowsAsMemory(const Bytes& dib) {
  const uint32_t width = LoadU32(dib.data() + 4), height = LoadU32(dib.data() + 8);
  const uint16_t bits = LoadU16(dib.data() + 14);
  const uint32_t stride = Stride(width, bits);
  // The pixels follow the 40-byte header and the palette, whose entries take 4 bytes each; the
  // number of entries is at offset 32.
  const uint32_t offset = 40 + 4 * LoadU32(dib.data() + 32);
  Bytes rows;
  // A DIB stores its bottom row first, so the rows are read from the last to the first. Testing
  // before the decrement lets the unsigned counter stop after row 0.
  for (uint32_t y = height; y-- > 0;) {
    const uint8_t* row = dib.data() + offset + uint64_t(y) * stride;
    Bytes copy(row, row + stride);
    // A 24-bit DIB holds blue, green, red, so the outer bytes of each pixel change places. The
    // padding is copied as it is and so takes part in the comparison.
    if (bits == 24)
      for (uint32_t x = 0; x < width; ++x) std::swap(copy[3 * x], copy[3 * x + 2]);
    rows.insert(rows.end(), copy.begin(), copy.end());
  }
  return rows;
}

struct StripCase {
  const char* name;
  TW_UINT16 pixelType;
  int dpi;
  int rowsPerBuffer;  // buffer = rows·stride + extra
  int extra;
  bool handle;
};

class StripTest : public TransferTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(StripTest, StripsCoverThePageAndMatchTheNativeImage) {
  const StripCase& c = GetParam();
  Configure(c.pixelType, c.dpi);
  const TW_IMAGEINFO info = Info();
  const uint32_t bits = c.pixelType == TWPT_BW ? 1 : c.pixelType == TWPT_GRAY ? 8 : 24;
  EXPECT_EQ(+info.BitsPerPixel, int(bits));
  // The page is 8.5 by 11 inches; 85 * dpi / 10 keeps the half inch in whole numbers, 1275 pixels
  // at 150 dpi.
  EXPECT_EQ(+info.ImageWidth, 85 * c.dpi / 10);
  EXPECT_EQ(+info.ImageLength, 11 * c.dpi);
  const uint32_t stride = Stride(info.ImageWidth, bits);
  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  // The smallest buffer allowed is exactly one row, the size RgbOneRowEach then transfers with.
  EXPECT_EQ(+setup.MinBufSize, stride);
  EXPECT_GE(+setup.Preferred, setup.MinBufSize);
  EXPECT_GE(+setup.MaxBufSize, setup.Preferred);

  // For RgbRowsAndALeftover a row is 3828 bytes, so the buffer has 7 * 3828 + 13 = 26809 bytes.
  // The 13 are too few for another row and must not change the number of strips.
  const uint32_t length = c.rowsPerBuffer * stride + c.extra;
  uint32_t strips = 0;
  const Bytes strip = Memory(length, c.handle, &strips);
  ASSERT_EQ(strip.size(), uint64_t(stride) * info.ImageLength);
  // Rounded up for the shorter last strip: 1650 rows in sevens are 235 full strips and one of 5
  // rows, 236 in all.
  EXPECT_EQ(strips, uint32_t((info.ImageLength + c.rowsPerBuffer - 1) / c.rowsPerBuffer));
  // Padding at the end of each row is zero.
  const uint32_t used = (info.ImageWidth * bits + 7) / 8;
  // Every 97th row is enough of a sample here; the comparison with the native image below covers
  // the rest.
  for (int y = 0; y < info.ImageLength; y += 97)
    for (uint32_t b = used; b < stride; ++b) ASSERT_EQ(strip[uint64_t(y) * stride + b], 0) << y;

  // The same settings' native image holds the same pixels.
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  // A new scanner starts again at the first sheet. The next image of the same session would be
  // another picture and could not be compared.
  scanner = std::make_unique<vscanner::Scanner>();
  Configure(c.pixelType, c.dpi);
  EXPECT_EQ(DibRowsAsMemory(Native()), strip);
}

// The row counts take in the limits: one row a buffer, exactly the image's 1100 rows, and 2000
// rows for an image of 1100, where the first strip is also the last.
const StripCase kStrips[] = {
    {"RgbOneRowEach", TWPT_RGB, 100, 1, 0, false},
    {"RgbRowsAndALeftover", TWPT_RGB, 150, 7, 13, false},
    {"RgbWholeImage", TWPT_RGB, 100, 1100, 0, false},
    {"RgbLargerThanImage", TWPT_RGB, 100, 2000, 0, true},
    {"GrayInHandles", TWPT_GRAY, 200, 33, 1, true},
    {"BwPaddedRows", TWPT_BW, 300, 64, 3, false},
};
INSTANTIATE_TEST_SUITE_P(Table, StripTest, ::testing::ValuesIn(kStrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, BufferSmallerThanARowIsRefused) {
  Configure(TWPT_RGB, 100);
  // A row has 2552 bytes. The first buffer is one byte short of that; the second is long enough
  // but has no memory. `this` is only some pointer that isn't null, as a refused call must not
  // write to it.
  for (const auto& [length, mem] : {std::pair{2551u, (void*)this}, {2552u, (void*)nullptr}}) {
    TW_IMAGEMEMXFER x{};
    x.Memory = {TWMF_APPOWNS | TWMF_POINTER, length, mem};
    EXPECT_EQ(CallWithStatus(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x),
              (Result{TWRC_FAILURE, TWCC_BADVALUE}));
  }
  // A handle buffer smaller than the Length it claims is refused too.
  TW_HANDLE small = movable::Alloc(100);
  TW_IMAGEMEMXFER x{};
  // 3000 is enough for a row, so only the size of the block itself, 100 bytes, can give the false
  // length away.
  x.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 3000, small};
  EXPECT_EQ(CallWithStatus(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x),
            (Result{TWRC_FAILURE, TWCC_BADVALUE}));
  movable::Free(small);
  // None of the refused calls has begun the image; it can still be transferred with a proper
  // buffer.
  EXPECT_EQ(scanner->state, vscanner::State::Ready);
}

TEST_F(TransferTest, AfterTheLastStripTheImageIsDone) {
  Configure(TWPT_GRAY, 100);
  // 1 MiB holds the whole image of 852 * 1100 = 937200 bytes, so this is a single strip that ends
  // with TWRC_XFERDONE.
  Memory(1 << 20, false);
  Bytes buffer(1 << 20);
  TW_IMAGEMEMXFER x{};
  x.Memory = {TWMF_APPOWNS | TWMF_POINTER, uint32_t(buffer.size()), buffer.data()};
  // The buffer is good, so the error comes from the order of calls: a finished image gives no more
  // strips until MSG_ENDXFER.
  EXPECT_EQ(CallWithStatus(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x),
            (Result{TWRC_FAILURE, TWCC_SEQERROR}));
}

struct DibCase {
  TW_UINT16 pixelType;
  uint32_t bits;
  uint32_t colours;
};

TEST_F(TransferTest, DibHeaderAndPalette) {
  for (const DibCase c : {DibCase{TWPT_BW, 1, 2}, DibCase{TWPT_GRAY, 8, 256}, DibCase{TWPT_RGB, 24, 0}}) {
    SCOPED_TRACE(c.bits);
    // Configure opens the source, which is refused for one already open, so each pixel type gets a
    // scanner of its own.
    scanner = std::make_unique<vscanner::Scanner>();
    Configure(c.pixelType, 150);
    const Bytes dib = Native();
    const uint32_t width = 1275, height = 1650;
    const uint32_t stride = Stride(width, c.bits);
    // Header, palette and rows with nothing between or after them. For grey that is 40 + 1024 +
    // 1276 * 1650 bytes.
    ASSERT_EQ(dib.size(), 40 + 4 * c.colours + uint64_t(stride) * height);
    EXPECT_EQ(LoadU32(dib.data() + 0), 40u);
    EXPECT_EQ(LoadU32(dib.data() + 4), width);
    EXPECT_EQ(LoadU32(dib.data() + 8), height) << "positive: bottom-up";
    EXPECT_EQ(LoadU16(dib.data() + 12), 1);
    EXPECT_EQ(LoadU16(dib.data() + 14), c.bits);
    EXPECT_EQ(LoadU32(dib.data() + 16), 0u);
    EXPECT_EQ(LoadU32(dib.data() + 20), stride * height);
    // 150 / 0.0254 is 5905.5, rounded up.
    EXPECT_EQ(LoadU32(dib.data() + 24), 5906u) << "150 dpi in pixels per metre";
    EXPECT_EQ(LoadU32(dib.data() + 28), 5906u);
    EXPECT_EQ(LoadU32(dib.data() + 32), c.colours);
    EXPECT_EQ(LoadU32(dib.data() + 36), c.colours);
    for (uint32_t i = 0; i < c.colours; ++i) {
      // The two-colour palette is black then white, so a 1 bit is white. The grey one maps each
      // index to itself: entry 128 is 0x00808080.
      const uint8_t v = c.colours == 2 ? uint8_t(i * 255) : uint8_t(i);
      ASSERT_EQ(LoadU32(dib.data() + 40 + 4 * i), uint32_t(v) | v << 8 | v << 16) << i;
    }
  }
}

// The chart shows the settings: white paper, colour bars in order, and a
// threshold and brightness that move the pixels.
TEST_F(TransferTest, ChartShowsItsBandsAndTheSettings) {
  Configure(TWPT_RGB, 100);
  // 4 MiB is more than the 2552 * 1100 bytes of the image, so it arrives in one strip.
  const Bytes rows = Memory(1 << 22, false);
  const uint32_t stride = Stride(850, 24);
  auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = rows.data() + uint64_t(y) * stride + 3 * x;
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(50, 50), (std::array<uint8_t, 3>{255, 255, 255})) << "paper";
  EXPECT_EQ(pixel(0, 50), (std::array<uint8_t, 3>{64, 64, 64})) << "inch grid";
  const uint32_t barsY = 1100 * 3 / 16;
  // Odd sixteenths of the width are the middles of eight equal parts: 1/16 lies in the first, 3/16
  // in the second, 11/16 in the sixth and 15/16 in the eighth. The first sample is at x = 53 + 3 =
  // 56.
  EXPECT_EQ(pixel(850 * 1 / 16 + 3, barsY), (std::array<uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(pixel(850 * 3 / 16 + 3, barsY), (std::array<uint8_t, 3>{255, 255, 0})) << "yellow";
  EXPECT_EQ(pixel(850 * 11 / 16 + 3, barsY), (std::array<uint8_t, 3>{255, 0, 0})) << "red";
  EXPECT_EQ(pixel(850 * 15 / 16 + 3, barsY), (std::array<uint8_t, 3>{0, 0, 0})) << "black";
  const uint32_t rampY = 1100 * 7 / 16;
  // Only the order of the two samples is checked, not their values, so the ramp's exact shape is
  // left open.
  EXPECT_LT(pixel(110, rampY)[0], pixel(750, rampY)[0]) << "the ramp rises left to right";

  // Brighter settings lift the ramp; nothing else about the layout moves.
  TW_PENDINGXFERS pending{};
  // The settings can change only in State::Open, so the image is ended and the source disabled
  // first. With one sheet in the feeder MSG_ENDXFER leads to Enabled, where MSG_DISABLEDS is
  // accepted.
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  TW_USERINTERFACE ui{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_EQ(SetOneValue(ICAP_BRIGHTNESS, TWTY_FIX32, Fix(400)), TWRC_SUCCESS);
  Enable();
  const Bytes brighter = Memory(1 << 22, false);
  ASSERT_EQ(brighter.size(), rows.size());
  // Looks at the red byte of the pixel at x = 110 on the ramp, the dark sample from above.
  EXPECT_GT(brighter[uint64_t(rampY) * stride + 3 * 110], rows[uint64_t(rampY) * stride + 3 * 110]);
}

TEST_F(TransferTest, ThresholdDecidesBlackAndWhite) {
  Open();
  // Set once: the pixel type outlasts disabling and enabling, and only the threshold changes
  // between the rounds.
  ASSERT_EQ(SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  uint64_t whiteAt[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(SetOneValue(ICAP_THRESHOLD, TWTY_FIX32, Fix(i == 0 ? 40 : 220)), TWRC_SUCCESS);
    Enable();
    const Bytes rows = Memory(1 << 22, false);
    // A set bit is a white pixel, so counting bits counts white. The padding is zero and adds
    // nothing.
    for (uint8_t b : rows) whiteAt[i] += __builtin_popcount(b);
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    TW_USERINTERFACE ui{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  }
  EXPECT_GT(whiteAt[0], whiteAt[1]) << "a low threshold makes more of the page white";
}

TEST_F(TransferTest, EachSheetAndSideIsItsOwnPicture) {
  setenv("ORVALE_VSCANNER_PAGES", "2", 1);
  Open();
  ASSERT_EQ(SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
  Enable();
  std::vector<Bytes> images;
  TW_PENDINGXFERS pending{};
  do {
    images.push_back(Native());
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  } while (pending.Count);
  // Two sheets with two sides each.
  ASSERT_EQ(images.size(), 4u);
  // Compares each pair, so a back side that repeats its front or a second sheet that repeats the
  // first is found.
  for (size_t i = 0; i < images.size(); ++i)
    for (size_t j = i + 1; j < images.size(); ++j) EXPECT_NE(images[i], images[j]) << i << " " << j;
  // The same session again gives the same bytes.
  TW_USERINTERFACE ui{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  Enable();
  // Enabling again starts over at the front of the first sheet, and the picture depends on nothing
  // that changes from run to run.
  EXPECT_EQ(Native(), images[0]);
}

TEST_F(TransferTest, LandscapeSwapsTheImage) {
  Open();
  ASSERT_EQ(SetOneValue(ICAP_ORIENTATION, TWTY_UINT16, TWOR_ROT270), TWRC_SUCCESS);
  Enable();
  const TW_IMAGEINFO info = Info();
  // Upright, the same page is 850 by 1100 pixels at 100 dpi.
  EXPECT_EQ(+info.ImageWidth, 1100);
  EXPECT_EQ(+info.ImageLength, 850);
}

TEST_F(TransferTest, LayoutFramesThePage) {
  Open();
  TW_IMAGELAYOUT layout{};
  // A TW_FIX32 is a whole part and a fraction in 65536ths, so {5, 0x8000} is 5.5. The order is
  // left, top, right, bottom.
  layout.Frame = {{1, 0}, {2, 0}, {5, 0x8000}, {4, 0}};  // 4.5 x 2 inches from (1, 2)
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
  TW_IMAGELAYOUT got{};
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &got), TWRC_SUCCESS);
  // The frame has to come back bit for bit, with no rounding to pixels.
  EXPECT_EQ(std::memcmp(&got.Frame, &layout.Frame, sizeof layout.Frame), 0);
  std::vector<uint8_t> size;
  ASSERT_EQ(Capability(MSG_GETCURRENT, ICAP_SUPPORTEDSIZES, &size), TWRC_SUCCESS);
  // A one-value container starts with the 2-byte item type, so the item is at offset 2. A frame of
  // one's own matches no named size.
  EXPECT_EQ(LoadU16(size.data() + 2), TWSS_NONE);
  // Beyond the glass: cut to it and reported.
  layout.Frame.Bottom = {30, 0};
  // TWRC_CHECKSTATUS means the value was taken but changed, so the application has to read it
  // back: the 30 inches have become 14.
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_CHECKSTATUS);
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &got), TWRC_SUCCESS);
  EXPECT_EQ(got.Frame.Bottom.Whole, 14);
  // With left and right equal the frame has no width. It is refused, not adjusted, and the frame
  // set before stays in force.
  layout.Frame.Right = layout.Frame.Left;
  EXPECT_EQ(CallWithStatus(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout),
            (Result{TWRC_FAILURE, TWCC_BADVALUE}));
  Enable();
  const TW_IMAGEINFO info = Info();
  // From the frame that was kept: 5.5 - 1 = 4.5 inches wide and 14 - 2 = 12 inches high, at 100
  // dpi.
  EXPECT_EQ(+info.ImageWidth, 450);
  EXPECT_EQ(+info.ImageLength, 1200);
}

// The frame is a window onto a fixed sheet: two frames of one page show
// the same pixels where they overlap, in every pixel type, and glass past
// the sheet's edge.
TEST_F(TransferTest, FramesAreWindowsOntoOneSheet) {
  struct Window { int left, top, right, bottom; };  // in hundredths of an inch at 100 dpi: pixels
  const Window a{0, 0, 400, 500}, b{150, 230, 600, 900};
  auto frame = [](const Window& w) {
    // 150 hundredths become 1 and 32768. 230 become 2 and 19660, cut down from 19660.8, so the
    // scanner has to round to the nearest pixel to get the sizes checked in `scan`.
    auto fix = [](int hundredths) { return TW_FIX32{TW_INT16(hundredths / 100), TW_UINT16((hundredths % 100) * 65536 / 100)}; };
    return TW_FRAME{fix(w.left), fix(w.top), fix(w.right), fix(w.bottom)};
  };
  for (const TW_UINT16 type : {TW_UINT16(TWPT_BW), TW_UINT16(TWPT_GRAY), TW_UINT16(TWPT_RGB)}) {
    SCOPED_TRACE(type);
    scanner = std::make_unique<vscanner::Scanner>();
    Open();
    ASSERT_EQ(SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, type), TWRC_SUCCESS);
    const uint32_t bits = type == TWPT_BW ? 1 : type == TWPT_GRAY ? 8 : 24;
    // Scans one window and leaves the source disabled again, because the next layout can be set
    // only in State::Open.
    auto scan = [&](const Window& w) {
      TW_IMAGELAYOUT layout{};
      layout.Frame = frame(w);
      EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
      Enable();
      const TW_IMAGEINFO info = Info();
      EXPECT_EQ(+info.ImageWidth, w.right - w.left);
      EXPECT_EQ(+info.ImageLength, w.bottom - w.top);
      Bytes rows = Memory(1 << 22, false);
      TW_PENDINGXFERS pending{};
      EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
      TW_USERINTERFACE ui{};
      EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
      return rows;
    };
    // A pixel's value at (x, y) of an image `width` wide.
    auto pixel = [&](const Bytes& rows, uint32_t width, uint32_t x, uint32_t y) {
      const uint8_t* row = rows.data() + uint64_t(y) * Stride(width, bits);
      // Eight pixels share a byte with the leftmost in the highest bit: x = 10 is bit 5 of byte 1.
      if (bits == 1) return uint32_t(row[x / 8] >> (7 - x % 8) & 1);
      if (bits == 8) return uint32_t(row[x]);
      return uint32_t(row[3 * x] << 16 | row[3 * x + 1] << 8 | row[3 * x + 2]);
    };
    const Bytes first = scan(a), second = scan(b);
    uint32_t differing = 0;
    // x and y are places on the sheet, here 150 to 399 and 230 to 499. Each window's origin is
    // taken off to find the pixel in its image: sheet point (150, 230) is pixel (150, 230) of the
    // first and (0, 0) of the second.
    for (int y = b.top; y < a.bottom; ++y)
      for (int x = b.left; x < a.right; ++x)
        differing += pixel(first, a.right - a.left, x - a.left, y - a.top) !=
                     pixel(second, b.right - b.left, x - b.left, y - b.top);
    EXPECT_EQ(differing, 0u) << "the overlap differs";
    // The same size at another place is another picture.
    const Window moved{a.left + 100, a.top + 150, a.right + 100, a.bottom + 150};
    // Guards the check above: a scanner that ignored the frame's place would give the same picture
    // here.
    EXPECT_NE(scan(moved), first);
    if (type != TWPT_RGB) continue;
    // Past the sheet's bottom edge (11 inches) is the glass.
    const Window edge{0, 1050, 850, 1200};
    const Bytes beyond = scan(edge);
    EXPECT_EQ(pixel(beyond, 850, 350, 20), 0xFFFFFFu) << "paper above the edge";
    EXPECT_EQ(pixel(beyond, 850, 350, 100), 0x808080u) << "glass below it";
  }
}

TEST_F(TransferTest, OnePixelFrameIsOneRowOfOnePixel) {
  Open();
  ASSERT_EQ(SetOneValue(ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS), TWRC_SUCCESS);
  TW_IMAGELAYOUT layout{};
  // In pixel units this frame runs from 5 to 6 across and from 7 to 8 down.
  layout.Frame = {{5, 0}, {7, 0}, {6, 0}, {8, 0}};
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
  Enable();
  const TW_IMAGEINFO info = Info();
  EXPECT_EQ(info.ImageWidth, 1);
  EXPECT_EQ(info.ImageLength, 1);
  uint32_t strips = 0;
  // The buffer of 4 bytes is exactly one row, the least the scanner takes.
  EXPECT_EQ(Memory(4, false, &strips).size(), 4u) << "one pixel, padded to 4 bytes";
  EXPECT_EQ(strips, 1u);
}

// Files: the name from DAT_SETUPFILEXFER, the format from it.
TEST_F(TransferTest, FileTransferWritesTiffAndBmp) {
  for (TW_UINT16 format : {TWFF_TIFF, TWFF_BMP}) {
    SCOPED_TRACE(format);
    scanner = std::make_unique<vscanner::Scanner>();
    Open();
    ASSERT_EQ(SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
    const std::string name = ::testing::TempDir() + "vscanner_page" + std::to_string(format);
    TW_SETUPFILEXFER setup{};
    // FileName has a fixed size; snprintf cuts a longer path and still ends it with a zero.
    std::snprintf(setup.FileName, sizeof setup.FileName, "%s", name.c_str());
    setup.Format = format;
    ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    Enable();
    // This transfer takes no data, so null is right here, while DAT_IMAGELAYOUT refuses it.
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    std::ifstream in(name, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), {});
    // Removed before the checks, as a failed ASSERT would leave the file behind.
    std::remove(name.c_str());
    if (format == TWFF_BMP) {
      ASSERT_GE(file.size(), 14u + 40);
      EXPECT_EQ(file[0], 'B');
      EXPECT_EQ(file[1], 'M');
      EXPECT_EQ(LoadU32(file.data() + 2), file.size());
      // The pixels start after the file header, the DIB header and 256 palette entries of 4 bytes,
      // at offset 1078.
      EXPECT_EQ(LoadU32(file.data() + 10), 14u + 40 + 1024);
      EXPECT_EQ(file.size(), 14u + 40 + 1024 + 852u * 1100);
    } else {
      ASSERT_GE(file.size(), 8u);
      // The length is given because the mark itself contains a zero byte, at which a plain C
      // string would end.
      EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("II*\0", 4));
      const uint32_t ifd = LoadU32(file.data() + 4);
      ASSERT_LT(ifd + 2u, file.size());
      uint32_t width = 0, stripOffset = 0, stripBytes = 0;
      for (uint32_t i = 0; i < LoadU16(file.data() + ifd); ++i) {
        // The directory is a 2-byte count followed by entries of 12 bytes: the tag at 0 and the
        // value at 8. Tags 256, 273 and 279 are the width, the strip's offset and its byte count.
        const uint8_t* e = file.data() + ifd + 2 + 12 * i;
        if (LoadU16(e) == 256) width = LoadU32(e + 8);
        if (LoadU16(e) == 273) stripOffset = LoadU32(e + 8);
        if (LoadU16(e) == 279) stripBytes = LoadU32(e + 8);
      }
      EXPECT_EQ(width, 850u);
      // TIFF rows are padded to whole bytes only, so a grey row has 850 bytes here and 852 in the
      // BMP.
      EXPECT_EQ(stripBytes, 850u * 1100);
      // The single strip comes last and runs to the end of the file.
      EXPECT_EQ(uint64_t(stripOffset) + stripBytes, file.size());
    }
  }
}

TEST_F(TransferTest, UnwritableFileFailsAndLeavesTheImageReady) {
  Open();
  TW_SETUPFILEXFER setup{};
  std::snprintf(setup.FileName, sizeof setup.FileName, "/nonexistent-folder/page.tif");
  setup.Format = TWFF_TIFF;
  // The folder isn't looked for when the name is set; the error comes only when the transfer has
  // to write.
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
  setup.Format = 7;
  EXPECT_EQ(CallWithStatus(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup),
            (Result{TWRC_FAILURE, TWCC_BADVALUE}));
  Enable();
  EXPECT_EQ(CallWithStatus(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr),
            (Result{TWRC_FAILURE, TWCC_FILEWRITEERROR}));
  // The image isn't lost: the application can name another file and try again.
  EXPECT_EQ(scanner->state, vscanner::State::Ready);
}

TEST_F(TransferTest, ExtendedImageInformation) {
  setenv("ORVALE_VSCANNER_PAGES", "2", 1);
  Open();
  ASSERT_EQ(SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
  Enable();
  TW_HANDLE dib = nullptr;
  // Duplex gives the front and back of sheet 1, then the front of sheet 2, so the third image is
  // the wanted one. The loop leaves before its MSG_ENDXFER, because the information is available
  // only while the scanner is in Transferring.
  for (int image = 0; image < 3; ++image) {  // to sheet 2, front side
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
    movable::Free(dib);
    if (image == 2) break;
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  }
  const TW_UINT16 ids[] = {TWEI_DOCUMENTNUMBER, TWEI_PAGENUMBER, TWEI_PAGESIDE, TWEI_FRAME,
                           TWEI_BARCODETEXT, TWEI_PRINTERTEXT, 0x1244 /* MAGTYPE: unknown */};
  const size_t n = std::size(ids);
  // The structure ends in an array as long as NumInfos says, so the memory is sized by hand: 4
  // bytes for the count and then the entries.
  std::vector<uint8_t> storage(4 + n * sizeof(TW_INFO));
  auto* ext = reinterpret_cast<TW_EXTIMAGEINFO*>(storage.data());
  ext->NumInfos = n;
  for (size_t i = 0; i < n; ++i) {
    TW_INFO info{};
    info.InfoID = ids[i];
    std::memcpy(&ext->Info[i], &info, sizeof info);
  }
  ASSERT_EQ(Call(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, ext), TWRC_SUCCESS);
  TW_INFO got[n];
  std::memcpy(got, ext->Info, sizeof got);
  EXPECT_EQ(+got[0].ItemType, TWTY_UINT32);
  // Sheets and images are counted apart: in duplex the third image is on sheet 2.
  EXPECT_EQ(+got[0].Item, 2u) << "sheet 2";
  EXPECT_EQ(+got[1].Item, 3u) << "third image";
  EXPECT_EQ(+got[2].ItemType, TWTY_UINT16);
  EXPECT_EQ(+got[2].Item, 1u) << "front side";
  EXPECT_EQ(+got[3].ItemType, TWTY_FRAME);
  // The item is a handle to a block with four TW_FIX32 values of 4 bytes each.
  EXPECT_EQ(movable::Size(reinterpret_cast<TW_HANDLE>(got[3].Item)), 16u);
  EXPECT_EQ(+got[4].ItemType, TWTY_HANDLE);
  {
    movable::Locked text(reinterpret_cast<TW_HANDLE>(got[4].Item));
    // The length comes from the block's size, so the text must fill it exactly with no zero at the
    // end. It names the sheet and the side.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text.bytes()),
                          movable::Size(reinterpret_cast<TW_HANDLE>(got[4].Item))),
              "ORVALE-2-1");
  }
  EXPECT_EQ(+got[5].ItemType, TWTY_STR255);
  EXPECT_EQ(movable::Size(reinterpret_cast<TW_HANDLE>(got[5].Item)), 256u);
  // One unknown id doesn't fail the whole call; its own entry says so and the others are still
  // filled in.
  EXPECT_EQ(+got[6].ReturnCode, TWRC_INFONOTSUPPORTED);
  EXPECT_EQ(+got[6].Item, 0u);
  // Just these three items are handles, and they belong to the application. The others hold their
  // values directly and must not be freed.
  for (int i : {3, 4, 5}) movable::Free(reinterpret_cast<TW_HANDLE>(got[i].Item));
}

// Large copies run on several threads; every row still lands in its place,
// top-down or bottom-up.
TEST(Chart, CopiedRowsLandInTheirPlaces) {
  vscanner::Settings s = vscanner::DefaultSettings();
  s.xResolution = s.yResolution = 400;  // 3400 x 4400 RGB: 45 MB
  auto chart = std::make_unique<vscanner::Chart>();
  ASSERT_TRUE(vscanner::PrepareChart(*chart, s, 3, 2, vscanner::RowOrder::Twain));
  const vscanner::PageGeometry& g = chart->geometry;
  // 10200 * 4400 is 44880000 bytes against the 33554432 asked for. With a smaller image the test
  // would pass without trying the split.
  ASSERT_GE(uint64_t(g.bytesPerRow) * g.height, 32u << 20) << "large enough to be split";
  for (const bool bottomUp : {false, true}) {
    // Starting at row 7 shows up a copy that mixes up the row in the chart with the row in the
    // output.
    const uint32_t first = 7, count = g.height - 7;
    // The fill lets a row that no thread copied show up in the comparison.
    Bytes out(uint64_t(count) * g.bytesPerRow, 0xAA);
    vscanner::CopyRows(*chart, first, count, out.data(), bottomUp);
    for (uint32_t r = 0; r < count; ++r) {
      // Bottom-up, the first row copied goes to the last place: with 4393 rows, row 0 lands at
      // 4392.
      const uint32_t place = bottomUp ? count - 1 - r : r;
      ASSERT_EQ(std::memcmp(out.data() + uint64_t(place) * g.bytesPerRow,
                            vscanner::ChartRow(*chart, first + r), g.bytesPerRow),
                0)
          << "row " << r << (bottomUp ? " bottom-up" : " top-down");
    }
  }
}

TEST(Chart, EverySupportedGeometryFitsTheChart) {
  vscanner::Settings s = vscanner::DefaultSettings();
  auto chart = std::make_unique<vscanner::Chart>();
  s.xResolution = s.yResolution = 600;
  s.frame = vscanner::SizeFrame(TWSS_NONE, s.units, s);
  for (uint16_t orientation : vscanner::kOrientations) {
    // The same chart is prepared again for each orientation, so it has to take a new geometry over
    // an old one. EXPECT lets the remaining orientations run after a failure.
    s.orientation = orientation;
    EXPECT_TRUE(vscanner::PrepareChart(*chart, s, 1, 1, vscanner::RowOrder::Twain));
  }
}

}  // namespace
}  // namespace vscanner_test
