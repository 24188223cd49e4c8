/*
 * Works out the setup tool's decisions from strings and identity records alone, without touching a
 * disk or starting a process. A command line becomes a Command that carries an error or a verb
 * with its name, and that name is then matched against products and files. A driver's product
 * gives the bridge its folder name and, when a 64-bit source has the same product, a suffixed name
 * to be listed under. ChoiceOf turns one driver's answer into a row, and ChoicesFile writes the
 * rows out as text.
 */
#include "setup/bridge_logic.hpp"

#include <cstring>

#include "companion/backends/driver_host/identity_map.hpp"

namespace setup {

namespace {

// The cast keeps bytes from 0x80 up, as in UTF-8 text, from turning negative where char is signed
// and passing for control codes. strchr would also find the terminating zero, but the first test
// has caught that one.
bool Reserved(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension ("NUL.txt").
bool IsDeviceName(const std::string& name) {
  const std::string stem = name.substr(0, name.find('.'));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : kDevices)
    if (SameText(stem, device)) return true;
  // Exactly four characters ending in 1 to 9: "COM1" is a device, "COM0" and "COM10" are not.
  return stem.size() == 4 && (SameText(stem.substr(0, 3), "COM") || SameText(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A field filled to its last byte has no terminator, so the array's size bounds the length. The
// parameter must stay a reference to the array: through a plain pointer, sizeof would give the
// pointer's size.
std::string TextOf(const TW_STR32& field) { return std::string(field, strnlen(field, sizeof field)); }

// A profile value on one line, never taken for a quoted one.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == '"') c = c == '"' ? '\'' : ' ';
  return text;
}

}  // namespace

std::string ProductOf(const TW_IDENTITY& identity) {
  return std::string(identity.ProductName, strnlen(identity.ProductName, sizeof identity.ProductName));
}

std::string FolderName(const std::string& product) {
  std::string name;
  // The order matters: replace, then trim, then look for a device name. "A/B: " becomes "A_B_",
  // and "CON ." is trimmed to "CON" before IsDeviceName sees it, which gives "CON_".
  for (char c : product) name += Reserved(c) ? '_' : c;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name.empty()) return "Driver";
  if (IsDeviceName(name)) name += '_';
  return name;
}

bool IsBridge(bool hasBridgeModule, bool settingsNameDriver) { return hasBridgeModule && settingsNameDriver; }

bool NameMatches(const std::string& name, const std::string& product, const std::string& file) {
  // A driver that did not answer has an empty product and a bridge may name no file; an empty name
  // would match both.
  if (name.empty()) return false;
  if (SameText(name, product) || SameText(name, file)) return true;
  const std::string base = BaseName(file);
  if (SameText(name, base)) return true;
  // The last three characters are taken for ".ds" without a look, so `file` is expected to end in
  // it: "acme\scan.ds" matches as "scan.ds" and as "scan".
  return base.size() > 3 && SameText(name, base.substr(0, base.size() - 3));
}

bool IsTwin(const TW_IDENTITY& driver32, const TW_IDENTITY& source64) {
  const std::string maker32 = TextOf(driver32.Manufacturer), maker64 = TextOf(source64.Manufacturer);
  return SameText(ProductOf(driver32), ProductOf(source64)) &&
         (maker32.empty() || maker64.empty() || SameText(maker32, maker64));
}

std::string TwinName(const TW_IDENTITY& driver32) {
  TW_STR32 name{};
  std::memcpy(name, driver32.ProductName, sizeof name);
  companion::SuffixName(name, companion::kTwinSuffix);
  return TextOf(name);
}

// Compares the product alone, unlike IsTwin, because a list shows the product name: a source of
// another manufacturer is no twin, yet its equal name still calls for the suffix.
std::string BridgeName(const TW_IDENTITY& driver32, const std::vector<TW_IDENTITY>& sources64) {
  for (const TW_IDENTITY& source : sources64)
    if (SameText(ProductOf(driver32), ProductOf(source))) return TwinName(driver32);
  return "";
}

// `args` starts at the verb, without the program's name. Callers have to look at `error` before
// `kind`, which starts as kHelp and may already be set when a later argument turns out wrong.
Command ParseCommandLine(const std::vector<std::string>& args) {
  Command command;
  if (args.empty()) {
    command.error = "no command given";
    return command;
  }
  const std::string& verb = args[0];
  const size_t extra = args.size() - 1;
  auto wrong = [&](const std::string& error) {
    command.error = error;
    return command;
  };
  if (verb == "--help" || verb == "-h" || verb == "help") {
    if (extra) return wrong(verb + " takes nothing after it");
    command.kind = Command::kHelp;
  } else if (verb == "status") {
    if (extra) return wrong("status takes nothing after it, not \"" + args[1] + "\"");
    command.kind = Command::kStatus;
  } else if (verb == "list") {
    command.kind = Command::kList;
    if (extra == 2 && args[1] == "--choices") {
      command.choices = args[2];
    } else if (extra == 1 && args[1] == "--choices") {
      return wrong("list --choices needs the file to write the choices to");
    } else if (extra) {
      return wrong("list takes nothing after it, not \"" + args[1] + "\"");
    }
  } else if (verb == "add" || verb == "remove") {
    command.kind = verb == "add" ? Command::kAdd : Command::kRemove;
    if (!extra || args[1].empty())
      return wrong(verb + " needs the name of a " + (verb == "add" ? "driver" : "bridge") + ", or --all");
    if (extra > 1)
      return wrong(verb + " takes one name, not \"" + args[2] + "\" after it (put a name with blanks in quotes)");
    if (args[1] != "--all" && args[1].rfind("--", 0) == 0)
      return wrong(verb + " knows no option " + args[1] + " (only --all)");
    command.name = args[1];
  } else {
    return wrong("no command \"" + verb + "\"");
  }
  return command;
}

Choice ChoiceOf(const Driver& driver, const std::string& bridgeFolder, const std::string& twinFile) {
  Choice choice;
  choice.driver = driver.file;
  if (!driver.answer.identity) {
    choice.state = Choice::kLeftOut;
    choice.label = driver.file;
    choice.note = "left out: " + driver.answer.error;
    return choice;
  }
  const TW_IDENTITY& id = *driver.answer.identity;
  choice.label = ProductOf(id) + " (" + TextOf(id.Manufacturer) + ", version " +
                 std::to_string(id.Version.MajorNum) + "." + std::to_string(id.Version.MinorNum) + "): " +
                 driver.file;
  // Tested before the twin, so a driver that was bridged in spite of its twin keeps its state
  // instead of being left out.
  if (!bridgeFolder.empty()) {
    choice.state = Choice::kBridged;
    choice.note = "bridged already (twain_64\\" + bridgeFolder + "): kept and brought up to date";
  } else if (!twinFile.empty()) {
    choice.state = Choice::kLeftOut;
    choice.note = "left out: its 64-bit twin is installed (twain_64\\" + twinFile +
                  "), which applications use directly; bridged anyway, it is listed as \"" + TwinName(id) + "\"";
  }
  return choice;
}

std::string ChoicesFile(const std::vector<Choice>& choices) {
  // Indexed by Choice::State, so the order here must follow that enum.
  static const char* const kStates[] = {"chosen", "left out", "bridged"};
  std::string text = "[choices]\r\ncount=" + std::to_string(choices.size()) + "\r\n";
  for (size_t i = 0; i < choices.size(); ++i) {
    const Choice& choice = choices[i];
    text += "[" + std::to_string(i + 1) + "]\r\ndriver=" + OneLine(choice.driver) + "\r\nlabel=" +
            OneLine(choice.label) + "\r\nstate=" + kStates[choice.state] + "\r\nnote=" + OneLine(choice.note) +
            "\r\n";
  }
  return text;
}

}  // namespace setup
