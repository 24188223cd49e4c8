#include "twscan/options.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace twscan {
namespace {

struct Named { const char* name; int value; };
constexpr Named kModes[] = {{"Lineart", static_cast<int>(Mode::Lineart)},
                            {"Gray", static_cast<int>(Mode::Gray)},
                            {"Color", static_cast<int>(Mode::Color)}};
constexpr Named kTransfers[] = {{"native", static_cast<int>(Transfer::Native)},
                                {"memory", static_cast<int>(Transfer::Memory)},
                                {"file", static_cast<int>(Transfer::File)}};

template <size_t N>
std::optional<int> Lookup(const Named (&table)[N], const std::string& text) {
  for (const Named& entry : table)
    if (strcasecmp(entry.name, text.c_str()) == 0) return entry.value;
  return std::nullopt;
}

std::optional<double> Number(const std::string& text, double min, double max) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(value >= min && value <= max)) return std::nullopt;
  return value;
}

// Checks that a batch pattern has exactly one page-number conversion.
bool ValidPattern(const std::string& pattern) {
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    ++i;
    if (i < pattern.size() && pattern[i] == '%') continue;
    if (i < pattern.size() && pattern[i] == '0') ++i;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i;
    if (i >= pattern.size() || pattern[i] != 'd') return false;
    ++conversions;
  }
  return conversions == 1;
}

enum class Id {
  List, Device, Mode, Resolution, Left, Top, Width, Height, Format, Output, Batch, BatchCount,
  Transfer, AllOptions, Progress, Help, Version, NoCallback, Diagnose, Dsm,
};

enum class Argument { None, Required, Optional };

struct OptionDef {
  Id id;
  char shortName;  // 0: long only
  const char* longName;
  Argument argument;
};

constexpr OptionDef kOptionDefs[] = {
    {Id::List, 'L', "list-devices", Argument::None},
    {Id::Device, 'd', "device-name", Argument::Required},
    {Id::Mode, 0, "mode", Argument::Required},
    {Id::Resolution, 0, "resolution", Argument::Required},
    {Id::Left, 'l', nullptr, Argument::Required},
    {Id::Top, 't', nullptr, Argument::Required},
    {Id::Width, 'x', nullptr, Argument::Required},
    {Id::Height, 'y', nullptr, Argument::Required},
    {Id::Format, 0, "format", Argument::Required},
    {Id::Output, 'o', "output-file", Argument::Required},
    {Id::Batch, 'b', "batch", Argument::Optional},
    {Id::BatchCount, 0, "batch-count", Argument::Required},
    {Id::Transfer, 0, "transfer", Argument::Required},
    {Id::AllOptions, 'A', "all-options", Argument::None},
    {Id::Progress, 'p', "progress", Argument::None},
    {Id::Help, 'h', "help", Argument::None},
    {Id::Version, 'V', "version", Argument::None},
    {Id::NoCallback, 0, "no-callback", Argument::None},
    {Id::Diagnose, 0, "diagnose", Argument::None},
    {Id::Dsm, 0, "dsm", Argument::Required},
};

const OptionDef* FindLong(const std::string& name) {
  for (const OptionDef& def : kOptionDefs)
    if (def.longName && name == def.longName) return &def;
  return nullptr;
}
const OptionDef* FindShort(char name) {
  for (const OptionDef& def : kOptionDefs)
    if (def.shortName == name) return &def;
  return nullptr;
}

struct Parser {
  Options options;
  bool formatGiven = false;
  std::string error;

  bool Fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  bool Area(std::optional<double>& field, const std::string& flag, const std::string& value) {
    field = Number(value, 0, 10000);
    return field || Fail("option " + flag + " takes a length in millimetres, not '" + value + "'");
  }

  bool Apply(Id id, const std::string& flag, const std::string& value) {
    switch (id) {
      case Id::List: options.action = Action::List; return true;
      case Id::AllOptions: options.action = Action::AllOptions; return true;
      case Id::Diagnose: options.action = Action::Diagnose; return true;
      case Id::Help: options.action = Action::Help; return true;
      case Id::Version: options.action = Action::Version; return true;
      case Id::Progress: options.progress = true; return true;
      case Id::NoCallback: options.noCallback = true; return true;
      case Id::Dsm:
        if (value.empty()) return Fail("--dsm takes the DSM's file name");
        options.dsm = value;
        return true;
      case Id::Device:
        if (value.empty() || value.size() > 33) return Fail("a source name has 1 to 33 characters");
        options.device = value;
        return true;
      case Id::Mode: {
        const auto mode = Lookup(kModes, value);
        if (!mode) return Fail("--mode is Lineart, Gray or Color, not '" + value + "'");
        options.mode = static_cast<Mode>(*mode);
        return true;
      }
      case Id::Resolution:
        options.resolution = Number(value, 1, 32767);
        return options.resolution || Fail("--resolution takes dots per inch, not '" + value + "'");
      case Id::Left: return Area(options.left, flag, value);
      case Id::Top: return Area(options.top, flag, value);
      case Id::Width: return Area(options.width, flag, value);
      case Id::Height: return Area(options.height, flag, value);
      case Id::Format: {
        const auto format = FormatByName(value);
        if (!format) return Fail("--format is png, tiff, bmp or pnm, not '" + value + "'");
        options.format = *format;
        formatGiven = true;
        return true;
      }
      case Id::Output:
        if (value.empty()) return Fail("--output-file needs a file name");
        options.output = value;
        return true;
      case Id::Batch:
        options.batch = true;
        options.batchPattern = value;
        return true;
      case Id::BatchCount: {
        const auto count = Number(value, 1, 32767);
        if (!count || *count != static_cast<int>(*count))
          return Fail("--batch-count takes a number of pages from 1 to 32767, not '" + value + "'");
        options.batch = true;
        options.batchCount = static_cast<int>(*count);
        return true;
      }
      case Id::Transfer: {
        const auto transfer = Lookup(kTransfers, value);
        if (!transfer) return Fail("--transfer is native, memory or file, not '" + value + "'");
        options.transfer = static_cast<Transfer>(*transfer);
        return true;
      }
    }
    return Fail("unknown option " + flag);
  }

  bool Parse(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      const OptionDef* def = nullptr;
      std::string flag = arg, value;
      bool hasValue = false;
      if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
        const size_t equals = arg.find('=');
        flag = arg.substr(0, equals);
        def = FindLong(flag.substr(2));
        if (equals != std::string::npos) value = arg.substr(equals + 1), hasValue = true;
      } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
        flag = arg.substr(0, 2);
        def = FindShort(arg[1]);
        if (arg.size() > 2) value = arg.substr(2), hasValue = true;
      } else {
        return Fail("unexpected argument '" + arg + "'");
      }
      if (!def) return Fail("unknown option " + flag + " (see --help)");
      if (def->argument == Argument::None && hasValue) return Fail("option " + flag + " takes no value");
      if (def->argument == Argument::Required && !hasValue) {
        if (i + 1 >= args.size()) return Fail("option " + flag + " needs a value");
        value = args[++i];
      }
      if (!Apply(def->id, flag, value)) return false;
    }
    return Settle();
  }

  // Decisions that depend on several options together.
  bool Settle() {
    if (!formatGiven) {
      const std::string& named = options.batch ? options.batchPattern : options.output;
      if (const auto format = FormatOfFileName(named)) options.format = *format;
    }
    if (options.batch) {
      if (!options.output.empty())
        return Fail("--output-file names one page; name batch pages with --batch=PATTERN");
      if (options.batchPattern.empty())
        options.batchPattern = "out%d" + std::string(InfoOf(options.format).extension);
      if (!ValidPattern(options.batchPattern))
        return Fail("the batch pattern needs exactly one %d for the page number (%% for a percent sign)");
    }
    return true;
  }
};

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  Parser parser;
  parser.Parse(args);
  return {parser.options, parser.error};
}

std::string BatchFileName(const std::string& pattern, int page) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    ++i;
    if (i < pattern.size() && pattern[i] == '%') {
      out += '%';
      continue;
    }
    const bool zeros = i < pattern.size() && pattern[i] == '0';
    if (zeros) ++i;
    size_t width = 0;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
      width = width * 10 + static_cast<size_t>(pattern[i++] - '0');
    std::string number = std::to_string(page);
    if (number.size() < width && width <= 16) number.insert(0, width - number.size(), zeros ? '0' : ' ');
    out += number;  // pattern[i] is the 'd'
  }
  return out;
}

std::string_view ModeName(Mode mode) { return kModes[static_cast<int>(mode)].name; }
std::string_view TransferName(Transfer transfer) { return kTransfers[static_cast<int>(transfer)].name; }

std::string HelpText() {
  return R"(Usage: twscan [OPTION]...
Acquire images from a TWAIN source and write them to files.

  -L, --list-devices         list the sources the DSM knows and exit
  -d, --device-name=NAME     use the source NAME (default: the DSM's default)
  -A, --all-options          show every capability of the source: value and choices
      --diagnose             show the DSM, the sources and the bridge's set-up
      --mode=MODE            Lineart, Gray or Color
      --resolution=DPI       scan resolution in dots per inch
  -l X  -t Y                 top-left corner of the scan area, in mm
  -x WIDTH  -y HEIGHT        size of the scan area, in mm
      --format=FORMAT        png, tiff, bmp or pnm (default: from the file name, else pnm)
  -o, --output-file=FILE     write the page to FILE (default: standard output)
  -b, --batch[=PATTERN]      scan every page of the feeder into PATTERN (default out%d.pnm)
      --batch-count=N        scan at most N pages (implies --batch)
      --transfer=MECH        native, memory or file (default native)
  -p, --progress             show rows or bytes transferred on standard error
      --no-callback          wait for the source through DAT_EVENT, not a callback
      --dsm=FILE             load the DSM from FILE (default TWAINDSM.dll), e.g. twain_32.dll
  -h, --help                 show this help and exit
  -V, --version              show the version and exit

The exit status is 0 when every requested page was written, 1 otherwise.
)";
}

}  // namespace twscan
