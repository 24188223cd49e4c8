// What the setup tool asks of Windows: where things are, the drivers and
// bridges found there, a driver's identity through a companion, and
// making and removing bridge folders.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "companion/backends/driver_host/ferrox_ini.hpp"
#include "setup/bridge_logic.hpp"

namespace setup {

struct Places {
  std::wstring windows, twain32, twain64;  // with trailing backslash
  std::wstring bridgeModule;      // Orvale64.ds to copy
  std::wstring companion32;       // the 32-bit Ferrox.exe to copy, and to ask drivers with
  std::wstring companion64;       // the 64-bit Ferrox.exe beside the tool, if there is one
  std::wstring tool;              // the tool's folder, with trailing backslash
};

// Orvale64.ds beside the tool; the 32-bit companion from x86\Ferrox.exe
// beside it (installed) or, from the build tree, ..\..\win32\bin. False,
// with what is missing, when a file to copy is not there.
bool LocatePlaces(Places& places, std::string& missing);

// .ds files under `folder`, as paths relative to it, in the order found.
std::vector<std::string> FindDsFiles(const std::wstring& folder);

// The identity of the driver at `path`, asked by `companion --identify`,
// which gets at most `timeoutMs` to answer.
IdentityAnswer AskIdentity(const std::wstring& companion, const std::wstring& path, DWORD timeoutMs);

struct Bridge {
  std::string folder;          // its name under twain_64
  companion::ini::HostedDriver driver;
  int companionBitness = 0;    // 32 or 64 from Ferrox.exe's header, 0 when missing
};
// The folders under twain_64 that are ours.
std::vector<Bridge> FindBridges(const std::wstring& twain64);

// Makes twain_64\folder with the data source, the 32-bit companion and a
// Ferrox.ini naming the driver with its identity (and `name`, the bridge's
// own, when not empty): built under a temporary name, then the bridge that
// was there (`replace`) moved aside and the new one renamed into place, so
// that a failure leaves what was there before; files not ours in the old
// folder move into the new one. Returns the Windows error, 0 on success.
DWORD CreateBridge(const Places& places, const std::string& folder, const std::string& driverFile,
                   const TW_IDENTITY& identity, const std::string& name, bool replace);

// What removing a bridge left: our files still there, whether the folder
// stays, and the first Windows error (0: none; ERROR_DIR_NOT_EMPTY alone
// when only files not ours keep the folder).
struct Removal {
  std::vector<std::string> remaining;
  bool folderStays = false;
  DWORD error = 0;
};
// Deletes a bridge's files and then its folder, and looks at what is left.
Removal RemoveBridge(const std::wstring& twain64, const std::string& folder);

// Whether a 64-bit source at `file` (relative to twain_64) lies in a bridge
// or a staging folder of ours.
bool InOurFolder(const std::string& file, const std::vector<Bridge>& bridges);

}  // namespace setup
