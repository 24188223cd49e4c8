// The scanner's own dialog, as logic: what its controls offer and show, how
// a choice made in it becomes the scanner's settings (the same settings the
// capabilities read and write), what each of its buttons does to the
// session, and the small preview of the chart. The window itself is
// dialog_win32.cpp; the scanner's owner (the standalone source, the companion) shows
// it when DAT_USERINTERFACE asks for it and the scanner was told that the
// owner can (Scanner::dialogs).
#pragma once

#include <cstdint>

#include "vscanner/scanner.hpp"

namespace vscanner {

// What the dialog's controls hold. Brightness and contrast are whole steps
// of their capabilities' ranges; paperSize is a TWSS_ value (TWSS_NONE: the
// frame the application set, kept as it is).
struct DialogChoice {
  uint16_t pixelType;
  uint32_t resolution;  // dpi, both axes
  uint16_t paperSize;
  bool feeder;
  bool duplex;
  int32_t brightness;  // -1000..1000
  int32_t contrast;    // -1000..1000
  bool operator==(const DialogChoice&) const = default;
};

// The entries of the dialog's lists, in the order shown.
struct DialogEntry {
  uint32_t value;
  const char* label;
};
constexpr DialogEntry kDialogModes[] = {
    {TWPT_BW, "Black and white"}, {TWPT_GRAY, "Grey"}, {TWPT_RGB, "Colour"}};
constexpr DialogEntry kDialogPapers[] = {
    {TWSS_USLETTER, "US Letter"}, {TWSS_A4, "A4"}, {TWSS_NONE, "Frame set by the application"}};
constexpr int32_t kDialogLevelMin = -1000;
constexpr int32_t kDialogLevelMax = 1000;

// What the dialog shows for the settings. A resolution that differs by
// axis shows the horizontal one.
DialogChoice ChoiceOf(const Settings& settings);

// The settings a choice gives, from `settings`: false (and `out` left
// alone) when the choice holds a value the scanner does not offer.
bool ApplyChoice(const Settings& settings, const DialogChoice& choice, Settings& out);

// What the owner shows after a DAT_USERINTERFACE triplet, once.
DialogKind TakeDialogRequest(Scanner& scanner);

// The owner could not show the dialog it was asked for: the scanner goes on
// as it does without one (scans at once, or answers MSG_CLOSEDSOK).
void DialogUnavailable(Scanner& scanner, DialogKind kind);

// The dialog's buttons. Scan and OK apply the choice (refused: false, and
// nothing changes); Scan then starts the session and raises MSG_XFERREADY,
// OK raises MSG_CLOSEDSOK; Cancel changes nothing and raises
// MSG_CLOSEDSREQ. Each does nothing (false) unless the scanner is enabled
// and has not been answered yet.
bool DialogScan(Scanner& scanner, const DialogChoice& choice);
bool DialogOk(Scanner& scanner, const DialogChoice& choice);
bool DialogCancel(Scanner& scanner);

// The preview: the first page the settings give, fitted into width x
// height pixels of 24-bit BGR rows (top row first, `stride` bytes apart),
// on the dialog's grey. `chart` is scratch space. False when the settings
// give no chart.
bool RenderPreview(const Settings& settings, Chart& chart, uint32_t width, uint32_t height,
                   uint32_t stride, uint8_t* out);

}  // namespace vscanner
