// twscan's command line, in the manner of the usual Unix scanning tool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "twscan/writers.hpp"

namespace twscan {

enum class Action { Scan, List, AllOptions, Diagnose, Help, Version, UiOnly };
enum class Mode { Lineart, Gray, Color };
enum class Transfer { Native, Memory, File };

// A capability to set by name: from --source, --duplex, --paper-size,
// --orientation, --brightness, --contrast, --threshold or --cap. The value
// is text, read against the capability's item type once the source says
// which (containers.hpp, ItemFromText).
struct CapSetting {
  uint16_t cap;
  std::string value;
  std::string option;  // as given, for messages
};

struct Options {
  Action action = Action::Scan;
  std::string device;  // empty: the DSM's default source
  std::optional<Mode> mode;
  std::optional<double> resolution;  // dpi
  // Scan area in millimetres: -l -t (top-left corner), -x -y (width, height).
  std::optional<double> left, top, width, height;
  Format format = Format::Pnm;
  int jpegQuality = 75;  // 1..100
  std::string output;  // empty: standard output (single page only)
  bool batch = false;
  // With one %d, e.g. out%d.pnm: a file per sheet. Without: every sheet
  // into that one file (a multi-page format only).
  std::string batchPattern;
  int batchCount = 0;        // 0: until the feeder is empty
  int batchStart = 1;        // the number of the first file
  int batchIncrement = 1;    // added for each further file
  bool batchPrint = false;   // print each file's name once it is written
  bool batchPrompt = false;  // wait for Enter before each further sheet
  Transfer transfer = Transfer::Native;
  bool progress = false;
  bool noCallback = false;
  std::string dsm;  // the DSM's file; empty: TWAINDSM.dll
  std::vector<CapSetting> capSettings;  // in the order given
  // The source's own dialog: --ui scans through it, --ui-only (Action::UiOnly)
  // only sets. The settings files hold the source's custom data: loaded
  // before anything else is set, saved once the session has ended well.
  bool ui = false;
  std::string loadSettings, saveSettings;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is good
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);

// True when a batch goes into one file (its pattern has no %d).
bool SingleFileBatch(const Options& options);
// The number in the name of sheet n (from 1) of a batch.
int BatchNumber(const Options& options, int sheet);

// The name of page n (from 1) of a batch: the pattern's %d (or %0Nd) is
// the page number, %% a percent sign.
std::string BatchFileName(const std::string& pattern, int page);

std::string_view ModeName(Mode mode);
std::string_view TransferName(Transfer transfer);
std::string HelpText();

}  // namespace twscan
