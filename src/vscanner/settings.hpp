// What an application negotiates with the scanner: one plain record, the
// values after open and reset, the geometry of the page it gives, and the
// byte form in which DAT_CUSTOMDSDATA saves and restores it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "twain/fix32.hpp"
#include "twain/twain.hpp"

namespace vscanner {

// A TW_FIX32 as value·65536 (twain/fix32.hpp).
namespace fix32 = twain::fix32;
using Fix = fix32::Scaled;
// To the nearest whole number, halves away from zero; widened first, since
// a caller's value can be the largest or smallest TW_FIX32.
constexpr int32_t RoundFix(Fix v) {
  const int64_t wide = v;
  return int32_t(wide >= 0 ? (wide + 32768) >> 16 : -((-wide + 32768) >> 16));
}

struct FixFrame {
  Fix left, top, right, bottom;
  bool operator==(const FixFrame&) const = default;
};

struct Settings {
  int16_t xferCount;
  uint16_t pixelType;
  uint16_t units;
  uint16_t xferMech;
  uint16_t fileFormat;
  uint16_t orientation;
  uint16_t supportedSize;
  uint16_t feederEnabled;
  uint16_t autoFeed;
  uint16_t indicators;
  uint16_t duplexEnabled;
  uint16_t extImageInfo;
  uint32_t xResolution;  // dots per inch
  uint32_t yResolution;
  Fix brightness;
  Fix contrast;
  Fix threshold;
  FixFrame frame;  // in `units`
  bool operator==(const Settings&) const = default;
};

Settings DefaultSettings();

// Every field holds a value the scanner offers.
bool SettingsValid(const Settings& settings);

// ---- Units and page sizes ----------------------------------------------------------
constexpr uint32_t kResolutions[] = {100, 150, 200, 300, 400, 600};
constexpr uint32_t kNativeResolution = 600;
constexpr uint16_t kPixelTypes[] = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
constexpr uint16_t kUnits[] = {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS};
constexpr uint16_t kXferMechs[] = {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY};
constexpr uint16_t kFileFormats[] = {TWFF_TIFF, TWFF_BMP};
constexpr uint16_t kOrientations[] = {TWOR_ROT0, TWOR_ROT270};  // portrait, landscape
constexpr uint16_t kSupportedSizes[] = {TWSS_NONE, TWSS_A4, TWSS_USLETTER};

// The glass: a legal-size bed, in 1/1000 inch.
constexpr int32_t kBedWidthMils = 8500;
constexpr int32_t kBedHeightMils = 14000;

uint16_t BitDepthOf(uint16_t pixelType);

// Length conversions between `units` and thousandths of an inch, at the
// resolution that applies to that axis (for pixels).
Fix MilsToUnits(double mils, uint16_t units, uint32_t dpi);
double UnitsToMils(Fix value, uint16_t units, uint32_t dpi);

// The frame of a standard size in `units`, portrait.
FixFrame SizeFrame(uint16_t supportedSize, uint16_t units, const Settings& settings);
FixFrame ConvertFrame(const FixFrame& frame, uint16_t from, uint16_t to, const Settings& settings);

// ---- The page the settings give ------------------------------------------------------
struct PageGeometry {
  uint32_t width;        // pixels
  uint32_t height;
  uint16_t pixelType;
  uint16_t bitsPerPixel;
  uint32_t xResolution;
  uint32_t yResolution;
  uint32_t bytesPerRow;  // rows padded to 4 bytes, as in a DIB
  uint64_t ImageBytes() const { return uint64_t(bytesPerRow) * height; }
};
PageGeometry GeometryOf(const Settings& settings);

// ---- Saved settings ------------------------------------------------------------------
constexpr size_t kSavedSettingsSize = 8 + sizeof(Settings);
void SaveSettings(const Settings& settings, uint8_t* out);  // kSavedSettingsSize bytes
// Refuses bytes of another length, another tag or with any invalid field.
bool RestoreSettings(const uint8_t* bytes, size_t size, Settings& out);

}  // namespace vscanner
