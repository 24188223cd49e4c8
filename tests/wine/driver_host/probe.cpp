// What the 32-bit chain's scripts compare and twscan does not show: a
// source's custom data and the settings it restores, whether its
// MSG_XFERREADY comes inside MSG_ENABLEDS or after it, the extended image
// information of its first page with each handle item's bytes, and a file
// transfer into the system folder. Built on
// both widths: the 32-bit program asks the driver in process, the 64-bit
// one the same driver through the bridge, and their lines must be equal.
//   wine_driver_host_probe SOURCE   (the system's DSM; exit 1 with a reason)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ext_info_bytes.hpp"
#include "twain/fix32.hpp"
#include "twapp/capability.hpp"
#include "twapp/dsm_win32.hpp"
#include "twapp/identity.hpp"
#include "twapp/memory_win32.hpp"
#include "twapp/source_win32.hpp"
#include "twapp/transfer.hpp"
#include "twapp/values.hpp"
#include "twapp/wait_win32.hpp"
#include "twapp/window_win32.hpp"

namespace {

constexpr DWORD kWaitMs = 60000;  // a hang guard only

// Passes every message on to the waiter, noting whether MSG_XFERREADY came
// while the application was still inside MSG_ENABLEDS.
class EnableWatch final : public twapp::Sink {
 public:
  explicit EnableWatch(twapp::Waiter& waiter) : waiter_(waiter) {}
  void OnSourceMessage(TW_UINT32 sourceId, TW_UINT16 msg) override {
    if (msg == MSG_XFERREADY && inside_) readyInside_ = true;
    waiter_.OnSourceMessage(sourceId, msg);
  }
  void Enter() { inside_ = true; }
  void Leave() { inside_ = false; }
  bool ReadyInside() const { return readyInside_; }

 private:
  twapp::Waiter& waiter_;
  volatile bool inside_ = false;
  volatile bool readyInside_ = false;
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "wine_driver_host_probe: %s\n", why.c_str());
  return 1;
}

void PrintHex(const char* label, const std::vector<uint8_t>& bytes) {
  std::printf("%s %zu:", label, bytes.size());
  for (uint8_t b : bytes) std::printf("%02x", b);
  std::printf("\n");
}

TW_UINT32 Current(twapp::Source& source, TW_UINT16 cap) {
  TW_UINT16 type = 0;
  std::vector<uint8_t> container;
  TW_ONEVALUE one{};
  if (twapp::GetContainer(source, cap, MSG_GETCURRENT, type, container) == TWRC_SUCCESS &&
      type == TWON_ONEVALUE && container.size() >= sizeof one)
    std::memcpy(&one, container.data(), sizeof one);
  return one.Item;
}

// Custom data after two settings; then, after a reset, that data set back
// must bring the settings back.
int CustomData(twapp::Dsm& dsm, twapp::Source& source) {
  twapp::SetOneValue(source, {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY});
  twapp::SetOneValue(source, {ICAP_XRESOLUTION, TWTY_FIX32, twain::fix32::Bits(200)});
  TW_CUSTOMDSDATA data{};
  if (source.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &data) != TWRC_SUCCESS || !data.hData)
    return Fail("no custom data");
  std::vector<uint8_t> saved;
  {
    twapp::OwnedBlock block(dsm.Mem(), data.hData);
    dsm.Mem().Copy(data.hData, saved);
  }
  if (saved.size() < data.InfoLength) return Fail("custom data shorter than its InfoLength");
  saved.resize(data.InfoLength);
  PrintHex("custom", saved);
  TW_CAPABILITY all{CAP_SUPPORTEDCAPS, TWON_DONTCARE16, nullptr};
  source.Call(DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, &all);
  std::printf("reset pixeltype %u\n", unsigned(Current(source, ICAP_PIXELTYPE)));
  TW_HANDLE block = dsm.Mem().Allocate(TW_UINT32(saved.size()));
  if (!block) return Fail("no block for the custom data");
  std::memcpy(dsm.Mem().Lock(block), saved.data(), saved.size());
  dsm.Mem().Unlock(block);
  TW_CUSTOMDSDATA back{TW_UINT32(saved.size()), block};
  const TW_UINT16 rc = source.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &back);
  dsm.Mem().Free(block);
  std::printf("restored %u pixeltype %u xresolution 0x%08x\n", unsigned(rc),
              unsigned(Current(source, ICAP_PIXELTYPE)), unsigned(Current(source, ICAP_XRESOLUTION)));
  return 0;
}

// Each entry as its fields, with a block's bytes in place of its handle.
int ExtendedInfo(twapp::Dsm& dsm, twapp::Source& source, twapp::Waiter& waiter, EnableWatch& watch,
                 HWND window) {
  const TW_UINT16 ids[] = {TWEI_DOCUMENTNUMBER, TWEI_PAGENUMBER, TWEI_PAGESIDE, TWEI_FRAME,
                           TWEI_BARCODECOUNT, TWEI_BARCODETEXT, TWEI_PRINTERTEXT};
  twapp::SetOneValue(source, {ICAP_EXTIMAGEINFO, TWTY_BOOL, TRUE});
  TW_USERINTERFACE ui{FALSE, FALSE, window};
  watch.Enter();
  const TW_UINT16 enabled = source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  watch.Leave();
  if (enabled != TWRC_SUCCESS) return Fail("MSG_ENABLEDS failed");
  if (waiter.Wait(source, kWaitMs) != MSG_XFERREADY) return Fail("no MSG_XFERREADY");
  std::printf("xferready %s\n", watch.ReadyInside() ? "inside enable" : "after enable");
  TW_HANDLE image = nullptr;
  if (twapp::NativeTransfer(source, image) != TWRC_XFERDONE) return Fail("the native transfer failed");
  dsm.Mem().Free(image);
  std::vector<uint8_t> storage(sizeof(TW_UINT32) + std::size(ids) * sizeof(TW_INFO));
  auto* ext = reinterpret_cast<TW_EXTIMAGEINFO*>(storage.data());
  ext->NumInfos = std::size(ids);
  for (size_t i = 0; i < std::size(ids); ++i) {
    TW_INFO info{};
    info.InfoID = ids[i];
    std::memcpy(&ext->Info[i], &info, sizeof info);
  }
  if (source.Call(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, ext) != TWRC_SUCCESS)
    return Fail("DAT_EXTIMAGEINFO failed");
  unsigned blocks = 0;
  const std::vector<uint8_t> flat = ExtInfoBytes(ext, std::size(ids), dsm.Mem(), blocks);
  PrintHex("extinfo", flat);
  std::printf("handle items %u\n", blocks);
  TW_UINT16 pending = 0;
  twapp::EndTransfer(source, pending);
  twapp::ResetTransfers(source);
  source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  return 0;
}

// A file transfer into the system folder, as the application names it:
// the file must be where the application looks, under the name it gave.
int FileInSystemFolder(twapp::Source& source, twapp::Waiter& waiter, HWND window) {
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return Fail("no system folder");
  const std::string path = std::string(folder, length) + "\\orvale-probe.bmp";
  DeleteFileA(path.c_str());
  twapp::SetOneValue(source, {ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE});
  TW_USERINTERFACE ui{FALSE, FALSE, window};
  if (source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
    return Fail("MSG_ENABLEDS failed");
  if (waiter.Wait(source, kWaitMs) != MSG_XFERREADY) return Fail("no MSG_XFERREADY");
  TW_SETUPFILEXFER setup{};
  if (!twapp::FillSetupFile(setup, path, TWFF_BMP) || twapp::NameFile(source, setup) != TWRC_SUCCESS)
    return Fail("DAT_SETUPFILEXFER failed");
  TW_SETUPFILEXFER named{};
  source.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &named);
  const TW_UINT16 rc = twapp::FileTransfer(source);
  WIN32_FILE_ATTRIBUTE_DATA file{};
  const bool there = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &file);
  std::printf("file %u \"%s\" %s %lu\n", unsigned(rc), named.FileName, there ? "there" : "missing",
              there ? file.nFileSizeLow : 0ul);
  DeleteFileA(path.c_str());
  TW_UINT16 pending = 0;
  twapp::EndTransfer(source, pending);
  twapp::ResetTransfers(source);
  source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: wine_driver_host_probe SOURCE");
  std::string error;
  twapp::MessageWindow window;
  if (!window.Create(L"HostProbe", error)) return Fail(error);
  twapp::Dsm dsm;
  if (!dsm.Load(L"TWAINDSM.dll", error)) return Fail(error);
  const TW_IDENTITY app = twapp::MakeAppIdentity({"Orvale", "Tests", "host probe", "1.0", 1, 0, 2, 5});
  if (!dsm.Open(app, window.Handle(), error)) return Fail(error);
  TW_IDENTITY wanted{};
  if (!dsm.Find(argv[1], wanted)) return Fail(std::string("no source named ") + argv[1]);
  twapp::Source source(dsm);
  if (source.Open(wanted) != TWRC_SUCCESS) return Fail(dsm.Describe("MSG_OPENDS", TWRC_FAILURE, nullptr));
  twapp::Waiter waiter;
  EnableWatch watch(waiter);
  source.Listen(watch, true);
  int status = CustomData(dsm, source);
  if (status == 0) status = ExtendedInfo(dsm, source, waiter, watch, window.Handle());
  if (status == 0) status = FileInSystemFolder(source, waiter, window.Handle());
  source.Close();
  dsm.Close();
  return status;
}
