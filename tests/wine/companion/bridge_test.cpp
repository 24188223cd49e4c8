// The real Orvale64.ds with the real Ferrox.exe beside it, in a folder of
// their own, against the standalone VirtualScanner64.ds: the same settings
// give the same bytes by every transfer mechanism.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "version/file_names.h"
#include "wine/support/load_report.hpp"
#include "wine_peer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes an absolute Unix path, because Z: is where Wine maps the Unix root by default:
// /build/dsm.dll becomes Z:\build\dsm.dll.
std::wstring WindowsPath(std::wstring unixPath) {
  for (wchar_t& c : unixPath)
    if (c == L'/') c = L'\\';
  return L"Z:" + unixPath;
}

// Both pointers lead into the module that Bridge::dsm holds, so they can be called only between
// SetUp and TearDown.
DSMENTRYPROC RecordingDsm;
int (*TakeRecorded)(TW_UINT16*, int);

// GHND memory is movable and zeroed: the handle is not an address, and its contents can be reached
// only between Lock and Unlock.
TW_HANDLE TW_CALLINGSTYLE Alloc(TW_UINT32 n) { return GlobalAlloc(GHND, n); }
void TW_CALLINGSTYLE Free(TW_HANDLE h) { GlobalFree(h); }
TW_MEMREF TW_CALLINGSTYLE Lock(TW_HANDLE h) { return GlobalLock(h); }
void TW_CALLINGSTYLE Unlock(TW_HANDLE h) { GlobalUnlock(h); }

// The step through void* keeps the compiler from warning about a cast between unrelated function
// types. A name the module does not export comes back as null.
template <typename T>
T Export(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The application's side of one source, driven through its DS_Entry as the
// DSM drives it.
struct Source {
  DSENTRYPROC entry;
  TW_IDENTITY app{};

  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return entry(&app, dg, dat, msg, data);
  }
  // `item` holds the raw 32 bits of the value, whatever `type` says. The block stays this side's
  // to free, whether or not the source accepts the value.
  TW_UINT16 SetOneValue(TW_UINT16 cap, TW_UINT16 type, uint32_t item) {
    TW_HANDLE block = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    TW_ONEVALUE one{type, item};
    std::memcpy(GlobalLock(block), &one, sizeof one);
    GlobalUnlock(block);
    TW_CAPABILITY c{cap, TWON_ONEVALUE, block};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    // A source may put a container of its own in place of the one it was given; then there are two
    // to free. Comparing the handles avoids freeing one block twice.
    if (c.hContainer != block) GlobalFree(c.hContainer);
    GlobalFree(block);
    return rc;
  }
};

// The application's message loop until the DSM has been told `msg`.
bool WaitForNotification(TW_UINT16 msg) {
  const DWORD until = GetTickCount() + 5000;
  while (GetTickCount() < until) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    TW_UINT16 got[16];
    const int n = TakeRecorded(got, 16);
    for (int i = 0; i < n; ++i)
      if (got[i] == msg) return true;
    Sleep(5);
  }
  return false;
}

// `dpi` applies to both axes, and `fileFormat` is read only when the mechanism is TWSX_FILE; the
// other cases leave it 0.
struct Settings {
  TW_UINT16 pixelType;
  uint32_t dpi;
  TW_UINT16 mechanism;
  TW_UINT16 fileFormat;
};

// One acquisition: open, negotiate, enable, the transfer, close. The
// image's bytes as the mechanism delivers them (the DIB, the strips' rows,
// the file).
Bytes Acquire(Source& source, const Settings& s, const std::wstring& fileName) {
  Bytes image;
  TW_ENTRYPOINT ep{sizeof ep, RecordingDsm, Alloc, Free, Lock, Unlock};
  EXPECT_EQ(source.Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &ep), TWRC_SUCCESS);
  TW_IDENTITY id{};
  id.Id = 5;
  // The checks in this function are the non-fatal kind because ASSERT_ needs a function returning
  // void. A source that does not open ends the run here, with an empty image, since each later
  // step needs it open.
  if (source.Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id) != TWRC_SUCCESS) {
    ADD_FAILURE() << "MSG_OPENDS";
    return image;
  }
  EXPECT_EQ(source.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, s.pixelType), TWRC_SUCCESS);
  // A TW_FIX32 has its whole part in the low 16 bits and its fraction in the high ones, so a plain
  // integer will do: 150 is read as whole 150, fraction 0.
  EXPECT_EQ(source.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, s.dpi), TWRC_SUCCESS);
  EXPECT_EQ(source.SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, s.dpi), TWRC_SUCCESS);
  EXPECT_EQ(source.SetOneValue(ICAP_XFERMECH, TWTY_UINT16, s.mechanism), TWRC_SUCCESS);
  if (s.mechanism == TWSX_FILE) {
    TW_SETUPFILEXFER setup{};
    WideCharToMultiByte(CP_ACP, 0, fileName.c_str(), -1, setup.FileName, sizeof setup.FileName,
                        nullptr, nullptr);
    setup.Format = s.fileFormat;
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
  }
  // The first 0 is ShowUI: the scan starts without a dialog, so nobody has to press a button.
  // MSG_DISABLEDS gets the same structure later.
  TW_USERINTERFACE ui{0, 0, nullptr};
  EXPECT_EQ(source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_TRUE(WaitForNotification(MSG_XFERREADY));
  TW_IMAGEINFO info{};
  EXPECT_EQ(source.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);

  if (s.mechanism == TWSX_NATIVE) {
    TW_HANDLE dib = nullptr;
    EXPECT_EQ(source.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
    if (dib) {
      const auto* bytes = static_cast<const uint8_t*>(GlobalLock(dib));
      const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
      // Header, palette at four bytes a colour, then the rows: 40 bytes, 2 colours and 1000 bytes
      // of rows make 40 + 8 + 1000 = 1048. The block itself may be larger, as GlobalAlloc can
      // round up, so only this many bytes are compared.
      const size_t size = header->biSize + 4 * header->biClrUsed + header->biSizeImage;
      EXPECT_GE(GlobalSize(dib), size);
      image.assign(bytes, bytes + size);
      GlobalUnlock(dib);
      GlobalFree(dib);
    }
  } else if (s.mechanism == TWSX_MEMORY) {
    TW_SETUPMEMXFER setup{};
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    // Each source is asked for its own preferred size. The strips are joined end to end, so the
    // two may cut the image at different rows and still give equal bytes.
    Bytes buffer(setup.Preferred);
    // The limit only stops a source that never reports TWRC_XFERDONE.
    for (int strips = 0; strips < 100000; ++strips) {
      TW_IMAGEMEMXFER x{};
      // The source fills this buffer in place. Behind the bridge the scanner runs in another
      // process, where this address means nothing, so the check after the call makes sure that the
      // application's own pointer comes back.
      x.Memory = {TWMF_APPOWNS | TWMF_POINTER, uint32_t(buffer.size()), buffer.data()};
      const TW_UINT16 rc = source.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
      EXPECT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
      EXPECT_EQ(x.Memory.TheMem, buffer.data()) << "the application keeps its buffer";
      if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) break;
      // TWRC_XFERDONE comes with the last strip's data, so the bytes are added before the loop
      // ends. Beyond BytesWritten the buffer may still hold an earlier strip.
      image.insert(image.end(), buffer.begin(), buffer.begin() + x.BytesWritten);
      if (rc == TWRC_XFERDONE) break;
    }
  } else {
    EXPECT_EQ(source.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    std::ifstream in(fileName.c_str(), std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
    // Windows will not delete a file while this stream has it open, and the next file case uses
    // the same name again.
    in.close();
    DeleteFileW(fileName.c_str());
  }
  // The way back down has a fixed order: ending the last transfer leaves the source enabled with
  // nothing pending, only then may it be disabled, and only then closed.
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(source.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 0);
  EXPECT_EQ(source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(source.Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
  return image;
}

// Matching the parent's id as well as the name leaves out a companion started by another test
// process. The handle allows waiting only, the caller closes it, and it is null when no child
// matches.
HANDLE FindChild(const wchar_t* exeName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  HANDLE found = nullptr;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == GetCurrentProcessId() && lstrcmpiW(entry.szExeFile, exeName) == 0)
      found = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
  CloseHandle(snapshot);
  return found;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test programs running at the same time apart. The final backslash
    // stays, as file names are appended directly.
    folder = std::wstring(temp) + L"orvale-bridge-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring bin = wine_peer::BinaryFolder();
    for (const wchar_t* name : {L"" ORVALE_NAME_DATA_SOURCE, L"" ORVALE_NAME_COMPANION})
      ASSERT_TRUE(CopyFileW((bin + name).c_str(), (folder + name).c_str(), FALSE)) << GetLastError();
    dsm = LoadLibraryW(WindowsPath(ORVALE_RECORDING_DSM).c_str());
    ASSERT_NE(dsm, nullptr) << GetLastError();
    RecordingDsm = Export<DSMENTRYPROC>(dsm, "DSM_Entry");
    TakeRecorded = Export<int (*)(TW_UINT16*, int)>(dsm, "TakeRecorded");
    // The companion's trace goes to the log when the user has made one.
    SetEnvironmentVariableW(L"USERPROFILE", folder.substr(0, folder.size() - 1).c_str());
    // The handle is closed at once because its share mode of 0 would keep the companion from
    // opening the log.
    CloseHandle(CreateFileW((folder + L"" ORVALE_NAME_LOG).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    // Loading the data source is what starts the companion, so the environment and the log have to
    // be ready by now.
    bridge = LoadLibraryW((folder + L"" ORVALE_NAME_DATA_SOURCE).c_str());
    ASSERT_NE(bridge, nullptr) << load_report::LoadFailure(GetLastError(), folder + L"" ORVALE_NAME_LOG);
    direct = LoadLibraryW((bin + L"" ORVALE_NAME_VSCANNER64).c_str());
    ASSERT_NE(direct, nullptr) << GetLastError();
  }
  // Also runs when SetUp stopped halfway, hence the null checks. The modules go before the files,
  // since a loaded module's file cannot be deleted.
  void TearDown() override {
    if (bridge) FreeLibrary(bridge);
    if (direct) FreeLibrary(direct);
    if (dsm) FreeLibrary(dsm);
    for (const wchar_t* name : {L"" ORVALE_NAME_DATA_SOURCE, L"" ORVALE_NAME_COMPANION, L"" ORVALE_NAME_LOG})
      DeleteFileW((folder + name).c_str());
    RemoveDirectoryW(folder.c_str());
  }
  std::string Log() {
    std::ifstream in((folder + L"" ORVALE_NAME_LOG).c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::wstring folder;
  HMODULE dsm = nullptr, bridge = nullptr, direct = nullptr;
};

TEST_F(Bridge, EveryMechanismGivesTheDirectPathsBytes) {
  Source bridged{Export<DSENTRYPROC>(bridge, "DS_Entry")};
  Source standalone{Export<DSENTRYPROC>(direct, "DS_Entry")};
  ASSERT_NE(bridged.entry, nullptr);
  ASSERT_NE(standalone.entry, nullptr);
  TW_IDENTITY id{};
  // The name proves that this entry answers through the companion; otherwise the comparison below
  // might set the direct path against itself.
  ASSERT_EQ(bridged.Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Virtual Scanner (bridge)");

  const struct {
    const char* name;
    Settings settings;
  } cases[] = {
      {"native RGB 100", {TWPT_RGB, 100, TWSX_NATIVE, 0}},
      {"native BW 300", {TWPT_BW, 300, TWSX_NATIVE, 0}},
      {"memory GRAY 150", {TWPT_GRAY, 150, TWSX_MEMORY, 0}},
      {"memory RGB 200", {TWPT_RGB, 200, TWSX_MEMORY, 0}},
      {"file BMP GRAY 100", {TWPT_GRAY, 100, TWSX_FILE, TWFF_BMP}},
      {"file TIFF RGB 100", {TWPT_RGB, 100, TWSX_FILE, TWFF_TIFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each acquisition closes its source before the other opens, so the notification record they
    // share serves one source at a time.
    const Bytes viaBridge = Acquire(bridged, c.settings, folder + L"bridged.img");
    const Bytes viaDirect = Acquire(standalone, c.settings, folder + L"direct.img");
    // Two failed acquisitions would both be empty and compare equal; the size rules that out.
    ASSERT_GT(viaBridge.size(), 1000u);
    EXPECT_EQ(viaBridge.size(), viaDirect.size());
    EXPECT_TRUE(viaBridge == viaDirect) << "the bytes differ";
  }
  const std::string log = Log();
  EXPECT_NE(log.find("-------- New TWAIN64 proxy session begins --------"), std::string::npos);
  EXPECT_NE(log.find("CONTROL/IDENTITY/OPENDS"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("by memory in"), std::string::npos);
  EXPECT_NE(log.find("by native transfer"), std::string::npos);
  EXPECT_EQ(log.find("CONTROL/EVENT"), std::string::npos) << "no message-loop noise";
}

TEST_F(Bridge, UnloadEndsTheCompanionQuickly) {
  // Taken before the unload, because an open handle can still be waited on after the process has
  // ended.
  HANDLE companion = FindChild(L"" ORVALE_NAME_COMPANION);
  ASSERT_NE(companion, nullptr);
  const DWORD start = GetTickCount();
  FreeLibrary(bridge);
  // Keeps TearDown from freeing the module a second time.
  bridge = nullptr;
  const DWORD took = GetTickCount() - start;
  // A wait of 0 ms only looks: the process must already be gone when FreeLibrary returns.
  EXPECT_EQ(WaitForSingleObject(companion, 0), WAIT_OBJECT_0);
  EXPECT_LT(took, 900u) << "the companion ended by itself, without the 1000 ms limit";
  CloseHandle(companion);
  EXPECT_NE(Log().find("request pipe ended"), std::string::npos);
}

}  // namespace

namespace {

// The scanner's faults reach the application through the bridge: the
// companion inherits the application's environment when the data source starts it.
TEST_F(Bridge, FaultsReachTheApplication) {
  // A process gets its environment when it is created, so the companion started by SetUp cannot
  // see the fault. The data source is loaded again to start one that does.
  FreeLibrary(bridge);
  SetEnvironmentVariableW(L"ORVALE_VSCANNER_FAULT", L"jam:1");
  bridge = LoadLibraryW((folder + L"" ORVALE_NAME_DATA_SOURCE).c_str());
  ASSERT_NE(bridge, nullptr) << load_report::LoadFailure(GetLastError(), folder + L"" ORVALE_NAME_LOG);
  Source source{Export<DSENTRYPROC>(bridge, "DS_Entry")};
  TW_ENTRYPOINT ep{sizeof ep, RecordingDsm, Alloc, Free, Lock, Unlock};
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &ep), TWRC_SUCCESS);
  TW_IDENTITY id{};
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
  TW_USERINTERFACE ui{1, 0, nullptr};
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_TRUE(WaitForNotification(MSG_XFERREADY));
  TW_HANDLE dib = nullptr;
  EXPECT_EQ(source.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_FAILURE);
  EXPECT_EQ(dib, nullptr);
  TW_STATUS status{};
  // Asked straight after the failure, as the condition code describes the last call. The failed
  // page still needs its MSG_ENDXFER before the source can be disabled.
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_PAPERJAM);
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 0);
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);

  FreeLibrary(bridge);
  SetEnvironmentVariableW(L"ORVALE_VSCANNER_FAULT", L"cancel:1");
  bridge = LoadLibraryW((folder + L"" ORVALE_NAME_DATA_SOURCE).c_str());
  // Cleared before the check, so that a failed load does not leave the fault to companions of
  // later tests.
  SetEnvironmentVariableW(L"ORVALE_VSCANNER_FAULT", nullptr);
  ASSERT_NE(bridge, nullptr) << load_report::LoadFailure(GetLastError(), folder + L"" ORVALE_NAME_LOG);
  // The old address belonged to the module just unloaded.
  source.entry = Export<DSENTRYPROC>(bridge, "DS_Entry");
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &ep), TWRC_SUCCESS);
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
  ASSERT_EQ(source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  // A cancelled scan asks to be closed and announces no image, so no transfer has to be ended
  // before the disable.
  EXPECT_TRUE(WaitForNotification(MSG_CLOSEDSREQ));
  EXPECT_EQ(source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(source.Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
  EXPECT_NE(Log().find("IMAGE/IMAGENATIVEXFER/GET -> FAILURE/PAPERJAM"), std::string::npos);
}

}  // namespace
