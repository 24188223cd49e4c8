/*
 * Turns command-line words into one Options value or one error text, and builds batch file names
 * from the accepted pattern. Parse walks the words from left to right, finds the option in
 * kOptionDefs and hands it to Apply, which checks the value and stores it in the shared Options.
 * Settle runs once after the last word, because its rules need to know everything that was given,
 * in whatever order. The first failure ends the parse, so a caller must look at the error before
 * using the options. The batch helpers near the end rely on a pattern that Settle has passed or
 * filled in.
 */
#include "twscan/options.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "twain/names.hpp"
#include "twain/twain.hpp"

namespace twscan {
namespace {

// Enum values are held as int so that one Lookup serves tables of different enums and of TWAIN
// constants; callers cast back.
struct Named { const char* name; int value; };
// Entries must stay in the order of enum Mode, because ModeName uses the enum value as an index
// into this table.
constexpr Named kModes[] = {{"Lineart", static_cast<int>(Mode::Lineart)},
                            {"Gray", static_cast<int>(Mode::Gray)},
                            {"Color", static_cast<int>(Mode::Color)}};
// Same rule as kModes: TransferName indexes by the enum value, so the order must follow enum
// Transfer.
constexpr Named kTransfers[] = {{"native", static_cast<int>(Transfer::Native)},
                                {"memory", static_cast<int>(Transfer::Memory)},
                                {"file", static_cast<int>(Transfer::File)}};

// Compares without regard to case, so "gray" and "GRAY" both find "Gray". The whole word must
// match; an unknown one gives nullopt, which is distinct from a valid value of 0.
template <size_t N>
std::optional<int> Lookup(const Named (&table)[N], const std::string& text) {
  for (const Named& entry : table)
    if (strcasecmp(entry.name, text.c_str()) == 0) return entry.value;
  return std::nullopt;
}

// Reads the text as a double and gives nullopt unless the whole of it is a number within min and
// max, both included.
std::optional<double> Number(const std::string& text, double min, double max) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod reports overflow only through errno and does not clear it on success, so an old value
  // has to be wiped first.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The end check refuses trailing text such as "300dpi". The range test is written as a negation
  // so that "nan", for which both comparisons are false, is refused too.
  if (errno != 0 || *end != '\0' || !(value >= min && value <= max)) return std::nullopt;
  return value;
}

// The number of page-number conversions in a batch pattern; -1 when it
// has a conversion other than %d, %Nd, %0Nd or %%.
int Conversions(const std::string& pattern) {
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    ++i;
    // "%%" is a literal percent sign and does not count, so "50%%" has 0 conversions.
    if (i < pattern.size() && pattern[i] == '%') continue;
    // Steps over the padding flag and then the width digits. In "%03d" this skips '0' and '3' and
    // stops at 'd'.
    if (i < pattern.size() && pattern[i] == '0') ++i;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i;
    // Catches a pattern that ends inside a conversion, such as "out%", as well as another letter,
    // such as "%s".
    if (i >= pattern.size() || pattern[i] != 'd') return -1;
    ++conversions;
  }
  return conversions;
}

// Ties a row of kOptionDefs to its case in Apply; a new option needs an entry in both.
enum class Id {
  List, Device, Mode, Resolution, Left, Top, Width, Height, Format, JpegQuality, Output, Batch,
  BatchCount, BatchStart, BatchIncrement, BatchDouble, BatchPrint, BatchPrompt, Transfer,
  AllOptions, Progress, Help, Version, NoCallback, Diagnose, Dsm, Source, Duplex, PaperSize,
  Orientation, Brightness, Contrast, Threshold, Cap, Ui, UiOnly, LoadSettings, SaveSettings,
};

// An Optional value must be attached, as in -bPATTERN or --batch=PATTERN. Parse does not take the
// next word for it, so in "-b out%d.png" the second word is an unexpected argument.
enum class Argument { None, Required, Optional };

// An option may lack one of its two names: shortName is then 0, or longName is nullptr, as for -l,
// -t, -x and -y.
struct OptionDef {
  Id id;
  char shortName;  // 0: long only
  const char* longName;
  Argument argument;
};

// Searched from the top by FindLong and FindShort, so a name used twice would reach only its first
// row. The argument kind here decides whether Parse accepts, demands or refuses a value before
// Apply sees it.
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
    {Id::JpegQuality, 0, "jpeg-quality", Argument::Required},
    {Id::Output, 'o', "output-file", Argument::Required},
    {Id::Batch, 'b', "batch", Argument::Optional},
    {Id::BatchCount, 0, "batch-count", Argument::Required},
    {Id::BatchStart, 0, "batch-start", Argument::Required},
    {Id::BatchIncrement, 0, "batch-increment", Argument::Required},
    {Id::BatchDouble, 0, "batch-double", Argument::None},
    {Id::BatchPrint, 0, "batch-print", Argument::None},
    {Id::BatchPrompt, 0, "batch-prompt", Argument::None},
    {Id::Transfer, 0, "transfer", Argument::Required},
    {Id::AllOptions, 'A', "all-options", Argument::None},
    {Id::Progress, 'p', "progress", Argument::None},
    {Id::Help, 'h', "help", Argument::None},
    {Id::Version, 'V', "version", Argument::None},
    {Id::NoCallback, 0, "no-callback", Argument::None},
    {Id::Diagnose, 0, "diagnose", Argument::None},
    {Id::Dsm, 0, "dsm", Argument::Required},
    {Id::Source, 0, "source", Argument::Required},
    {Id::Duplex, 0, "duplex", Argument::None},
    {Id::PaperSize, 0, "paper-size", Argument::Required},
    {Id::Orientation, 0, "orientation", Argument::Required},
    {Id::Brightness, 0, "brightness", Argument::Required},
    {Id::Contrast, 0, "contrast", Argument::Required},
    {Id::Threshold, 0, "threshold", Argument::Required},
    {Id::Cap, 0, "cap", Argument::Required},
    {Id::Ui, 0, "ui", Argument::None},
    {Id::UiOnly, 0, "ui-only", Argument::None},
    {Id::LoadSettings, 0, "load-settings", Argument::Required},
    {Id::SaveSettings, 0, "save-settings", Argument::Required},
};

// The value answers "use the feeder?": Apply turns 1 into TRUE and 0 into FALSE for
// CAP_FEEDERENABLED.
constexpr Named kSources[] = {{"flatbed", 0}, {"feeder", 1}, {"adf", 1}};
constexpr Named kOrientations[] = {{"portrait", TWOR_ROT0}, {"landscape", TWOR_ROT270}};
// Paper names users type, beside the TWSS names ("a4", "usletter").
struct PaperAlias { const char* name; const char* twain; };
// A name not listed here goes to the TWAIN name lookup unchanged, so only names that differ from
// the TWAIN ones need a row.
constexpr PaperAlias kPapers[] = {{"letter", "USLETTER"}, {"legal", "USLEGAL"},
                                  {"executive", "USEXECUTIVE"}, {"b5", "JISB5"}};

// Needs the exact name in the exact case; abbreviations such as --res are not found. Rows without
// a long name are skipped first, since comparing a string with a null pointer is undefined.
const OptionDef* FindLong(const std::string& name) {
  for (const OptionDef& def : kOptionDefs)
    if (def.longName && name == def.longName) return &def;
  return nullptr;
}
// Case matters: -l is the left edge, while -L lists the devices.
const OptionDef* FindShort(char name) {
  for (const OptionDef& def : kOptionDefs)
    if (def.shortName == name) return &def;
  return nullptr;
}

// Holds the state of one parse. Its steps return true to go on and false after Fail has stored a
// message.
struct Parser {
  Options options;
  // Options.format starts as Pnm, so its value alone cannot tell a typed "--format pnm" from the
  // default. Settle needs the difference to spot a contradiction with the file name.
  bool formatGiven = false;
  // These record that the option was typed, whatever its value, so --batch-double beside
  // --batch-increment=2 is still refused in Settle.
  bool incrementGiven = false, doubleGiven = false;
  std::string error;

  // Keeps the first message if called again, and returns false so that callers can report and
  // leave in one statement.
  bool Fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  // -l and -t may be 0; the width and height of the area may not.
  bool Area(std::optional<double>& field, const std::string& flag, const std::string& value,
            bool size) {
    field = Number(value, 0, 10000);
    // Number's lower bound of 0 is inclusive, so a zero width or height is dropped here and ends
    // in the error below.
    if (field && size && *field <= 0) field.reset();
    return field || Fail("option " + flag + " takes a length in millimetres" +
                         (size ? " above 0" : "") + ", not '" + value + "'");
  }

  // Settings are appended without looking for duplicates, so a capability given twice stays in the
  // list twice, in command-line order.
  bool Cap(uint16_t cap, std::string value, std::string option) {
    options.capSettings.push_back({cap, std::move(value), std::move(option)});
    return true;
  }

  // The number is parsed only to check its range. The text is what gets stored, because the
  // capability's item type is not known until the source is open.
  bool Level(uint16_t cap, const std::string& flag, const std::string& value, double min, double max) {
    if (!Number(value, min, max))
      return Fail(flag + " takes a number from " + std::to_string(int(min)) + " to " + std::to_string(int(max)) +
                  ", not '" + value + "'");
    return Cap(cap, value, flag + " " + value);
  }

  bool Whole(int& field, const std::string& flag, const std::string& value, int min, int max) {
    const auto number = Number(value, min, max);
    // The value was read as a double, so a fraction shows up as a difference after the cast: 2.5
    // becomes 2 and is refused, while "1e3" is accepted as 1000. Number has already checked the
    // range, so the cast cannot overflow.
    if (!number || *number != static_cast<int>(*number))
      return Fail(flag + " takes a whole number from " + std::to_string(min) + " to " +
                  std::to_string(max) + ", not '" + value + "'");
    field = static_cast<int>(*number);
    return true;
  }

  // Checks and stores one option; value is empty when none was given. For single-valued options a
  // later one replaces an earlier one, and the actions share one field, so "-L -A" ends as
  // AllOptions.
  bool Apply(Id id, const std::string& flag, const std::string& value) {
    switch (id) {
      case Id::List: options.action = Action::List; return true;
      case Id::AllOptions: options.action = Action::AllOptions; return true;
      case Id::Diagnose: options.action = Action::Diagnose; return true;
      case Id::Help: options.action = Action::Help; return true;
      case Id::Version: options.action = Action::Version; return true;
      case Id::Progress: options.progress = true; return true;
      case Id::NoCallback: options.noCallback = true; return true;
      case Id::Ui: options.ui = true; return true;
      case Id::UiOnly: options.action = Action::UiOnly; return true;
      case Id::LoadSettings:
      case Id::SaveSettings:
        // An empty value can get this far, for instance from "--load-settings=", because Parse
        // only checks that a value was present.
        if (value.empty()) return Fail(flag + " needs a file name");
        (id == Id::LoadSettings ? options.loadSettings : options.saveSettings) = value;
        return true;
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
        // Resolution is a double, so a fraction such as 72.5 is accepted. On failure the field is
        // left empty and the message follows.
        options.resolution = Number(value, 1, 32767);
        return options.resolution || Fail("--resolution takes dots per inch, not '" + value + "'");
      case Id::Left: return Area(options.left, flag, value, false);
      case Id::Top: return Area(options.top, flag, value, false);
      case Id::Width: return Area(options.width, flag, value, true);
      case Id::Height: return Area(options.height, flag, value, true);
      case Id::Format: {
        const auto format = FormatByName(value);
        if (!format) return Fail("--format is " + std::string(FormatNames()) + ", not '" + value + "'");
        options.format = *format;
        formatGiven = true;
        return true;
      }
      case Id::JpegQuality: return Whole(options.jpegQuality, flag, value, 1, 100);
      case Id::Output:
        if (value.empty()) return Fail("--output-file needs a file name");
        options.output = value;
        return true;
      case Id::Batch:
        options.batch = true;
        // A bare -b stores an empty pattern, which Settle replaces with the default name. It also
        // clears a pattern given earlier on the line.
        options.batchPattern = value;
        return true;
      // Each batch option means a batch.
      case Id::BatchCount: options.batch = true; return Whole(options.batchCount, flag, value, 1, 32767);
      case Id::BatchStart: options.batch = true; return Whole(options.batchStart, flag, value, 0, 999999999);
      case Id::BatchIncrement:
        options.batch = incrementGiven = true;
        // Zero passes here, since it does no harm when all sheets share one file; Settle refuses
        // it when the names carry a number. Negative steps allow counting down.
        return Whole(options.batchIncrement, flag, value, -999999, 999999);
      case Id::BatchDouble: options.batch = doubleGiven = true; return true;
      case Id::BatchPrint: options.batch = options.batchPrint = true; return true;
      case Id::BatchPrompt: options.batch = options.batchPrompt = true; return true;
      case Id::Source: {
        const auto feeder = Lookup(kSources, value);
        if (!feeder) return Fail("--source is flatbed or feeder, not '" + value + "'");
        // The last argument keeps the option as the user typed it, so that a later message can
        // name --source rather than the capability.
        return Cap(CAP_FEEDERENABLED, *feeder ? "TRUE" : "FALSE", flag + " " + value);
      }
      case Id::Duplex: return Cap(CAP_DUPLEXENABLED, "TRUE", flag);
      case Id::PaperSize: {
        // An alias replaces the typed name before the lookup: "letter" is looked up as "USLETTER",
        // while "a4" goes through as it is.
        std::string name = value;
        for (const PaperAlias& alias : kPapers)
          if (strcasecmp(alias.name, value.c_str()) == 0) name = alias.twain;
        uint16_t size = 0;
        if (!twain::CapabilityValueByName(ICAP_SUPPORTEDSIZES, name, size))
          return Fail("--paper-size is a4, a5, a3, letter, legal, executive, b5 or none, not '" + value + "'");
        // Stores the name derived from the number found, not the user's spelling, so later code
        // reads one form whether an alias or a TWAIN name was typed.
        return Cap(ICAP_SUPPORTEDSIZES, twain::CapabilityValueName(ICAP_SUPPORTEDSIZES, size), flag + " " + value);
      }
      case Id::Orientation: {
        const auto turn = Lookup(kOrientations, value);
        if (!turn) return Fail("--orientation is portrait or landscape, not '" + value + "'");
        return Cap(ICAP_ORIENTATION, twain::CapabilityValueName(ICAP_ORIENTATION, uint16_t(*turn)), flag + " " + value);
      }
      case Id::Brightness: return Level(ICAP_BRIGHTNESS, flag, value, -1000, 1000);
      case Id::Contrast: return Level(ICAP_CONTRAST, flag, value, -1000, 1000);
      case Id::Threshold: return Level(ICAP_THRESHOLD, flag, value, 0, 255);
      case Id::Cap: {
        // Splits at the first '=', so the value itself may contain further ones.
        const size_t equals = value.find('=');
        const std::string name = value.substr(0, equals);
        uint16_t cap = 0;
        // Refuses both a missing '=' and an empty value, as in "ICAP_GAMMA=".
        if (equals == std::string::npos || equals + 1 == value.size())
          return Fail("--cap takes NAME=VALUE, e.g. ICAP_GAMMA=2.2, not '" + value + "'");
        // Tries the name as typed, then with ICAP_, then with CAP_. The chain stops at the first
        // hit, which leaves its number in cap, so "GAMMA=2.2" can stand for "ICAP_GAMMA=2.2".
        if (!twain::CapabilityByName(name, cap) && !twain::CapabilityByName("ICAP_" + name, cap) &&
            !twain::CapabilityByName("CAP_" + name, cap))
          return Fail("--cap: no capability is named '" + name + "' (twscan -A lists a source's)");
        return Cap(cap, value.substr(equals + 1), flag + " " + value);
      }
      case Id::Transfer: {
        const auto transfer = Lookup(kTransfers, value);
        if (!transfer) return Fail("--transfer is native, memory or file, not '" + value + "'");
        options.transfer = static_cast<Transfer>(*transfer);
        return true;
      }
    }
    // Each enumerator returns from its own case, so this is reached only by a value outside the
    // enum. Without a default label, compilers can warn when a new Id has no case.
    return Fail("unknown option " + flag);
  }

  // Options before a failing word have already been applied when this returns false. Words that
  // are not options are refused, including "-" and "--" on their own.
  bool Parse(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      const OptionDef* def = nullptr;
      std::string flag = arg, value;
      bool hasValue = false;
      // rfind with position 0 tests for a prefix without searching the rest of the word.
      if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
        const size_t equals = arg.find('=');
        flag = arg.substr(0, equals);
        def = FindLong(flag.substr(2));
        // hasValue is kept apart from the text because an empty value still counts as given:
        // "--batch=" is accepted, and "--duplex=" is refused for having a value.
        if (equals != std::string::npos) value = arg.substr(equals + 1), hasValue = true;
      } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
        // Short options without a value may be bundled: -pL is -p -L.
        size_t at = 1;
        // Applies the valueless letters but stops before the last one, which is left to the common
        // code below because it may take its value from the next word. In "-pd NAME", p is applied
        // here and d is handled below.
        for (; at + 1 < arg.size(); ++at) {
          def = FindShort(arg[at]);
          // Leaves at on the letter that takes a value or is unknown. In "-pdNAME" that is d, and
          // the rest, "NAME", becomes its value.
          if (!def || def->argument != Argument::None) break;
          if (!Apply(def->id, std::string("-") + arg[at], "")) return false;
        }
        flag = std::string("-") + arg[at];
        def = FindShort(arg[at]);
        if (arg.size() > at + 1) value = arg.substr(at + 1), hasValue = true;
      } else {
        return Fail("unexpected argument '" + arg + "'");
      }
      if (!def) return Fail("unknown option " + flag);
      if (def->argument == Argument::None && hasValue) return Fail("option " + flag + " takes no value");
      if (def->argument == Argument::Required && !hasValue) {
        if (i + 1 >= args.size()) return Fail("option " + flag + " needs a value");
        // Takes the next word whatever it looks like, which lets "--batch-increment -2" work. The
        // increment of i keeps that word from being read as an option.
        value = args[++i];
      }
      if (!Apply(def->id, flag, value)) return false;
    }
    return Settle();
  }

  // Decisions that depend on several options together.
  bool Settle() {
    // Options such as --batch-count also set batch, so they are refused here as well.
    if (options.action == Action::UiOnly && (options.batch || !options.output.empty()))
      return Fail("--ui-only scans nothing; it takes no output file or batch");
    if (options.batch && !options.output.empty())
      return Fail("--output-file names one page; name batch pages with --batch=PATTERN");
    // The checks above leave at most one of the two names in use. Both may be empty: output then
    // goes to standard output, or the batch gets its default pattern below.
    const std::string& named = options.batch ? options.batchPattern : options.output;
    if (HasExtension(named)) {
      const auto format = FormatOfFileName(named);
      // An unknown extension is an error even when --format was given.
      if (!format)
        return Fail("cannot tell the format of '" + named + "' from its extension (" +
                    std::string(FormatNames()) + ": .pnm .png .tif .bmp .jpg .pdf)");
      // Only a typed --format can contradict the name. Otherwise the extension simply replaces the
      // Pnm default, so "-o page.png" writes PNG.
      if (formatGiven && *format != options.format)
        return Fail("--format " + std::string(InfoOf(options.format).name) + " contradicts the file name '" +
                    named + "'");
      options.format = *format;
    }
    if (!options.batch) return true;
    if (doubleGiven && incrementGiven)
      return Fail("--batch-double is --batch-increment=2; give one of them");
    if (doubleGiven) options.batchIncrement = 2;
    // Must come after the format is settled, since the extension is taken from it, and before the
    // conversions are counted.
    if (options.batchPattern.empty())
      options.batchPattern = "out%d" + std::string(InfoOf(options.format).extension);
    const int conversions = Conversions(options.batchPattern);
    // Without a number each sheet would get the same name, which works only when one file can hold
    // them all.
    if (conversions == 0 && !InfoOf(options.format).multiPage)
      return Fail("the batch pattern needs a %d for the sheet number (only a TIFF or PDF file holds "
                  "every sheet)");
    // What is left to refuse is -1, an unsupported conversion, or two or more numbers.
    if (conversions != 0 && conversions != 1)
      return Fail("the batch pattern takes one %d for the sheet number (%% for a percent sign)");
    // The number of the last sheet, counting an unlimited batch as 32767 sheets. It is worked out
    // in 64 bits because 999999 * 32766 does not fit in 32. With start 1 and increment -1, a count
    // of 2 ends at 0 and passes, while no count ends at -32765 and is refused.
    const int64_t last = options.batchStart + int64_t{options.batchIncrement} *
                                                  ((options.batchCount ? options.batchCount : 32767) - 1);
    if (conversions == 1 && options.batchIncrement == 0)
      return Fail("--batch-increment 0 would give every sheet the same file name");
    if (conversions == 1 && last < 0)
      return Fail("--batch-start and --batch-increment would give negative sheet numbers");
    return true;
  }
};

}  // namespace

// Parse's result can be ignored because a failure always leaves a message in error. The options
// returned with an error are only partly filled in.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  Parser parser;
  parser.Parse(args);
  return {parser.options, parser.error};
}

// Meant for options that ParseOptions accepted: an empty pattern would also count as having no
// conversion, but Settle has replaced it by then.
bool SingleFileBatch(const Options& options) {
  return options.batch && Conversions(options.batchPattern) == 0;
}

// Sheet 1 gets batchStart itself, hence the minus 1: with start 10 and increment -2, sheet 3 is 10
// - 2 * 2 = 6.
int BatchNumber(const Options& options, int sheet) {
  return options.batchStart + options.batchIncrement * (sheet - 1);
}

// Expands the pattern by hand rather than passing the user's text to printf as a format. It does
// no checking and expects a pattern that Conversions accepts. For example, "p%03d.png" with page 7
// gives "p007.png".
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
    // A leading 0 is the padding flag, not part of the width: "%03d" pads with zeros, "%3d" with
    // spaces.
    const bool zeros = i < pattern.size() && pattern[i] == '0';
    if (zeros) ++i;
    size_t width = 0;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
      width = width * 10 + static_cast<size_t>(pattern[i++] - '0');
    std::string number = std::to_string(page);
    // The size test comes first so that the unsigned subtraction cannot wrap. Numbers are never
    // cut: 1234 in "%03d" stays "1234". A width above 16 is ignored and the number goes in
    // unpadded.
    if (number.size() < width && width <= 16) number.insert(0, width - number.size(), zeros ? '0' : ' ');
    out += number;  // pattern[i] is the 'd'
  }
  return out;
}

// The view points at a string literal in the table, so it stays valid for the whole run.
std::string_view ModeName(Mode mode) { return kModes[static_cast<int>(mode)].name; }
std::string_view TransferName(Transfer transfer) { return kTransfers[static_cast<int>(transfer)].name; }

// This text is written by hand, apart from kOptionDefs, the limits in Apply and the defaults in
// Options, so a change to any of those has to be repeated here.
std::string HelpText() {
  return R"(Usage: twscan [OPTION]...
Acquire images from a TWAIN source and write them to files.

  -L, --list-devices         list the sources the DSM knows and exit
  -d, --device-name=NAME     use the source NAME (in any case), the NAME-th of
                             -L's list, or the source whose file is NAME.ds
                             (default: the DSM's default source)
  -A, --all-options          show every capability of the source: value and choices
      --diagnose             show the DSM, the sources and the bridge's set-up
      --mode=MODE            Lineart, Gray or Color
      --resolution=DPI       scan resolution in dots per inch
      --source=SOURCE        flatbed or feeder
      --duplex               scan both sides of each sheet
      --paper-size=SIZE      a4, a5, a3, letter, legal, executive, b5 or none
      --orientation=TURN     portrait or landscape
      --brightness=N         from -1000 to 1000
      --contrast=N           from -1000 to 1000
      --threshold=N          line-art threshold from 0 to 255
      --cap=NAME=VALUE       set any capability by its name (twscan -A lists them),
                             e.g. --cap ICAP_GAMMA=2.2 --cap ICAP_PIXELTYPE=GRAY
  -l X  -t Y                 top-left corner of the scan area, in mm
  -x WIDTH  -y HEIGHT        size of the scan area, in mm (whatever ICAP_UNITS is)
      --format=FORMAT        pnm, png, tiff, bmp, jpeg or pdf (default: from the
                             file name's extension, else pnm)
      --jpeg-quality=N       JPEG quality from 1 to 100 (default 75)
  -o, --output-file=FILE     write the page to FILE (default: standard output)
  -b, --batch[=PATTERN]      scan every sheet of the feeder: a file per sheet when
                             PATTERN has a %d (default out%d.pnm), every sheet in
                             one file for a .tif or .pdf name without %d
      --batch-count=N        scan at most N sheets (with --duplex, both sides of each)
      --batch-start=N        the number in the first file's name (default 1)
      --batch-increment=N    add N for each further file (default 1)
      --batch-double         --batch-increment=2 (fronts and backs apart)
      --batch-print          print each file's name once it is written
      --batch-prompt         wait for Enter before each further sheet; the end of
                             input (Ctrl-D, or Ctrl-Z then Enter) ends the batch
      --transfer=MECH        native, memory or file (default native)
  -p, --progress             show the progress of each transfer on standard error
      --no-callback          wait for the source through DAT_EVENT, not a callback
      --ui                   scan through the source's own dialog: its Scan starts
                             the scan, its Cancel ends twscan with status 6
      --ui-only              show the source's settings dialog and scan nothing
      --save-settings=FILE   write the source's settings to FILE once its dialog
                             (or the scan) has ended well
      --load-settings=FILE   restore settings saved in FILE before anything else
      --dsm=FILE             load the DSM from FILE (default TWAINDSM.dll), e.g. the
                             32-bit TWAIN 1.x twain_32.dll from a 32-bit twscan
  -h, --help                 show this help and exit; with -d NAME, also the
                             options that source offers
  -V, --version              show the version and exit

Each batch option means --batch. The format follows the file's extension; a
--format that contradicts it is an error. Nothing is written in part: a file
appears only once complete. Ctrl-C stops after the current step (the sheet
in hand is not kept); a second Ctrl-C, or one while the source has not
answered for 10 s, stops at once.

Exit status:
  0  every requested sheet was written
  1  another failure
  2  the command line is wrong
  3  no source, or the source could not be opened
  4  the paper jammed
  5  no paper, or the feeder ran out before the requested count
  6  the scan was cancelled: at the source, by Ctrl-C, or at --batch-prompt
  7  an output file could not be written
)";
}

}  // namespace twscan
