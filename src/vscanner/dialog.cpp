/*
 * Turns the dialog's choices into settings and its buttons into session steps, without touching a
 * window. ChoiceOf and ApplyChoice convert between Settings and the controls' values. The Scan and
 * OK functions test Answerable, apply the choice, clear s.dialog and then start the session or
 * queue a message; clearing it makes a second press return false. RenderPreview draws a small page
 * through PrepareChart and ChartRow.
 */
#include "vscanner/dialog.hpp"

#include <algorithm>
#include <iterator>

#include "vscanner/handlers.hpp"

namespace vscanner {

namespace {

template <size_t N>
bool Listed(const DialogEntry (&entries)[N], uint32_t value) {
  return std::any_of(std::begin(entries), std::end(entries),
                     [value](const DialogEntry& e) { return e.value == value; });
}

bool Answerable(const Scanner& s, DialogKind kind) {
  return s.state == State::Enabled && s.dialog == kind;
}

constexpr uint8_t kDialogGrey = 0xD4;

}  // namespace

DialogChoice ChoiceOf(const Settings& s) {
  return {s.pixelType,
          s.xResolution,
          s.supportedSize,
          s.feederEnabled != 0,
          s.duplexEnabled != 0,
          RoundFix(s.brightness),
          RoundFix(s.contrast)};
}

// Builds the result in next and writes out last, so out may be the same object as from, as in
// DialogScan, and a refusal leaves it untouched.
bool ApplyChoice(const Settings& from, const DialogChoice& c, Settings& out) {
  if (!Listed(kDialogModes, c.pixelType) || !Listed(kDialogPapers, c.paperSize) ||
      std::find(std::begin(kResolutions), std::end(kResolutions), c.resolution) ==
          std::end(kResolutions) ||
      c.brightness < kDialogLevelMin || c.brightness > kDialogLevelMax ||
      c.contrast < kDialogLevelMin || c.contrast > kDialogLevelMax)
    return false;
  Settings next = from;
  next.pixelType = c.pixelType;
  next.xResolution = next.yResolution = c.resolution;
  // A frame in pixels keeps its place on the glass at the new resolution,
  // as ICAP_XRESOLUTION's MSG_SET keeps it.
  if (from.units == TWUN_PIXELS)
    next.frame = ConvertFrame(ConvertFrame(from.frame, TWUN_PIXELS, TWUN_INCHES, from), TWUN_INCHES,
                              TWUN_PIXELS, next);
  next.supportedSize = c.paperSize;
  // After the units and resolution are settled, since SizeFrame works from next; TWSS_NONE leaves
  // the frame as it stands.
  if (c.paperSize != TWSS_NONE) next.frame = SizeFrame(c.paperSize, next.units, next);
  next.feederEnabled = c.feeder;
  // Duplex needs the feeder: a ticked box with the flatbed chosen is dropped.
  next.duplexEnabled = c.feeder && c.duplex;
  next.brightness = fix32::FromInt(c.brightness);
  next.contrast = fix32::FromInt(c.contrast);
  if (!SettingsValid(next)) return false;
  out = next;
  return true;
}

DialogKind TakeDialogRequest(Scanner& s) {
  if (!s.dialogToShow) return DialogKind::None;
  // Only the show request is cleared; s.dialog stays set, because the buttons compare against it
  // later.
  s.dialogToShow = false;
  return s.dialog;
}

void DialogUnavailable(Scanner& s, DialogKind kind) {
  if (!Answerable(s, kind)) return;
  s.dialog = DialogKind::None;
  if (kind == DialogKind::Scan) StartSession(s, false);
  else Queue(s, MSG_CLOSEDSOK);
}

bool DialogScan(Scanner& s, const DialogChoice& choice) {
  if (!Answerable(s, DialogKind::Scan) || !ApplyChoice(s.settings, choice, s.settings)) return false;
  s.dialog = DialogKind::None;
  StartSession(s, false);
  return true;
}

bool DialogOk(Scanner& s, const DialogChoice& choice) {
  if (!Answerable(s, DialogKind::SettingsOnly) || !ApplyChoice(s.settings, choice, s.settings))
    return false;
  s.dialog = DialogKind::None;
  Queue(s, MSG_CLOSEDSOK);
  return true;
}

bool DialogCancel(Scanner& s) {
  if (s.state != State::Enabled || s.dialog == DialogKind::None) return false;
  s.dialog = DialogKind::None;
  Queue(s, MSG_CLOSEDSREQ);
  return true;
}

bool RenderPreview(const Settings& settings, Chart& chart, uint32_t width, uint32_t height,
                   uint32_t stride, uint8_t* out) {
  if (width == 0 || height == 0 || stride < width * 3) return false;
  // The chart at the lowest resolution is plenty for a thumbnail, and
  // cheap: the frame is the same piece of the sheet at any resolution.
  Settings small = settings;
  // Converted while the old resolution still applies, because a frame in pixels has no size
  // without it.
  small.frame = ConvertFrame(settings.frame, settings.units, TWUN_INCHES, settings);
  small.units = TWUN_INCHES;
  small.xResolution = small.yResolution = kResolutions[0];
  if (!PrepareChart(chart, small, 1, 1, RowOrder::Dib)) return false;
  const PageGeometry& g = chart.geometry;
  // The page fitted into the box, centred, keeping its proportions.
  uint32_t w = width, h = uint32_t(uint64_t(width) * g.height / g.width);
  // An 850 x 1100 page in a 200 x 200 box would be 258 high, so the height becomes 200 and the
  // width 154, with 23 grey columns on the left.
  if (h > height) h = height, w = std::max<uint32_t>(1, uint32_t(uint64_t(height) * g.width / g.height));
  // A very flat page could round to 0 rows, and the sampling below divides by h.
  h = std::max<uint32_t>(1, h);
  const uint32_t left = (width - w) / 2, top = (height - h) / 2;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = out + size_t(y) * stride;
    std::fill(row, row + size_t(width) * 3, kDialogGrey);
    if (y < top || y >= top + h) continue;
    // Picks one source row for each output row without averaging: with 1100 rows shown in 200,
    // output row 100 shows row 550.
    const uint8_t* source = ChartRow(chart, uint32_t(uint64_t(y - top) * g.height / h));
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t sx = uint32_t(uint64_t(x) * g.width / w);
      uint8_t* pixel = row + size_t(left + x) * 3;
      switch (g.pixelType) {
        case TWPT_BW: {
          const uint8_t v = (source[sx / 8] >> (7 - sx % 8)) & 1 ? 0xFF : 0;
          pixel[0] = pixel[1] = pixel[2] = v;
          break;
        }
        case TWPT_GRAY: pixel[0] = pixel[1] = pixel[2] = source[sx]; break;
        default: std::copy(source + size_t(sx) * 3, source + size_t(sx) * 3 + 3, pixel); break;
      }
    }
  }
  return true;
}

}  // namespace vscanner
