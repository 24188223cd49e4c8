/*
 * Prints a report on the machine's TWAIN set-up: the DSM module, the .ds files on disk, the
 * sources the DSM lists and the state of the bridge's log. It tries to open a session first, and
 * that result decides which parts follow. The disk and log parts run either way, so a failed
 * opening still yields a useful report, while the list and the default source need the open
 * session. What is found on disk does not change the exit status.
 */
#include "twscan/diagnose.hpp"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "twscan/listing.hpp"
#include "twscan/session.hpp"

namespace twscan {
namespace {

constexpr char kBridgeFile[] = "Orvale64.ds";
constexpr char kCompanionFile[] = "Ferrox.exe";
constexpr char kLogFile[] = "Ferrox.log";

// True for folders as well as files; a path whose attributes cannot be read counts as absent.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string FileVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return "no version information";
  std::vector<uint8_t> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info)
    return "no version information";
  char text[64];
  // Each 32-bit half holds two 16-bit numbers, high one first: 0x00020005 and 0x00010000 print as
  // 2.5.1.0. `info` points into `data`, so the text is built while that buffer lives.
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16,
                info->dwFileVersionMS & 0xFFFF, info->dwFileVersionLS >> 16,
                info->dwFileVersionLS & 0xFFFF);
  return text;
}

// Appends to `found` as it descends, so one vector gathers the whole tree. A folder that cannot be
// listed adds nothing and does not end the search.
void FindDsFiles(const std::string& folder, int depth, std::vector<std::string>& found) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    // Following these two entries would search the same folder again or climb out of it.
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Called with depth 0, this reaches four levels of subfolders; the files of the fourth are
      // still listed. A folder whose own name ends in .ds is searched, not reported.
      if (depth < 4) FindDsFiles(path, depth + 1, found);
    } else if (name.size() > 3 && _stricmp(name.c_str() + name.size() - 3, ".ds") == 0) {
      found.push_back(path);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

// Without a backslash both helpers return the whole text: npos as a length takes everything, and
// npos + 1 wraps to 0.
std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }
std::string Leaf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

void ShowSourceFiles() {
  // Zeroed so that an unset variable leaves an empty string rather than stray bytes.
  char windows[MAX_PATH] = {};
  GetEnvironmentVariableA("WINDIR", windows, MAX_PATH);
  const std::string folder = std::string(windows) + "\\twain_64";
  std::printf("Source folder: %s%s\n", folder.c_str(), Exists(folder) ? "" : " (missing)");
  std::vector<std::string> files;
  FindDsFiles(folder, 0, files);
  if (files.empty()) std::printf("  no .ds files\n");
  for (const std::string& file : files) {
    std::printf("  %s\n", file.c_str());
    // Only the bridge's module needs a companion, looked for in the module's own folder; other
    // sources end at their path.
    if (_stricmp(Leaf(file).c_str(), kBridgeFile) != 0) continue;
    const std::string companion = Folder(file) + "\\" + kCompanionFile;
    std::printf("    bridge companion: %s (%s)\n", companion.c_str(),
                Exists(companion) ? "present" : "MISSING: the bridge cannot start");
  }
}

void ShowLog() {
  char profile[MAX_PATH] = {};
  GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH);
  const std::string log = std::string(profile) + "\\" + kLogFile;
  std::printf("Bridge log: %s: %s\n", log.c_str(),
              Exists(log) ? "on (the file exists)" : "off (create the file to turn it on)");
}

}  // namespace

int Diagnose() {
  std::printf("twscan 0.1.0 diagnostics\n");
  Session session;
  twapp::Dsm& dsm = session.dsm;
  std::string error;
  const bool open = OpenSession(session, error);
  // Tested apart from `open`, so that a DSM which is loaded but failed to open is still named with
  // its version.
  if (dsm.Module()) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(dsm.Module(), path, MAX_PATH);
    std::printf("DSM: %s, version %s\n", path, FileVersion(path).c_str());
  }
  if (!open) std::printf("DSM: %s\n", error.c_str());
  else std::printf("DSM protocol: %s\n", dsm.IsTwain2() ? "TWAIN 2 (DF_DSM2)" : "TWAIN 1.x");
  ShowSourceFiles();
  if (open) {
    std::printf("Sources the DSM lists:\n");
    TW_IDENTITY id;
    TW_UINT16 rc = dsm.First(id);
    if (rc != TWRC_SUCCESS) std::printf("  none (%s)\n", dsm.Describe("listing", rc, nullptr).c_str());
    // The loop takes over the result of First, so a failed start prints its reason above and skips
    // the loop. Any other code from Next ends the list without a message.
    for (; rc == TWRC_SUCCESS; rc = dsm.Next(id))
      std::printf("  %s, groups 0x%08lX\n", DescribeIdentity(id).c_str(),
                  static_cast<unsigned long>(id.SupportedGroups));
    TW_IDENTITY byDefault;
    if (dsm.Default(byDefault) == TWRC_SUCCESS)
      std::printf("Default source: %.34s\n", byDefault.ProductName);
  }
  ShowLog();
  return open ? 0 : 1;
}

}  // namespace twscan
