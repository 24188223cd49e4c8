/*
 * Finds, builds and removes bridge folders on the disk. LocatePlaces comes first, since the other
 * calls work from the paths it fills in. CreateBridge builds a new folder under a staging name and
 * renames it into place, and RemoveBridge renames a folder aside before deleting from it, so that
 * a folder in use is found out before its files are touched. Both use the suffixes .orvale-new and
 * .orvale-old, clear what an earlier run left under them, and InOurFolder knows them too.
 */
#include "setup/system_win32.hpp"

#include <cstdint>
#include <memory>

#include "companion/backends/driver_host/ferrox_ini_win32.hpp"
#include "companion/backends/driver_host/identity_query_win32.hpp"
#include "companion/backends/driver_host/system_folders_win32.hpp"
#include "version/module_file.hpp"

namespace setup {

namespace {

using companion::Narrow;
using companion::Wide;

struct HandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a path. The backslash is added here, so
  // callers append names directly; an empty string means failure.
  return length && length < MAX_PATH ? std::wstring(folder, length) + L"\\" : std::wstring();
}

void FindDs(const std::wstring& root, const std::wstring& under, int depth, std::vector<std::string>& found) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((root + under + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The root is depth 0 and folders are entered down to depth 4: "a\b\c\d\x.ds" is found, a
      // file one folder deeper is not. The limit also ends the walk when a link leads back up the
      // tree.
      if (depth < 4) FindDs(root, under + name + L"\\", depth + 1, found);
    } else if (name.size() > 3 && _wcsicmp(name.c_str() + name.size() - 3, L".ds") == 0) {
      found.push_back(Narrow(under + name));
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

int FileBitness(const std::wstring& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr));
  // INVALID_HANDLE_VALUE is not null, so the unique_ptr would pass it to CloseHandle; release()
  // prevents that. The result 0 stands for a bitness that could not be read.
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return 0;
  }
  uint8_t head[orvale::kModuleHeaderBytes];
  DWORD read = 0;
  // A file shorter than the buffer still reads successfully, so the count goes along and
  // ModuleBitness knows how many bytes are real.
  if (!ReadFile(file.get(), head, sizeof head, &read, nullptr)) return 0;
  return orvale::ModuleBitness(head, read);
}

// Deletes the files of ours in `folder`; the first Windows error, 0 when none.
DWORD DeleteOurFiles(const std::wstring& folder) {
  DWORD error = 0;
  for (const char* file : {kBridgeModule, kCompanion, kSettings}) {
    const std::wstring name = folder + L"\\" + Wide(file);
    // A file that is not there is no error, and a failed delete does not stop the loop.
    // GetLastError is read straight after the failed call, and only for the first one.
    if (IsFile(name) && !DeleteFileW(name.c_str()) && !error) error = GetLastError();
  }
  return error;
}

// Moves what is not ours from the bridge's old folder into its new one.
void KeepOthers(const std::wstring& from, const std::wstring& to) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    bool ours = false;
    for (const char* file : {kBridgeModule, kCompanion, kSettings}) ours = ours || _wcsicmp(name.c_str(), Wide(file).c_str()) == 0;
    // MoveFileW does not overwrite, so a name already present in the new folder stays as it is
    // there. Subfolders move whole, as both folders lie under twain_64.
    if (!ours) MoveFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str());
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

bool LocatePlaces(Places& places, std::string& missing) {
  const std::wstring windows = WindowsFolder();
  const std::wstring tool = companion::ProgramFolder();
  places.windows = windows;
  places.tool = tool;
  places.twain32 = windows + L"twain_32\\";
  places.twain64 = windows + L"twain_64\\";
  places.bridgeModule = tool + Wide(kBridgeModule);
  places.companion32 = tool + L"x86\\" + Wide(kCompanion);
  if (!IsFile(places.companion32)) places.companion32 = tool + L"..\\..\\win32\\bin\\" + Wide(kCompanion);
  // Optional, unlike the two files checked next: an empty path tells AskSources64 that twins
  // cannot be looked for.
  places.companion64 = IsFile(tool + Wide(kCompanion)) ? tool + Wide(kCompanion) : std::wstring();
  if (!IsFile(places.bridgeModule)) missing = Narrow(places.bridgeModule);
  else if (!IsFile(places.companion32)) missing = Narrow(tool + L"x86\\" + Wide(kCompanion));
  if (!missing.empty()) return false;
  // Resolves the ".." steps of the fallback path. If that fails, the path stays as it was put
  // together.
  wchar_t full[MAX_PATH];
  const DWORD length = GetFullPathNameW(places.companion32.c_str(), MAX_PATH, full, nullptr);
  if (length && length < MAX_PATH) places.companion32.assign(full, length);
  return true;
}

std::vector<std::string> FindDsFiles(const std::wstring& folder) {
  std::vector<std::string> found;
  FindDs(folder, L"", 0, found);
  return found;
}

IdentityAnswer AskIdentity(const std::wstring& companion, const std::wstring& path, DWORD timeoutMs) {
  return companion::AskIdentityInChild(companion, path, timeoutMs);
}

std::vector<Bridge> FindBridges(const std::wstring& twain64) {
  std::vector<Bridge> bridges;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((twain64 + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return bridges;
  do {
    const std::wstring name = data.cFileName;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == L"." || name == L"..") continue;
    const std::wstring folder = twain64 + name + L"\\";
    auto driver = companion::ini::ReadSettingFile(folder + Wide(kSettings));
    // IsBridge is false without settings, so `driver` holds a value wherever it is dereferenced
    // below. The companion is not required: a folder without one is still a bridge, with bitness
    // 0.
    if (!IsBridge(IsFile(folder + Wide(kBridgeModule)), driver.has_value())) continue;
    bridges.push_back({Narrow(name), std::move(*driver), FileBitness(folder + Wide(kCompanion))});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return bridges;
}

DWORD CreateBridge(const Places& places, const std::string& folder, const std::string& driverFile,
                   const TW_IDENTITY& identity, const std::string& name, bool replace) {
  const std::wstring final = places.twain64 + Wide(folder);
  const std::wstring staging = final + L".orvale-new";
  // The result is not looked at, because the folder usually exists already; if it could not be
  // made, creating the staging folder fails next and supplies the error.
  CreateDirectoryW(places.twain64.c_str(), nullptr);
  RemoveBridge(places.twain64, folder + ".orvale-new");  // a staging folder a killed run left
  if (!CreateDirectoryW(staging.c_str(), nullptr)) return GetLastError();
  const std::wstring ini = staging + L"\\" + Wide(kSettings);
  DWORD error = 0;
  // The || chain stops at the first step that fails, so the error read after it belongs to that
  // step. An empty name writes no name= at all.
  if (!CopyFileW(places.bridgeModule.c_str(), (staging + L"\\" + Wide(kBridgeModule)).c_str(), FALSE) ||
      !CopyFileW(places.companion32.c_str(), (staging + L"\\" + Wide(kCompanion)).c_str(), FALSE) ||
      !WritePrivateProfileStringW(L"driver", L"product", Wide(ProductOf(identity)).c_str(), ini.c_str()) ||
      !WritePrivateProfileStringW(L"driver", L"file", Wide(driverFile).c_str(), ini.c_str()) ||
      (!name.empty() && !WritePrivateProfileStringW(L"driver", L"name", Wide(name).c_str(), ini.c_str())) ||
      !companion::ini::WriteIdentity(ini, identity))
    error = GetLastError();
  // The bridge that was there moves aside and comes back if the new one
  // cannot take its place; a folder that cannot be moved (in use, or
  // twain_64 not writable) is left as it was.
  const std::wstring aside = final + L".orvale-old";
  if (!error && replace) {
    RemoveBridge(places.twain64, folder + ".orvale-old");  // left by a run that was killed
    if (!MoveFileW(final.c_str(), aside.c_str())) error = GetLastError();
  }
  // Without `replace` nothing was moved aside, and MoveFileW fails if the target exists, so a
  // folder that has appeared there meanwhile is not overwritten.
  if (!error && !MoveFileW(staging.c_str(), final.c_str())) {
    error = GetLastError();
    if (replace) MoveFileW(aside.c_str(), final.c_str());
  }
  if (error) {
    RemoveBridge(places.twain64, folder + ".orvale-new");
    return error;
  }
  if (replace) {
    // The new bridge is in place by now, so trouble in these two steps is not reported. Other
    // files must be moved over before the old folder is removed.
    KeepOthers(aside, final);
    RemoveBridge(places.twain64, folder + ".orvale-old");
  }
  return 0;
}

Removal RemoveBridge(const std::wstring& twain64, const std::string& folder) {
  Removal removal;
  const std::wstring path = twain64 + Wide(folder);
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return removal;
  // Moved aside first: a folder that cannot be renamed cannot be removed
  // either (twain_64 not writable, a file in use), and then nothing is
  // touched.
  const std::wstring aside = path + L".orvale-old";
  DeleteOurFiles(aside);  // left by a run that was killed
  RemoveDirectoryW(aside.c_str());
  if (!MoveFileW(path.c_str(), aside.c_str())) {
    removal.error = GetLastError();
  } else {
    removal.error = DeleteOurFiles(aside);
    // Succeeds only on an empty folder, so files that are not ours keep it alive. The error is
    // then ERROR_DIR_NOT_EMPTY, unless deleting one of ours failed first, and Remove tells the two
    // cases apart by it.
    if (!RemoveDirectoryW(aside.c_str())) {
      if (!removal.error) removal.error = GetLastError();
      MoveFileW(aside.c_str(), path.c_str());  // what stays keeps its name
    }
  }
  // What is there now, whatever the calls said.
  for (const char* file : {kBridgeModule, kCompanion, kSettings})
    if (IsFile(path + L"\\" + Wide(file)) || IsFile(aside + L"\\" + Wide(file))) removal.remaining.push_back(file);
  // Both names are checked, because the rename back may have failed and left the folder under its
  // aside name.
  removal.folderStays = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
                        GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!removal.folderStays) removal.error = 0;
  return removal;
}

bool InOurFolder(const std::string& file, const std::vector<Bridge>& bridges) {
  // The first part of the relative path: "Acme\scan.ds" gives "Acme". A file directly in twain_64
  // gives its own name.
  const std::string top = file.substr(0, file.find('\\'));
  // Folders left by a run that was killed may hold our data source without being in `bridges`, so
  // they are known by their ending.
  for (const std::string staging : {".orvale-new", ".orvale-old"})
    if (top.size() > staging.size() && top.compare(top.size() - staging.size(), staging.size(), staging) == 0)
      return true;
  for (const Bridge& bridge : bridges)
    if (SameText(bridge.folder, top)) return true;
  return false;
}

}  // namespace setup
