// The test chart the scanner delivers: a US Letter sheet with an inch grid
// over white paper, a band of colour bars, a grey ramp, and the sheet and
// side number in large digits, passed through the brightness, contrast and
// threshold settings. The chart is fixed to the sheet and the frame is a
// window onto it, so the frame's offset and size show in the image; glass
// beyond the sheet is mid grey. A look at a page shows which settings took
// effect; equal settings give equal bytes.
//
// Every row of a chart is one of a handful of distinct rows, so a page is
// prepared once (those rows, in the output layout) and each row after that
// is a copy: generation costs little more than writing the bytes.
#pragma once

#include <cstdint>

#include "vscanner/settings.hpp"

namespace vscanner {

enum class RowOrder : uint8_t {
  Twain,  // RGB as R,G,B (memory strips, TIFF)
  Dib,    // RGB as B,G,R (native transfer, BMP)
};

constexpr uint32_t kMaxChartWidth = kBedHeightMils * kNativeResolution / 1000;  // landscape at 600 dpi
constexpr uint32_t kMaxRowBytes = kMaxChartWidth * 3 + 4;

// The sheet under the glass, in thousandths of an inch (portrait).
constexpr uint32_t kSheetWidthMils = 8500;
constexpr uint32_t kSheetHeightMils = 11000;

struct Chart {
  enum Kind : uint8_t { Blank, Bars, Ramp, Text0, GridLine = Text0 + 7, Beyond, KindCount };
  PageGeometry geometry;
  // The image's top-left pixel on the sheet, and the sheet's size, in
  // pixels of the image's orientation.
  uint32_t originX, originY;
  uint32_t sheetWidth, sheetHeight;
  uint32_t gridStepY;
  uint32_t gridLineY;
  uint32_t textTop;
  uint32_t textScale;
  uint8_t rows[KindCount][kMaxRowBytes];
};

// Fills `chart` for sheet `sheet` (from 1), side `side` (1 front, 2 back).
// False when the geometry is beyond what a chart can hold.
bool PrepareChart(Chart& chart, const Settings& settings, uint32_t sheet, uint32_t side,
                  RowOrder order);

// Row y (0 = top) in the output layout, bytesPerRow bytes with zero padding.
const uint8_t* ChartRow(const Chart& chart, uint32_t y);

// Rows first..first+count-1 written to `out`, one bytesPerRow apart, top
// row first or (bottomUp) last. Large copies are split over a few threads:
// the cost of a big image is the first touch of its fresh pages, and those
// page faults run in parallel.
void CopyRows(const Chart& chart, uint32_t first, uint32_t count, uint8_t* out, bool bottomUp);

}  // namespace vscanner
