/*
 * Builds, converts, checks and stores the record of negotiated settings. Lengths pass through
 * thousandths of an inch, so a frame moves between units in two steps, and pixels need the
 * resolution of their own axis. The standard sizes, the frame conversion, the validity check and
 * the page geometry all rest on that one pair of conversions. Saved bytes are copied into a local
 * record and must pass the validity check before they replace the caller's settings.
 */
#include "vscanner/settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "protocol/bytes.hpp"

namespace vscanner {

namespace {

template <typename T, size_t N>
bool Offers(const T (&values)[N], T value) {
  return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

bool IsBool(uint16_t value) { return value == 0 || value == 1; }

// Falls back to inches for any unit but centimetres and pixels; `dpi` counts only for pixels, so
// callers may pass 0 with the other two.
double UnitsPerMil(uint16_t units, uint32_t dpi) {
  switch (units) {
    case TWUN_CENTIMETERS: return 2.54 / 1000.0;
    case TWUN_PIXELS: return dpi / 1000.0;
    default: return 1.0 / 1000.0;
  }
}

constexpr char kSavedTag[4] = {'O', 'V', 'S', '1'};

}  // namespace

Settings DefaultSettings() {
  Settings s{};
  s.xferCount = -1;
  s.pixelType = TWPT_RGB;
  s.units = TWUN_INCHES;
  s.xferMech = TWSX_NATIVE;
  s.fileFormat = TWFF_TIFF;
  s.orientation = TWOR_ROT0;
  s.supportedSize = TWSS_USLETTER;
  s.feederEnabled = 1;
  s.autoFeed = 1;
  s.indicators = 1;
  s.duplexEnabled = 0;
  s.extImageInfo = 1;
  s.xResolution = 100;
  s.yResolution = 100;
  s.brightness = 0;
  s.contrast = 0;
  s.threshold = fix32::FromInt(128);
  // Comes last because SizeFrame reads the resolutions from the record being filled.
  s.frame = SizeFrame(TWSS_USLETTER, TWUN_INCHES, s);
  return s;
}

uint16_t BitDepthOf(uint16_t pixelType) {
  switch (pixelType) {
    case TWPT_BW: return 1;
    case TWPT_GRAY: return 8;
    default: return 24;
  }
}

// Pixels are whole: a frame in pixels names whole rows and columns.
Fix MilsToUnits(double mils, uint16_t units, uint32_t dpi) {
  // A width of 8500 mils at 150 dpi is 1275 pixels, or 8.5 in inches.
  const double value = mils * UnitsPerMil(units, dpi);
  return units == TWUN_PIXELS ? fix32::FromInt(int32_t(std::lround(value)))
                              : fix32::FromDouble(value);
}

double UnitsToMils(Fix value, uint16_t units, uint32_t dpi) {
  return fix32::ToDouble(value) / UnitsPerMil(units, dpi);
}

FixFrame SizeFrame(uint16_t supportedSize, uint16_t units, const Settings& s) {
  // A size that is neither Letter nor A4, TWSS_NONE among them, keeps the whole bed.
  double width = kBedWidthMils, height = kBedHeightMils;
  if (supportedSize == TWSS_USLETTER) width = 8500, height = 11000;
  if (supportedSize == TWSS_A4) width = 210 / 25.4 * 1000, height = 297 / 25.4 * 1000;
  return {0, 0, MilsToUnits(width, units, s.xResolution), MilsToUnits(height, units, s.yResolution)};
}

FixFrame ConvertFrame(const FixFrame& f, uint16_t from, uint16_t to, const Settings& s) {
  // Each edge is converted by itself, left and right at the x resolution, top and bottom at the y
  // one. Going to pixels rounds to whole ones, so converting back may not give the earlier value.
  auto x = [&](Fix v) { return MilsToUnits(UnitsToMils(v, from, s.xResolution), to, s.xResolution); };
  auto y = [&](Fix v) { return MilsToUnits(UnitsToMils(v, from, s.yResolution), to, s.yResolution); };
  return {x(f.left), y(f.top), x(f.right), y(f.bottom)};
}

bool SettingsValid(const Settings& s) {
  // The bed goes through the same fixed-point rounding as a frame, so that a frame of the full bed
  // compares equal to it and is not refused by a rounding step.
  const FixFrame bed = ConvertFrame({0, 0, MilsToUnits(kBedWidthMils, TWUN_INCHES, 0),
                                     MilsToUnits(kBedHeightMils, TWUN_INCHES, 0)},
                                    TWUN_INCHES, s.units, s);
  const FixFrame& f = s.frame;
  return (s.xferCount == -1 || s.xferCount >= 1) && Offers(kPixelTypes, s.pixelType) &&
         Offers(kUnits, s.units) && Offers(kXferMechs, s.xferMech) &&
         Offers(kFileFormats, s.fileFormat) && Offers(kOrientations, s.orientation) &&
         Offers(kSupportedSizes, s.supportedSize) && IsBool(s.feederEnabled) &&
         IsBool(s.autoFeed) && IsBool(s.indicators) && IsBool(s.duplexEnabled) &&
         IsBool(s.extImageInfo) && Offers(kResolutions, s.xResolution) &&
         Offers(kResolutions, s.yResolution) && s.brightness >= fix32::FromInt(-1000) &&
         s.brightness <= fix32::FromInt(1000) && s.contrast >= fix32::FromInt(-1000) &&
         s.contrast <= fix32::FromInt(1000) && s.threshold >= 0 && s.threshold <= fix32::FromInt(255) &&
         f.left >= 0 && f.top >= 0 && f.left < f.right && f.top < f.bottom &&
         f.right <= bed.right && f.bottom <= bed.bottom;
}

PageGeometry GeometryOf(const Settings& s) {
  auto pixels = [&](Fix from, Fix to, uint32_t dpi) {
    const double mils = UnitsToMils(to - from, s.units, dpi);
    // A frame thinner than half a pixel still gives one, so neither side of the page is ever 0.
    return uint32_t(std::max<long>(1, std::lround(mils * dpi / 1000.0)));
  };
  PageGeometry g{};
  g.width = pixels(s.frame.left, s.frame.right, s.xResolution);
  g.height = pixels(s.frame.top, s.frame.bottom, s.yResolution);
  g.xResolution = s.xResolution;
  g.yResolution = s.yResolution;
  // The frame itself stays portrait; only the page is turned, and the resolutions must move with
  // their sides.
  if (s.orientation == TWOR_ROT270) {
    std::swap(g.width, g.height);
    std::swap(g.xResolution, g.yResolution);
  }
  g.pixelType = s.pixelType;
  g.bitsPerPixel = BitDepthOf(s.pixelType);
  // Rounds the row's bits up to 32-bit words: 850 RGB pixels are 20400 bits, which gives 638 words
  // or 2552 bytes.
  g.bytesPerRow = (g.width * g.bitsPerPixel + 31) / 32 * 4;
  return g;
}

void SaveSettings(const Settings& settings, uint8_t* out) {
  std::memcpy(out, kSavedTag, 4);
  protocol::StoreU32(out + 4, sizeof(Settings));
  std::memcpy(out + 8, &settings, sizeof settings);
}

bool RestoreSettings(const uint8_t* bytes, size_t size, Settings& out) {
  // The length is tested first, so the tag and the size are read only from bytes that are there.
  if (size != kSavedSettingsSize || std::memcmp(bytes, kSavedTag, 4) != 0 ||
      protocol::LoadU32(bytes + 4) != sizeof(Settings))
    return false;
  Settings restored;
  std::memcpy(&restored, bytes + 8, sizeof restored);
  // `out` is written only after this check, so a refusal leaves the caller's settings as they
  // were.
  if (!SettingsValid(restored)) return false;
  out = restored;
  return true;
}

}  // namespace vscanner
