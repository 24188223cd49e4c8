// The setup tool's decisions, apart from the system so that they build
// natively: the folder a bridge gets, which folders are bridges, which
// driver or bridge a name on the command line means, and what the
// companion's identity query answered.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "twain/twain.hpp"

namespace setup {

// Exit statuses of orvale-bridge.exe.
enum Exit : int {
  kExitOk = 0,
  kExitFailed = 1,         // a driver that does not load or answer, a copy that failed
  kExitUsage = 2,          // the command line is wrong
  kExitNoSuchDriver = 3,   // no driver or bridge of that name
  kExitNotWritable = 4,    // twain_64 cannot be written (not an administrator)
  kExitSameName = 5,       // bridged, but a 64-bit source of that name is installed too
};

// The files that make a folder under twain_64 a bridge of ours.
inline constexpr char kBridgeModule[] = "Orvale64.ds";
inline constexpr char kCompanion[] = "Ferrox.exe";
inline constexpr char kSettings[] = "Ferrox.ini";

// A folder name for a driver's product name: characters a Windows file
// name cannot hold (path separators, reserved characters, control codes)
// become '_', trailing dots and blanks go (Windows drops them), a reserved
// device name (CON, NUL, COM1 ...) gets a '_', and a name with nothing left
// ("", "..") becomes "Driver".
std::string FolderName(const std::string& product);

// A folder is ours when it holds our data source and a Ferrox.ini that
// names a driver; anything else under twain_64 is never touched.
bool IsBridge(bool hasBridgeModule, bool settingsNameDriver);

// What the companion's --identify answered: the identity, or why not.
struct IdentityAnswer {
  std::optional<TW_IDENTITY> identity;
  std::string error;  // set when there is no identity
};
// `output` is the companion's standard output, `exitCode` its status.
IdentityAnswer ParseIdentityAnswer(const std::string& output, unsigned long exitCode);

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

// "Name" without regard to ASCII case.
bool SameText(const std::string& a, const std::string& b);

}  // namespace setup
