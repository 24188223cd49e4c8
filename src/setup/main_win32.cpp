// orvale-bridge.exe: one bridge folder under %WINDIR%\twain_64 per 32-bit
// driver under %WINDIR%\twain_32, so that 64-bit applications list it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "companion/backends/driver_host/system_folders_win32.hpp"
#include "setup/bridge_logic.hpp"
#include "setup/system_win32.hpp"
#include "twapp/system_error_win32.hpp"

namespace {

using companion::Narrow;
using companion::Wide;
using namespace setup;

// A driver gets this long to load and answer; a real one may wait for its device.
constexpr DWORD kIdentifyTimeoutMs = 30000;

// The exit statuses at the end repeat the Exit enum in words; a change to one needs the other.
constexpr char kUsage[] =
    "usage: orvale-bridge COMMAND\n"
    "Makes 32-bit TWAIN drivers usable by 64-bit applications: each bridged driver\n"
    "gets a folder of its own under %WINDIR%\\twain_64, which the application lists\n"
    "under the driver's own name.\n"
    "\n"
    "  list             the 32-bit drivers under %WINDIR%\\twain_32, which are bridged,\n"
    "                   and which have a 64-bit driver of the same name (a twin)\n"
    "  list --choices FILE  the same as the setup program's drivers page reads it\n"
    "  add NAME         bridge the driver of that product or file name, or bring its\n"
    "                   bridge up to date; a driver with a 64-bit twin is listed\n"
    "                   as \"NAME (32-bit)\"\n"
    "  add --all        bridge every 32-bit driver that has no 64-bit twin, and\n"
    "                   bring every bridge up to date\n"
    "  remove NAME      take that driver's bridge away\n"
    "  remove --all     take every bridge away\n"
    "  status           the bridges, their drivers and companions, the 32-bit DSM\n"
    "  --help           this text\n"
    "\n"
    "exit status: 0 done; 1 a driver failed or a file could not be made; 2 wrong\n"
    "command line; 3 no such driver or bridge; 4 twain_64 cannot be written (run as\n"
    "administrator).\n";

std::string Describe(const TW_IDENTITY& id) {
  // The precision in %.34s stops printf at the end of a TWAIN string field that has no terminator.
  // A line longer than 199 characters is cut by snprintf, not written past the buffer.
  char text[200];
  std::snprintf(text, sizeof text, "\"%s\" (%.34s, %.34s, version %u.%u, TWAIN %u.%u)", ProductOf(id).c_str(),
                id.Manufacturer, id.ProductFamily, unsigned(id.Version.MajorNum), unsigned(id.Version.MinorNum),
                unsigned(id.ProtocolMajor), unsigned(id.ProtocolMinor));
  return text;
}

// A folder as the user knows it: no trailing backslash.
std::string Shown(const std::wstring& folder) {
  const std::string text = Narrow(folder);
  return !text.empty() && text.back() == '\\' ? text.substr(0, text.size() - 1) : text;
}

// A 64-bit source under twain_64, outside our bridges.
struct Source64 {
  std::string file;  // relative to twain_64
  TW_IDENTITY identity;
};

// What one run knows about the system. main fills `places` and `bridges` before any command runs;
// AskDrivers adds `drivers` and AskSources64 adds `sources64`, each only for the commands that
// need them, as asking means running a child process per file. The functions below hand out
// pointers into these vectors, which hold only while the vectors do not grow.
struct Machine {
  Places places;
  std::vector<Driver> drivers;
  std::vector<Bridge> bridges;
  std::vector<Source64> sources64;
  // Set once the 64-bit sources have been asked, so that AddOne can call AskSources64 for driver
  // after driver and pay for it once.
  bool asked64 = false;
};

// Asks one driver after another, so the waits add up: ten drivers that each use up the 30 seconds
// take five minutes. A driver that gives no identity is kept with its error, which list and add
// report.
void AskDrivers(Machine& machine) {
  for (const std::string& file : FindDsFiles(machine.places.twain32))
    machine.drivers.push_back(
        {file, AskIdentity(machine.places.companion32, machine.places.twain32 + Wide(file), kIdentifyTimeoutMs)});
}

// The 64-bit sources, asked through the 64-bit companion; false when the
// tool has none beside it and so cannot tell which drivers have a twin.
bool AskSources64(Machine& machine) {
  // Tested ahead of `asked64`, so that without the companion each call answers false and callers
  // can still warn.
  if (machine.places.companion64.empty()) return false;
  if (machine.asked64) return true;
  machine.asked64 = true;
  for (const std::string& file : FindDsFiles(machine.places.twain64)) {
    // A bridge is listed under its driver's name. Asked as a source, it would pass for that
    // driver's 64-bit twin.
    if (InOurFolder(file, machine.bridges)) continue;
    const IdentityAnswer answer =
        AskIdentity(machine.places.companion64, machine.places.twain64 + Wide(file), kIdentifyTimeoutMs);
    // A source that does not answer is dropped without a message; it can then neither be a twin
    // nor force a suffixed name.
    if (answer.identity) machine.sources64.push_back({file, *answer.identity});
  }
  return true;
}

// A warning only: callers go on, and the exit status is not changed by it.
void NoCheck(const Machine& machine, const std::string& what) {
  std::fprintf(stderr,
               "orvale-bridge: warning: could not check for 64-bit drivers of the same name as %s: there is no "
               "64-bit %s beside the tool (%s); an application may list two sources of one name\n",
               what.c_str(), kCompanion, Narrow(machine.places.tool + Wide(kCompanion)).c_str());
}

// Finds nothing until AskSources64 has filled `sources64`, so null means "no twin" only after that
// call returned true. With several twins the first one found is returned.
const Source64* TwinOf(const Machine& machine, const TW_IDENTITY& driver) {
  for (const Source64& source : machine.sources64)
    if (IsTwin(driver, source.identity)) return &source;
  return nullptr;
}

std::vector<TW_IDENTITY> Identities64(const Machine& machine) {
  std::vector<TW_IDENTITY> identities;
  for (const Source64& source : machine.sources64) identities.push_back(source.identity);
  return identities;
}

// The bridge of a driver: the one naming its file, else, for one that
// names none, the one of its product in a 32-bit companion.
const Bridge* BridgeOf(const Machine& machine, const Driver& driver) {
  // All bridges are searched by file before any is tried by product; in a single pass, an earlier
  // bridge that names no file could win over a later one that names exactly this driver.
  for (const Bridge& bridge : machine.bridges)
    if (SameText(bridge.driver.file, driver.file)) return &bridge;
  if (!driver.answer.identity) return nullptr;
  for (const Bridge& bridge : machine.bridges)
    if (bridge.driver.file.empty() && bridge.companionBitness == 32 &&
        bridge.driver.product == ProductOf(*driver.answer.identity))
      return &bridge;
  return nullptr;
}

// Replaces a file that is already there. A write that stops short counts as a failure, like one
// that fails outright.
bool WriteText(const std::string& path, const std::string& text) {
  const HANDLE file =
      CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
  // CloseHandle stands first so that it runs even when the write failed; the other way round, &&
  // would skip it and leave the handle open.
  return CloseHandle(file) && ok;
}

int List(Machine& machine, const std::string& choicesPath) {
  AskDrivers(machine);
  // Has to come before the loop, as TwinOf looks only at what this call has gathered.
  const bool checked = AskSources64(machine);
  std::vector<Choice> choices;
  std::printf("32-bit drivers in %s:\n", Shown(machine.places.twain32).c_str());
  if (machine.drivers.empty()) std::printf("  none\n");
  for (const Driver& driver : machine.drivers) {
    const Bridge* bridge = BridgeOf(machine, driver);
    const Source64* twin = driver.answer.identity ? TwinOf(machine, *driver.answer.identity) : nullptr;
    // Recorded before the check for an identity below, so that a driver that cannot be asked still
    // gets its section in the choices file. An empty string stands for "no bridge" or "no twin".
    choices.push_back(ChoiceOf(driver, bridge ? bridge->folder : "", twin ? twin->file : ""));
    if (!driver.answer.identity) {
      std::printf("  %s: cannot be asked: %s\n", driver.file.c_str(), driver.answer.error.c_str());
      continue;
    }
    std::printf("  %s %s\n    %s\n", driver.file.c_str(), Describe(*driver.answer.identity).c_str(),
                bridge ? ("bridged: twain_64\\" + bridge->folder).c_str() : "not bridged");
    if (twin)
      std::printf("    64-bit twin: twain_64\\%s %s: applications use that one; this driver is bridged only "
                  "when named, as \"%s\"\n",
                  twin->file.c_str(), Describe(twin->identity).c_str(),
                  TwinName(*driver.answer.identity).c_str());
  }
  if (!checked && !machine.drivers.empty()) NoCheck(machine, "these drivers");
  // The only failure that changes list's exit status; drivers that did not answer are reported
  // above and leave it at 0.
  if (!choicesPath.empty() && !WriteText(choicesPath, ChoicesFile(choices))) {
    std::fprintf(stderr, "orvale-bridge: cannot write %s: %s\n", choicesPath.c_str(),
                 twapp::SystemErrorText(GetLastError()).c_str());
    return kExitFailed;
  }
  return kExitOk;
}

int Status(Machine& machine) {
  wchar_t wow[MAX_PATH];
  const UINT length = GetSystemWow64DirectoryW(wow, MAX_PATH);
  // The call returns 0 where there is no 32-bit system folder, as on 32-bit Windows, and the size
  // it needs when the buffer is too small. In both cases the path stays empty and the next check
  // moves on to the 1.x file in the Windows folder.
  const std::wstring dsm = length && length < MAX_PATH ? std::wstring(wow, length) + L"\\" TW_DSM_FILE : L"";
  const std::string legacy = Narrow(machine.places.windows) + TW_DSM1_FILE;
  if (!dsm.empty() && companion::FileExists(dsm))
    std::printf("32-bit DSM: %s\n", Narrow(dsm).c_str());
  else if (companion::FileExists(Wide(legacy)))
    std::printf("32-bit DSM: no " TW_DSM_FILE " in SysWOW64; the bridges use %s (TWAIN 1.x)\n", legacy.c_str());
  else
    std::printf("32-bit DSM: none: install the scanner's software, which brings one\n");
  std::printf("bridges in %s:\n", Shown(machine.places.twain64).c_str());
  if (machine.bridges.empty()) std::printf("  none\n");
  for (const Bridge& bridge : machine.bridges) {
    const std::string file = bridge.driver.file.empty() ? "found by name" : bridge.driver.file;
    // file= is absolute, or relative to the source folder of the
    // companion's bitness, as the companion reads it.
    const std::wstring wide = Wide(bridge.driver.file);
    // Only a drive letter makes a path absolute here: "C:\acme\scan.ds" is used as it is, while
    // "acme\scan.ds" is looked for under the folder chosen in the next line.
    const bool absolute = wide.size() > 2 && wide[1] == L':';
    const std::wstring& folder = bridge.companionBitness == 64 ? machine.places.twain64 : machine.places.twain32;
    // A bridge that names no file finds its driver by name, so there is no path to check and it is
    // not shown as missing.
    const bool present = bridge.driver.file.empty() || companion::FileExists(absolute ? wide : folder + wide);
    std::printf("  %s: \"%s\" (%s%s), %d-bit companion, identity %s%s\n", bridge.folder.c_str(),
                bridge.driver.product.c_str(), file.c_str(), present ? "" : ", missing",
                bridge.companionBitness, bridge.driver.identity ? "cached" : "not cached",
                bridge.driver.name.empty() ? "" : (", listed as \"" + bridge.driver.name + "\"").c_str());
  }
  return kExitOk;
}

// Needs a driver that has answered, as the identity is read without a check; Add sorts out the
// others first. `existing` is the driver's own bridge, or null for a new one.
int AddOne(Machine& machine, const Driver& driver, const Bridge* existing) {
  const TW_IDENTITY& identity = *driver.answer.identity;
  const std::string product = ProductOf(identity);
  // Has to run before BridgeName, which compares against the sources gathered here. If they could
  // not be asked, the list is empty and the bridge takes the driver's own name, with a warning at
  // the end.
  const bool checked = AskSources64(machine);
  const std::string name = BridgeName(identity, Identities64(machine));
  // A bridge keeps its folder; a new one is named as it is listed.
  const std::string folder = existing ? existing->folder : FolderName(name.empty() ? product : name);
  const std::wstring path = machine.places.twain64 + Wide(folder);
  const Bridge* taken = nullptr;
  for (const Bridge& bridge : machine.bridges)
    if (SameText(bridge.folder, folder)) taken = &bridge;
  // `bridges` holds the folders that passed IsBridge, so a path that exists without being among
  // them belongs to something else and must not be written to.
  if (!taken && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "orvale-bridge: %s is there and is not a bridge: left alone, \"%s\" not bridged\n",
                 Narrow(path).c_str(), product.c_str());
    return kExitFailed;
  }
  // Two drivers that call themselves by one name cannot both be listed apart.
  if (taken && taken != existing) {
    std::fprintf(stderr, "orvale-bridge: %s already bridges \"%s\" of %s: %s not bridged\n", Narrow(path).c_str(),
                 taken->driver.product.c_str(), taken->driver.file.c_str(), driver.file.c_str());
    return kExitFailed;
  }
  // Bridging again brings the folder up to date with this tool's files.
  const DWORD error = CreateBridge(machine.places, folder, driver.file, identity, name, existing != nullptr);
  if (error) {
    std::fprintf(stderr, "orvale-bridge: cannot write %s: %s\n", Narrow(path).c_str(),
                 twapp::SystemErrorText(error).c_str());
    // Has an exit status of its own, which lets Add stop early and tells the caller that other
    // rights are needed.
    if (error == ERROR_ACCESS_DENIED) {
      std::fprintf(stderr, "orvale-bridge: run it as an administrator\n");
      return kExitNotWritable;
    }
    if (error == ERROR_SHARING_VIOLATION)
      std::fprintf(stderr, "orvale-bridge: close the applications that use the bridge first\n");
    return kExitFailed;
  }
  std::printf("%s %s%s: %s\n", existing ? "updated the bridge of" : "bridged", Describe(identity).c_str(),
              name.empty() ? "" : (" as \"" + name + "\"").c_str(), Narrow(path).c_str());
  if (!name.empty())
    std::printf("  (a 64-bit source named \"%s\" is installed too: this bridge is listed under a name of its own)\n",
                product.c_str());
  if (!checked) NoCheck(machine, "\"" + product + "\"");
  return kExitOk;
}

// Keeps the first failure, not the highest number: Worst(0, 4) is 4, but Worst(1, 4) stays 1.
int Worst(int a, int b) { return a == kExitOk ? b : a; }

int Add(Machine& machine, const std::string& name) {
  const bool all = name == "--all";
  AskDrivers(machine);
  int status = kExitOk;
  bool matched = false;
  for (const Driver& driver : machine.drivers) {
    // Empty for a driver that did not answer, which can then be named only by its file.
    const std::string product = driver.answer.identity ? ProductOf(*driver.answer.identity) : "";
    if (!all && !NameMatches(name, product, driver.file)) continue;
    // Set before the identity is checked, so that a named driver that is there but does not answer
    // ends in status 1 and not in "no such driver".
    matched = true;
    if (!driver.answer.identity) {
      std::fprintf(stderr, "orvale-bridge: driver %s cannot be bridged: %s\n",
                   Narrow(machine.places.twain32 + Wide(driver.file)).c_str(), driver.answer.error.c_str());
      status = Worst(status, kExitFailed);
      continue;
    }
    const Bridge* existing = BridgeOf(machine, driver);
    // --all leaves out a driver whose 64-bit twin applications use
    // directly, unless it was bridged on purpose before.
    if (all && !existing && AskSources64(machine)) {
      // The sources are asked only once a driver without a bridge turns up under --all. When they
      // cannot be asked, the driver is bridged all the same and AddOne prints the warning.
      if (const Source64* twin = TwinOf(machine, *driver.answer.identity)) {
        // Suggests the file and not the product, since the path relative to twain_32 picks out
        // this one driver even when two share a product name.
        std::printf("left out %s: its 64-bit twin twain_64\\%s is installed (orvale-bridge add \"%s\" bridges it "
                    "as \"%s\")\n",
                    Describe(*driver.answer.identity).c_str(), twin->file.c_str(), driver.file.c_str(),
                    TwinName(*driver.answer.identity).c_str());
        continue;
      }
    }
    status = Worst(status, AddOne(machine, driver, existing));
    // The remaining drivers would be written to the same twain_64, so going on would only repeat
    // the message.
    if (status == kExitNotWritable) return status;
  }
  if (!matched && !all) {
    std::fprintf(stderr, "orvale-bridge: no 32-bit driver named \"%s\" in %s (orvale-bridge list shows them)\n",
                 name.c_str(), Shown(machine.places.twain32).c_str());
    return kExitNoSuchDriver;
  }
  if (!matched) std::printf("no 32-bit drivers in %s\n", Shown(machine.places.twain32).c_str());
  return status;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

int Remove(Machine& machine, const std::string& name) {
  const bool all = name == "--all";
  int status = kExitOk;
  bool matched = false;
  for (const Bridge& bridge : machine.bridges) {
    // A bridge answers to its folder, its driver's product or file, and the name it is listed
    // under. That last one may be empty, but the parser lets no empty name through, so it cannot
    // match by accident.
    if (!all && !SameText(name, bridge.folder) && !NameMatches(name, bridge.driver.product, bridge.driver.file) &&
        !SameText(name, bridge.driver.name))
      continue;
    matched = true;
    const std::string path = Narrow(machine.places.twain64 + Wide(bridge.folder));
    const Removal removal = RemoveBridge(machine.places.twain64, bridge.folder);
    if (!removal.folderStays) {
      std::printf("removed %s\n", path.c_str());
    } else if (removal.remaining.empty() && removal.error == ERROR_DIR_NOT_EMPTY) {
      // Our three files are gone and only the other files hold the folder, so this counts as done
      // and leaves the status alone.
      std::printf("removed the bridge's files; %s holds other files and stays\n", path.c_str());
    } else {
      // An error of 0 with the folder still there means that the calls reported success but the
      // folder was found afterwards. It is treated, and worded below, as access denied.
      const bool denied = removal.error == ERROR_ACCESS_DENIED || removal.error == ERROR_WRITE_PROTECT ||
                          removal.error == ERROR_SHARING_VIOLATION || removal.error == 0;
      std::fprintf(stderr, "orvale-bridge: cannot remove %s: %s; %s\n", path.c_str(),
                   twapp::SystemErrorText(removal.error ? removal.error : ERROR_ACCESS_DENIED).c_str(),
                   removal.remaining.empty() ? "the folder stays"
                                             : ("still there: " + Joined(removal.remaining)).c_str());
      if (denied)
        std::fprintf(stderr, "orvale-bridge: run it as an administrator, with the applications that use the "
                             "bridge closed\n");
      status = Worst(status, denied ? kExitNotWritable : kExitFailed);
    }
  }
  if (!matched && !all) {
    std::fprintf(stderr, "orvale-bridge: no bridge of \"%s\" in %s\n", name.c_str(),
                 Shown(machine.places.twain64).c_str());
    return kExitNoSuchDriver;
  }
  if (!matched) std::printf("no bridges in %s\n", Shown(machine.places.twain64).c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Parsed before anything is looked up, so that --help and a wrong command line get their answer
  // even when the tool's own files are missing.
  const Command command = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!command.error.empty()) {
    std::fprintf(stderr, "orvale-bridge: %s\nrun orvale-bridge --help for the commands\n", command.error.c_str());
    return kExitUsage;
  }
  if (command.kind == Command::kHelp) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  Machine machine;
  std::string missing;
  if (!LocatePlaces(machine.places, missing)) {
    std::fprintf(stderr, "orvale-bridge: %s is missing: install the bridge again\n", missing.c_str());
    return kExitFailed;
  }
  // Needed by each command: AskSources64 skips these folders, BridgeOf searches them, and status
  // and remove go through them.
  machine.bridges = FindBridges(machine.places.twain64);
  switch (command.kind) {
    case Command::kList: return List(machine, command.choices);
    case Command::kStatus: return Status(machine);
    case Command::kAdd: return Add(machine, command.name);
    // Only kRemove gets here, as kHelp has returned above. A new kind needs its own case, or it
    // would remove bridges.
    default: return Remove(machine, command.name);
  }
}
