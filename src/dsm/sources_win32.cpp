// Finding the sources: every .ds file under %WINDIR%\twain_64 (twain_32
// for the 32-bit build) and its subfolders is loaded, asked for its
// identity and unloaded again.
#include <cwchar>

#include "dsm/state_win32.hpp"

namespace dsm {
namespace {

constexpr int kMaxFolderDepth = 4;

bool HasDsExtension(const wchar_t* name) {
  const size_t length = std::wcslen(name);
  return length > 3 && _wcsicmp(name + length - 3, L".ds") == 0;
}

// The identity a source gives before it is opened (pOrigin NULL). A file
// that does not load or does not answer is not a source.
bool AskIdentity(const wchar_t* path, TW_IDENTITY& identity) {
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    ReportLoadFailure(path, GetLastError());
    return false;
  }
  auto entry = FindDsEntry(module);
  identity = {};
  const bool answered =
      entry && entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity) == TWRC_SUCCESS;
  FreeLibrary(module);
  return answered;
}

void AddSource(Session& session, const wchar_t* path) {
  if (session.sourceCount == kMaxSources) return;
  FoundSource& found = session.sources[session.sourceCount];
  if (!AskIdentity(path, found.identity)) return;
  wcsncpy(found.path, path, MAX_PATH - 1);
  found.path[MAX_PATH - 1] = L'\0';
  found.identity.ProductName[sizeof(TW_STR32) - 1] = '\0';
  found.identity.Id = kFirstSourceId + session.sourceCount;
  ++session.sourceCount;
}

// Entries of one folder, sorted, so that the order of the sources and so
// the default source do not depend on the file system's order.
void Walk(Session& session, const wchar_t* folder, int depth) {
  constexpr unsigned kMaxEntries = 128;
  static wchar_t names[kMaxFolderDepth + 1][kMaxEntries][MAX_PATH];
  static bool isFolder[kMaxFolderDepth + 1][kMaxEntries];
  wchar_t pattern[MAX_PATH];
  if (swprintf(pattern, MAX_PATH, L"%ls\\*", folder) < 0) return;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return;
  unsigned count = 0;
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    const bool folderEntry = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!folderEntry && !HasDsExtension(data.cFileName)) continue;
    if (count == kMaxEntries) break;
    if (swprintf(names[depth][count], MAX_PATH, L"%ls\\%ls", folder, data.cFileName) < 0) continue;
    isFolder[depth][count] = folderEntry;
    // Insertion into the sorted prefix.
    for (unsigned i = count; i > 0 && _wcsicmp(names[depth][i - 1], names[depth][i]) > 0; --i) {
      wchar_t swap[MAX_PATH];
      wcscpy(swap, names[depth][i]);
      wcscpy(names[depth][i], names[depth][i - 1]);
      wcscpy(names[depth][i - 1], swap);
      const bool flag = isFolder[depth][i];
      isFolder[depth][i] = isFolder[depth][i - 1];
      isFolder[depth][i - 1] = flag;
    }
    ++count;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (unsigned i = 0; i < count; ++i) {
    if (!isFolder[depth][i])
      AddSource(session, names[depth][i]);
    else if (depth < kMaxFolderDepth)
      Walk(session, names[depth][i], depth + 1);
  }
}

bool SameName(const TW_IDENTITY& a, const TW_IDENTITY& b) {
  return strncmp(a.ProductName, b.ProductName, sizeof(TW_STR32)) == 0;
}

}  // namespace

void FindSources(Session& session) {
  session.sourceCount = 0;
  session.nextSource = 0;
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"WINDIR", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH - 10) return;
  wcscat(folder, L"\\" TW_SOURCE_FOLDER);
  Walk(session, folder, 0);
}

// The application names the source by Id, else by ProductName; an
// identity with neither asks for the default source, the first one found.
const FoundSource* FindSourceForOpen(const Session& session, const TW_IDENTITY& wanted) {
  if (session.sourceCount == 0) return nullptr;
  if (wanted.Id != 0) {
    for (unsigned i = 0; i < session.sourceCount; ++i)
      if (session.sources[i].identity.Id == wanted.Id) return &session.sources[i];
  }
  if (wanted.ProductName[0] != '\0') {
    for (unsigned i = 0; i < session.sourceCount; ++i)
      if (SameName(session.sources[i].identity, wanted)) return &session.sources[i];
    return nullptr;
  }
  return wanted.Id == 0 ? &session.sources[0] : nullptr;
}

}  // namespace dsm
