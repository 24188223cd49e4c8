// orvale-bridge.exe: one bridge folder under %WINDIR%\twain_64 per 32-bit
// driver under %WINDIR%\twain_32, so that 64-bit applications list it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "companion/host_system_win32.hpp"
#include "setup/bridge_logic.hpp"
#include "setup/system_win32.hpp"

namespace {

using companion::Narrow;
using companion::Wide;
using namespace setup;

// A driver gets this long to load and answer; a real one may wait for its device.
constexpr DWORD kIdentifyTimeoutMs = 30000;

// The numbers at the end repeat enum Exit in bridge_logic.hpp and must change with it. The text
// goes out through fputs, so its percent signs are literal; as a printf format they would be read
// as conversions.
constexpr char kUsage[] =
    "usage: orvale-bridge COMMAND\n"
    "Makes 32-bit TWAIN drivers usable by 64-bit applications: each bridged driver\n"
    "gets a folder of its own under %WINDIR%\\twain_64, which the application lists\n"
    "under the driver's own name.\n"
    "\n"
    "  list             the 32-bit drivers under %WINDIR%\\twain_32, and which are bridged\n"
    "  add NAME         bridge the driver of that product or file name\n"
    "  add --all        bridge every 32-bit driver\n"
    "  remove NAME      take that driver's bridge away\n"
    "  remove --all     take every bridge away\n"
    "  status           the bridges, their drivers and companions, the 32-bit DSM\n"
    "  --help           this text\n"
    "\n"
    "exit status: 0 done; 1 a driver failed or a file could not be made; 2 wrong\n"
    "command line; 3 no such driver or bridge; 4 twain_64 cannot be written (run as\n"
    "administrator); 5 bridged, but a 64-bit source of the same name is installed.\n";

// ProductOf bounds the product name and %.34s the other two, so a field without a terminating zero
// is not read far past its end. snprintf cuts whatever exceeds the buffer.
std::string Describe(const TW_IDENTITY& id) {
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

// What one run knows. main fills places and then bridges, once, before the command starts; drivers
// stays empty until AskDrivers runs, which List and Add do and Status and Remove do not.
struct Machine {
  Places places;
  std::vector<Driver> drivers;
  std::vector<Bridge> bridges;
};

// Starts one companion process per file, one after another, so a driver that crashes or hangs
// costs only its own answer, at most about the timeout each. A driver that fails is still added,
// with the reason in answer.error, so that callers can report it.
void AskDrivers(Machine& machine) {
  for (const std::string& file : FindDsFiles(machine.places.twain32))
    machine.drivers.push_back(
        {file, AskIdentity(machine.places.companion32, machine.places.twain32 + Wide(file), kIdentifyTimeoutMs)});
}

// Matches by file and not by product, because a driver that could not be asked has no product and
// two drivers may share one. The pointer refers into machine.bridges and holds only while that
// vector is unchanged.
const Bridge* BridgeOf(const Machine& machine, const Driver& driver) {
  for (const Bridge& bridge : machine.bridges)
    if (SameText(bridge.driver.file, driver.file)) return &bridge;
  return nullptr;
}

int List(Machine& machine) {
  AskDrivers(machine);
  std::printf("32-bit drivers in %s:\n", Shown(machine.places.twain32).c_str());
  if (machine.drivers.empty()) std::printf("  none\n");
  for (const Driver& driver : machine.drivers) {
    // A driver without an answer is part of the listing, not a failure of the command: the loop
    // goes on and the status stays 0.
    if (!driver.answer.identity) {
      std::printf("  %s: cannot be asked: %s\n", driver.file.c_str(), driver.answer.error.c_str());
      continue;
    }
    const Bridge* bridge = BridgeOf(machine, driver);
    std::printf("  %s %s\n    %s\n", driver.file.c_str(), Describe(*driver.answer.identity).c_str(),
                bridge ? ("bridged: twain_64\\" + bridge->folder).c_str() : "not bridged");
  }
  return kExitOk;
}

int Status(Machine& machine) {
  wchar_t wow[MAX_PATH];
  const UINT length = GetSystemWow64DirectoryW(wow, MAX_PATH);
  // The call returns 0 where there is no SysWOW64, and the needed size when the buffer is too
  // small. Both leave dsm empty, which skips the first test below and goes on to twain_32.dll.
  const std::wstring dsm = length && length < MAX_PATH ? std::wstring(wow, length) + L"\\TWAINDSM.dll" : L"";
  const std::string legacy = Narrow(machine.places.windows) + "twain_32.dll";
  if (!dsm.empty() && companion::FileExists(dsm))
    std::printf("32-bit DSM: %s\n", Narrow(dsm).c_str());
  else if (companion::FileExists(Wide(legacy)))
    std::printf("32-bit DSM: no TWAINDSM.dll in SysWOW64; the bridges use %s (TWAIN 1.x)\n", legacy.c_str());
  else
    std::printf("32-bit DSM: none: install the scanner's software, which brings one\n");
  std::printf("bridges in %s:\n", Shown(machine.places.twain64).c_str());
  if (machine.bridges.empty()) std::printf("  none\n");
  for (const Bridge& bridge : machine.bridges) {
    // Settings may name a product without a file. Such a bridge is shown as "found by name" and is
    // never reported missing, since there is no path to check.
    const std::string file = bridge.driver.file.empty() ? "found by name" : bridge.driver.file;
    // file= is relative to twain_32 for the 32-bit companion, or absolute.
    const std::wstring wide = Wide(bridge.driver.file);
    // "C:\scan\a.ds" has its colon at index 1 and is checked as it stands; "acme\a.ds" is checked
    // below twain_32.
    const bool absolute = wide.size() > 2 && wide[1] == L':';
    const bool present =
        bridge.driver.file.empty() || companion::FileExists(absolute ? wide : machine.places.twain32 + wide);
    std::printf("  %s: \"%s\" (%s%s), %d-bit companion, identity %s\n", bridge.folder.c_str(),
                bridge.driver.product.c_str(), file.c_str(), present ? "" : ", missing",
                bridge.companionBitness, bridge.driver.identity ? "cached" : "not cached");
  }
  return kExitOk;
}

// 64-bit sources outside our bridges with `product` as their name, asked
// through the 64-bit companion when the tool has one beside it.
std::vector<std::string> SameNamed64(const Machine& machine, const std::string& product,
                                     const std::string& bridgeFolder) {
  std::vector<std::string> found;
  // Without a 64-bit companion nothing can be asked, so the result is empty and AddOne reports
  // plain success.
  if (machine.places.companion64.empty()) return found;
  for (const std::string& file : FindDsFiles(machine.places.twain64)) {
    // The first folder of the relative path: "acme\sub\a.ds" gives "acme". A file directly in
    // twain_64 has no backslash, so its whole name is used.
    const std::string top = file.substr(0, file.find('\\'));
    // bridgeFolder is passed separately because machine.bridges was read before this bridge was
    // made. The suffix, 11 characters long, marks CreateBridge's staging folders, which hold a
    // copy of our own data source.
    bool ours = SameText(top, bridgeFolder) ||
                (top.size() > 11 && top.compare(top.size() - 11, 11, ".orvale-new") == 0);
    for (const Bridge& bridge : machine.bridges) ours = ours || SameText(bridge.folder, top);
    if (ours) continue;
    const IdentityAnswer answer =
        AskIdentity(machine.places.companion64, machine.places.twain64 + Wide(file), kIdentifyTimeoutMs);
    // This comparison is exact, unlike SameText: a source whose name differs only in case is not
    // reported. One that fails to answer is passed over silently.
    if (answer.identity && ProductOf(*answer.identity) == product) found.push_back(file);
  }
  return found;
}

// Needs a driver whose identity is set; Add checks that first. The checks before CreateBridge
// change nothing on disk, so a refusal leaves twain_64 as it was.
int AddOne(Machine& machine, const Driver& driver) {
  const TW_IDENTITY& identity = *driver.answer.identity;
  const std::string product = ProductOf(identity);
  const std::string folder = FolderName(product);
  const std::wstring path = machine.places.twain64 + Wide(folder);
  const Bridge* existing = nullptr;
  for (const Bridge& bridge : machine.bridges)
    if (SameText(bridge.folder, folder)) existing = &bridge;
  // Anything at this path that FindBridges did not recognise, file or folder, belongs to someone
  // else. Going on would also be in vain, as the finished folder is moved to this name and the
  // move needs it free.
  if (!existing && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "orvale-bridge: %s is there and is not a bridge: left alone, \"%s\" not bridged\n",
                 Narrow(path).c_str(), product.c_str());
    return kExitFailed;
  }
  // Two drivers that call themselves by one name cannot both be listed apart.
  if (existing && !SameText(existing->driver.file, driver.file)) {
    // Different products can meet here too, since FolderName maps "A/B" and "A:B" both to "A_B".
    // The bridge that is there keeps its driver.
    std::fprintf(stderr, "orvale-bridge: %s already bridges \"%s\" of %s: %s not bridged\n", Narrow(path).c_str(),
                 product.c_str(), existing->driver.file.c_str(), driver.file.c_str());
    return kExitFailed;
  }
  // Bridging again brings the folder up to date with this tool's files.
  const DWORD error = CreateBridge(machine.places, folder, driver.file, identity, existing != nullptr);
  if (error) {
    std::fprintf(stderr, "orvale-bridge: cannot write %s: %s\n", Narrow(path).c_str(), ErrorText(error).c_str());
    // Access denied has its own status because Add stops on it, while other errors let the next
    // driver be tried.
    if (error == ERROR_ACCESS_DENIED) {
      std::fprintf(stderr, "orvale-bridge: run it as an administrator\n");
      return kExitNotWritable;
    }
    if (error == ERROR_SHARING_VIOLATION)
      std::fprintf(stderr, "orvale-bridge: close the applications that use the bridge first\n");
    return kExitFailed;
  }
  std::printf("bridged %s: %s\n", Describe(identity).c_str(), Narrow(path).c_str());
  // Asked only once the bridge stands: a twin is a warning, and the new bridge is kept even though
  // the status becomes 5.
  const std::vector<std::string> twins = SameNamed64(machine, product, folder);
  for (const std::string& twin : twins)
    std::fprintf(stderr,
                 "orvale-bridge: warning: a 64-bit source named \"%s\" is installed too (twain_64\\%s): "
                 "applications list both under that name, the 64-bit one in process and this bridge; "
                 "one that opens its source by name gets the one the DSM lists first\n",
                 product.c_str(), twin.c_str());
  return twins.empty() ? kExitOk : kExitSameName;
}

// Keeps the first status that is not 0: after a 1, a later 4 or 5 still leaves 1.
int Worst(int a, int b) { return a == kExitOk ? b : a; }

// NAME may match several drivers, and each match is bridged. With --all, an empty twain_32 is not
// an error and gives status 0; a NAME without a match gives 3.
int Add(Machine& machine, const std::string& name) {
  const bool all = name == "--all";
  // Even a single NAME needs every driver asked, because a product name is known only from the
  // driver's answer.
  AskDrivers(machine);
  int status = kExitOk;
  bool matched = false;
  for (const Driver& driver : machine.drivers) {
    // Without an identity the product is empty, so the driver can still be matched by its file
    // name, and the user then gets the reason it failed instead of "no such driver".
    const std::string product = driver.answer.identity ? ProductOf(*driver.answer.identity) : "";
    if (!all && !NameMatches(name, product, driver.file)) continue;
    matched = true;
    if (!driver.answer.identity) {
      std::fprintf(stderr, "orvale-bridge: driver %s cannot be bridged: %s\n",
                   Narrow(machine.places.twain32 + Wide(driver.file)).c_str(), driver.answer.error.c_str());
      status = Worst(status, kExitFailed);
      continue;
    }
    status = Worst(status, AddOne(machine, driver));
    // No further driver is tried while the status kept is 4, since their bridges would go into the
    // same twain_64.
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

// Works from the bridges' own settings and asks no driver, so a bridge can be removed after its
// driver is gone or no longer loads.
int Remove(Machine& machine, const std::string& name) {
  const bool all = name == "--all";
  int status = kExitOk;
  bool matched = false;
  for (const Bridge& bridge : machine.bridges) {
    // The folder's name is accepted as well because it can differ from the product: a driver named
    // "A/B" has its bridge in "A_B".
    if (!all && !SameText(name, bridge.folder) && !NameMatches(name, bridge.driver.product, bridge.driver.file))
      continue;
    matched = true;
    const std::wstring path = machine.places.twain64 + Wide(bridge.folder);
    const DWORD error = RemoveBridge(machine.places.twain64, bridge.folder);
    if (!error) {
      std::printf("removed %s\n", Narrow(path).c_str());
    } else if (error == ERROR_DIR_NOT_EMPTY) {
      // The bridge's own three files are gone at this point, so the command counts as done and the
      // status is left alone.
      std::fprintf(stderr, "orvale-bridge: removed the bridge's files; %s holds other files and stays\n",
                   Narrow(path).c_str());
    } else {
      std::fprintf(stderr, "orvale-bridge: cannot remove %s: %s%s\n", Narrow(path).c_str(), ErrorText(error).c_str(),
                   error == ERROR_ACCESS_DENIED ? "; run it as an administrator, with the applications that "
                                                  "use it closed" : "");
      // The loop continues after a failure, so with --all one bridge in use does not keep the
      // others from being removed.
      status = Worst(status, error == ERROR_ACCESS_DENIED ? kExitNotWritable : kExitFailed);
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

// Arguments are checked before anything is looked up, so a wrong command line gives status 2 even
// when the tool's files are missing. Help that was asked for goes to stdout with status 0, usage
// after a mistake to stderr.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  const std::string command = args.empty() ? "" : args[0];
  const bool named = command == "add" || command == "remove";
  // add and remove take exactly one argument, list and status none: "add" alone, "list x" and an
  // empty command line all end here.
  if (!(named ? args.size() == 2 : args.size() == 1 && (command == "list" || command == "status"))) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  Machine machine;
  std::string missing;
  // Comes before FindBridges, which needs the twain_64 path set here. Every command requires the
  // tool's files, including those that only read.
  if (!LocatePlaces(machine.places, missing)) {
    std::fprintf(stderr, "orvale-bridge: %s is missing: install the bridge again\n", missing.c_str());
    return kExitFailed;
  }
  // Read once and not refreshed; the commands work on this picture of twain_64.
  machine.bridges = FindBridges(machine.places.twain64);
  if (command == "list") return List(machine);
  if (command == "status") return Status(machine);
  if (command == "add") return Add(machine, args[1]);
  return Remove(machine, args[1]);
}
