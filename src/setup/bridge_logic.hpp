// The setup tool's decisions, apart from the system so that they build
// natively: the folder a bridge gets, which folders are bridges, which
// driver or bridge a name on the command line means.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "companion/backends/driver_host/identity_answer.hpp"
#include "twain/names.hpp"
#include "twain/twain.hpp"
#include "version/file_names.h"

namespace setup {

// Exit statuses of orvale-bridge.exe.
enum Exit : int {
  kExitOk = 0,
  kExitFailed = 1,         // a driver that does not load or answer, a copy that failed
  kExitUsage = 2,          // the command line is wrong
  kExitNoSuchDriver = 3,   // no driver or bridge of that name
  kExitNotWritable = 4,    // twain_64 cannot be written (not an administrator)
};

// The files that make a folder under twain_64 a bridge of ours.
inline constexpr char kBridgeModule[] = ORVALE_NAME_DATA_SOURCE;
inline constexpr char kCompanion[] = ORVALE_NAME_COMPANION;
inline constexpr char kSettings[] = ORVALE_NAME_SETTINGS;

// A folder name for a driver's product name: characters a Windows file
// name cannot hold (path separators, reserved characters, control codes)
// become '_', trailing dots and blanks go (Windows drops them), a reserved
// device name (CON, NUL, COM1 ...) gets a '_', and a name with nothing left
// ("", "..") becomes "Driver".
std::string FolderName(const std::string& product);

// A folder is ours when it holds our data source and a Ferrox.ini that
// names a driver; anything else under twain_64 is never touched.
bool IsBridge(bool hasBridgeModule, bool settingsNameDriver);

// What the companion's --identify answered: the identity, or why not (the
// driver host's identity query and its reader).
using companion::IdentityAnswer;

// One 32-bit driver found under twain_32.
struct Driver {
  std::string file;      // relative to twain_32, as Ferrox.ini's file= holds it
  IdentityAnswer answer;
};

// Whether a name on the command line means this product or file: the
// product name, the file's name with or without ".ds", or its path relative
// to twain_32, all without regard to case.
bool NameMatches(const std::string& name, const std::string& product, const std::string& file);

std::string ProductOf(const TW_IDENTITY& identity);

// A 32-bit driver's twin is a 64-bit source of the same product and, where
// both give one, the same manufacturer (without regard to case): most
// makers install both, and such a driver is not bridged unless asked for.
bool IsTwin(const TW_IDENTITY& driver32, const TW_IDENTITY& source64);

// The name a driver's bridge is listed under, for Ferrox.ini's [driver]
// name=: empty (the driver's own) unless a 64-bit source has that product
// name, then the product with " (32-bit)", cut to fit a TWAIN name.
std::string BridgeName(const TW_IDENTITY& driver32, const std::vector<TW_IDENTITY>& sources64);
// The product with " (32-bit)", cut to fit a TWAIN name.
std::string TwinName(const TW_IDENTITY& driver32);

// What the command line asks. `error` says what is wrong with it, when
// it is.
struct Command {
  enum Kind { kHelp, kList, kStatus, kAdd, kRemove } kind = kHelp;
  std::string name;     // add and remove: a driver's or bridge's name, or "--all"
  std::string choices;  // list --choices FILE: where the choices go
  std::string error;
};
Command ParseCommandLine(const std::vector<std::string>& args);

// One driver as the setup program's drivers page offers it.
struct Choice {
  enum State { kChosen, kLeftOut, kBridged } state = kChosen;
  std::string driver;  // its file, relative to twain_32: what add is given
  std::string label;   // the driver as the user knows it
  std::string note;    // why it is left out, or that it is bridged
};
// The choice for a driver: bridged already (`bridgeFolder` not empty),
// left out when it did not answer or has a 64-bit twin (`twinFile` not
// empty), chosen otherwise.
Choice ChoiceOf(const Driver& driver, const std::string& bridgeFolder, const std::string& twinFile);
// The choices as a profile file the setup program reads: [choices]
// count=N, then sections [1] .. [N] with driver=, label=, state= (chosen,
// left out, bridged) and note=.
std::string ChoicesFile(const std::vector<Choice>& choices);

// Names compare as everywhere in the project: without regard to case.
using twain::SameText;

}  // namespace setup
