/*
 * Paints a test page as a small set of distinct rows and serves page rows as copies of them.
 * PrepareChart derives the geometry, origin and sheet size from the settings, has RowPainter
 * colour one row of each kind, and has Encode put it through the tone table into chart.rows.
 * ChartRow turns a page row into a sheet row and picks the stored row for it, and CopyRows writes
 * runs of them. PrepareChart must have returned true first, because ChartRow divides by values it
 * sets.
 */
#include "vscanner/chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace vscanner {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGrid{64, 64, 64};
constexpr Rgb kInk{0, 0, 0};
constexpr Rgb kGlass{128, 128, 128};
constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// 5x7 glyphs, one byte per row, bit 4 the leftmost column.
constexpr uint8_t kGlyphs[11][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // '-'
};
int GlyphIndex(char c) { return c == '-' ? 10 : c - '0'; }

// Brightness and contrast (each -1000..1000) as one table over 0..255.
void ToneTable(const Settings& s, uint8_t (&lut)[256]) {
  const double brightness = fix32::ToDouble(s.brightness) / 1000.0 * 255.0;
  const double contrast = 1.0 + fix32::ToDouble(s.contrast) / 1000.0;
  for (int v = 0; v < 256; ++v) {
    // Contrast pivots on mid grey: at 1000 the factor is 2, so with brightness 0 a value of 100
    // gives 72.5, stored as 73, and 200 gives 272.5, clamped to 255.
    const double out = (v - 127.5) * contrast + 127.5 + brightness;
    lut[v] = uint8_t(std::clamp(std::lround(out), 0L, 255L));
  }
}

// One row of the page as colours, with the vertical grid lines drawn;
// colourAt takes the column on the sheet.
struct RowPainter {
  const Chart& chart;
  Rgb* pixels;
  uint32_t gridStepX, gridLineX;

  void Fill(auto colourAt) {
    for (uint32_t x = 0; x < chart.geometry.width; ++x) {
      const uint32_t sheetX = chart.originX + x;
      // The sheet's edge is tested first, so colourAt gets columns below sheetWidth, which keeps
      // the bar index within kBars.
      pixels[x] = sheetX >= chart.sheetWidth       ? kGlass
                  : sheetX % gridStepX < gridLineX ? kGrid
                                                   : colourAt(sheetX);
    }
  }
};

// 8500 mils at 300 dpi make 2550 pixels; a negative length becomes 0, as the cast to unsigned
// would otherwise wrap.
uint32_t Pixels(double mils, uint32_t dpi) { return uint32_t(std::max(0L, std::lround(mils * dpi / 1000.0))); }

void Encode(const Rgb* pixels, const PageGeometry& g, const uint8_t (&lut)[256], uint8_t threshold,
            RowOrder order, uint8_t* out) {
  // Black and white only sets bits and the row may end in padding, so both rely on the bytes
  // starting at zero.
  std::memset(out, 0, g.bytesPerRow);
  for (uint32_t x = 0; x < g.width; ++x) {
    const Rgb p{lut[pixels[x].r], lut[pixels[x].g], lut[pixels[x].b]};
    // The weights add up to 256 and 128 rounds, so equal channels keep their value: 255 gives
    // 65408 >> 8 = 255.
    const uint8_t grey = uint8_t((77 * p.r + 150 * p.g + 29 * p.b + 128) >> 8);
    switch (g.pixelType) {
      case TWPT_BW:
        // A set bit is white, and the leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
        if (grey >= threshold) out[x / 8] |= uint8_t(0x80 >> (x % 8));
        break;
      case TWPT_GRAY:
        out[x] = grey;
        break;
      default:
        out[3 * x + 0] = order == RowOrder::Twain ? p.r : p.b;
        out[3 * x + 1] = p.g;
        out[3 * x + 2] = order == RowOrder::Twain ? p.b : p.r;
    }
  }
}

}  // namespace

bool PrepareChart(Chart& chart, const Settings& settings, uint32_t sheet, uint32_t side,
                  RowOrder order) {
  const PageGeometry g = GeometryOf(settings);
  // Checked before chart is touched: these limits keep the row buffer and chart.rows from
  // overflowing, and a refused chart keeps its old contents.
  if (g.width > kMaxChartWidth || g.bytesPerRow > kMaxRowBytes) return false;
  chart.geometry = g;
  // The frame's corner on the sheet; landscape turns sheet and frame alike.
  const uint32_t left = Pixels(UnitsToMils(settings.frame.left, settings.units, settings.xResolution),
                               settings.xResolution);
  const uint32_t top = Pixels(UnitsToMils(settings.frame.top, settings.units, settings.yResolution),
                              settings.yResolution);
  const bool landscape = settings.orientation == TWOR_ROT270;
  chart.originX = landscape ? top : left;
  chart.originY = landscape ? left : top;
  chart.sheetWidth = Pixels(landscape ? kSheetHeightMils : kSheetWidthMils, g.xResolution);
  chart.sheetHeight = Pixels(landscape ? kSheetWidthMils : kSheetHeightMils, g.yResolution);
  const uint32_t sheetWidth = chart.sheetWidth, sheetHeight = chart.sheetHeight;
  chart.gridStepY = g.yResolution;
  chart.gridLineY = std::max<uint32_t>(1, g.yResolution / 100);
  uint8_t lut[256];
  ToneTable(settings, lut);
  const uint8_t threshold = uint8_t(std::clamp(RoundFix(settings.threshold), 0, 255));

  char text[24];
  const int length = std::snprintf(text, sizeof text, "%u-%u", unsigned(sheet), unsigned(side));
  // Five columns and a gap for each character, less the last gap: "1-1" takes 17 cells.
  const uint32_t textWidthCells = uint32_t(6 * length - 1);
  // The smaller of two fits, a quarter of the sheet's height and three quarters of its width: for
  // "1-1" on 850 x 1100 pixels, min(34, 37) gives 34. It is at least 1, as ChartRow divides by it.
  chart.textScale = std::max<uint32_t>(1, std::min(sheetHeight / 4 / 8, sheetWidth * 3 / 4 / textWidthCells));
  chart.textTop = sheetHeight * 5 / 8;
  const uint32_t textLeft = sheetWidth > textWidthCells * chart.textScale
                                ? (sheetWidth - textWidthCells * chart.textScale) / 2
                                : 0;

  static Rgb pixels[kMaxChartWidth];
  RowPainter painter{chart, pixels, g.xResolution, std::max<uint32_t>(1, g.xResolution / 100)};
  for (int kind = 0; kind < Chart::KindCount; ++kind) {
    if (kind == Chart::Blank) painter.Fill([](uint32_t) { return kWhite; });
    // Widened to 64 bits before the multiplication; for a sheet 850 wide, column 849 gives 6792 /
    // 850 = 7, the last bar.
    if (kind == Chart::Bars) painter.Fill([&](uint32_t x) { return kBars[uint64_t(x) * 8 / sheetWidth]; });
    if (kind == Chart::Ramp)
      painter.Fill([&](uint32_t x) {
        const uint8_t v = sheetWidth > 1 ? uint8_t(uint64_t(x) * 255 / (sheetWidth - 1)) : 0;
        return Rgb{v, v, v};
      });
    if (kind >= Chart::Text0 && kind < Chart::GridLine) {
      const int glyphRow = kind - Chart::Text0;
      painter.Fill([&](uint32_t x) {
        if (x < textLeft) return kWhite;
        const uint32_t cell = (x - textLeft) / chart.textScale;
        const uint32_t glyph = cell / 6, column = cell % 6;
        if (glyph >= uint32_t(length) || column == 5) return kWhite;
        const uint8_t bits = kGlyphs[GlyphIndex(text[glyph])][glyphRow];
        return (bits >> (4 - column)) & 1 ? kInk : kWhite;
      });
    }
    if (kind == Chart::GridLine) painter.Fill([](uint32_t) { return kGrid; });
    if (kind == Chart::Beyond) std::fill(pixels, pixels + g.width, kGlass);
    Encode(pixels, g, lut, threshold, order, chart.rows[kind]);
  }
  return true;
}

const uint8_t* ChartRow(const Chart& chart, uint32_t row) {
  const uint32_t y = chart.originY + row;  // on the sheet
  if (y >= chart.sheetHeight) return chart.rows[Chart::Beyond];
  // Tested before the bands, so horizontal grid lines run across bars, ramp and digits.
  if (y % chart.gridStepY < chart.gridLineY) return chart.rows[Chart::GridLine];
  // Bars fill the second eighth of the sheet and the ramp the fourth: of 1100 rows, 138 to 274 and
  // 413 to 549, less grid lines.
  const uint32_t eighth = uint32_t(uint64_t(y) * 8 / chart.sheetHeight);
  if (eighth == 1) return chart.rows[Chart::Bars];
  if (eighth == 3) return chart.rows[Chart::Ramp];
  if (y >= chart.textTop) {
    const uint32_t glyphRow = (y - chart.textTop) / chart.textScale;
    if (glyphRow < 7) return chart.rows[Chart::Text0 + glyphRow];
  }
  return chart.rows[Chart::Blank];
}

void CopyRows(const Chart& chart, uint32_t first, uint32_t count, uint8_t* out, bool bottomUp) {
  const uint32_t stride = chart.geometry.bytesPerRow;
  auto copy = [&](uint32_t from, uint32_t to) {
    for (uint32_t r = from; r < to; ++r) {
      const uint32_t place = bottomUp ? count - 1 - r : r;
      std::memcpy(out + uint64_t(place) * stride, ChartRow(chart, first + r), stride);
    }
  };
  constexpr uint64_t kBytesPerThread = 4u << 20;
  const uint64_t bytes = uint64_t(count) * stride;
  if (bytes < 2 * kBytesPerThread) return copy(0, count);  // the common strip: no threads
  const uint32_t threads = uint32_t(std::min<uint64_t>(
      {bytes / kBytesPerThread, 8, std::max(1u, std::thread::hardware_concurrency())}));
  if (threads < 2) return copy(0, count);
  std::vector<std::thread> helpers;
  // Rounded up so that no row is left over: 10 rows on 4 threads go 3, 3, 3, 1, and min stops
  // shares past the end.
  const uint32_t share = (count + threads - 1) / threads;
  for (uint32_t t = 1; t < threads; ++t)
    helpers.emplace_back(copy, std::min(count, t * share), std::min(count, (t + 1) * share));
  copy(0, std::min(count, share));
  // The helpers use this call's locals by reference, so they must end before it returns; their
  // rows do not overlap, so they need no lock.
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace vscanner
