// The byte layouts pages leave the scanner in: a packed DIB for native
// transfers, BMP and TIFF files for file transfers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vscanner/chart.hpp"

namespace vscanner {

constexpr uint32_t kDibHeaderSize = 40;
uint32_t PaletteEntries(uint16_t pixelType);  // 2, 256 or 0
uint64_t DibSize(const PageGeometry& g);      // header, palette and rows

// A packed DIB of `chart` (prepared in RowOrder::Dib) into `out`, which
// holds DibSize bytes: bottom-up rows.
void WriteDib(const Chart& chart, uint8_t* out);

// Files; false when a write fails. The chart must be prepared in the order
// the format stores: Dib for BMP, Twain for TIFF.
bool WriteBmpFile(const Chart& chart, std::FILE* file);
bool WriteTiffFile(const Chart& chart, std::FILE* file);

}  // namespace vscanner
