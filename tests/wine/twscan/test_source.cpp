// A small data source for the DSM and twscan tests. Its ProductName is its
// file's stem, so copies of it are different sources; a stem ending in
// "1x" makes it a TWAIN 1.x source, one ending in "Refuses" refuses to
// open with TWCC_DENIED, one ending in "Clings" refuses every MSG_CLOSEDS
// with TWCC_DENIED, and one ending in "Crashes" or "Hangs" does that
// when asked for its identity, as a broken driver would. One ending in
// "Camera" is named after the device attached, as camera drivers are:
// ORVALE_TEST_CAMERA's value when that is set. It records every
// triplet it receives and delivers one 5 x 3 page in the pixel type last set, by native or memory transfer.
// Two extra exports let a test read the record and make the source notify.
//
// ORVALE_TEST_SOURCE_FAULT makes it answer as a broken driver does:
//   container:none     a capability's GETs succeed with no container
//   container:garbage  ... with a handle that names nothing
//   strip:rows         each memory strip claims 1100 rows
//   strip:yoffset      each memory strip lies past the page's last row
//   strip:bytesperrow  each memory strip claims rows twice as long as written
//   native:bitmap      the native transfer hands over a GDI bitmap (a DIB
//                      section) of the page instead of a DIB block
//   native:garbage     the native transfer hands over a handle that names nothing
// and ORVALE_TEST_SOURCE_NOTIFY=inside makes it raise its notifications
// inside the call, as many drivers do: MSG_XFERREADY within MSG_ENABLEDS,
// and MSG_CLOSEDSREQ within the MSG_ENDXFER that ends its page.
#include <windows.h>

#include <cstring>
#include <utility>
#include <vector>

#include "twain/twain.hpp"

namespace {

struct Received {
  TW_UINT32 originId;
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
};

constexpr int kMaxReceived = 256;
constexpr TW_INT32 kWidth = 5;
constexpr TW_INT32 kHeight = 3;

HMODULE Self;
Received Log[kMaxReceived];
int LogCount;
TW_IDENTITY Me;
TW_IDENTITY App;
TW_ENTRYPOINT Dsm;
TW_UINT16 PixelType = TWPT_RGB;
TW_UINT16 Pending;
TW_UINT16 HeldCondition;
TW_UINT32 RowsSent;

void Stem(char* out, size_t size) {
  char path[MAX_PATH];
  GetModuleFileNameA(Self, path, MAX_PATH);
  const char* name = strrchr(path, '\\');
  name = name ? name + 1 : path;
  size_t n = 0;
  while (name[n] && name[n] != '.' && n + 1 < size) { out[n] = name[n]; ++n; }
  out[n] = '\0';
}

bool EndsWith(const char* text, const char* tail) {
  const size_t a = strlen(text), b = strlen(tail);
  return a >= b && strcmp(text + a - b, tail) == 0;
}

void FillIdentity(TW_IDENTITY& id) {
  id = {};
  Stem(id.ProductName, sizeof id.ProductName);
  char device[sizeof(TW_STR32)];
  const DWORD length = GetEnvironmentVariableA("ORVALE_TEST_CAMERA", device, sizeof device);
  if (EndsWith(id.ProductName, "Camera") && length > 0 && length < sizeof(TW_STR32) - 1)
    std::memcpy(id.ProductName, device, length + 1);
  strcpy(id.Manufacturer, "Orvale tests");
  strcpy(id.ProductFamily, "Test source");
  id.Version.MajorNum = 1;
  const bool old = EndsWith(id.ProductName, "1x");
  id.ProtocolMajor = old ? 1 : 2;
  id.ProtocolMinor = old ? 9 : 4;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE | (old ? 0 : DF_DS2);
}

int BitsPerPixel() { return PixelType == TWPT_BW ? 1 : PixelType == TWPT_GRAY ? 8 : 24; }

// Pixel (x, y) of the page, as R, G, B with 0 dark.
void Pixel(int x, int y, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>(40 * x + 10);
  rgb[1] = static_cast<uint8_t>(100 * y + 5);
  rgb[2] = static_cast<uint8_t>(255 - 30 * x - 20 * y);
}
uint8_t Gray(int x, int y) { return static_cast<uint8_t>(50 * x + 20 * y); }
bool White(int x, int y) { return (x + y) % 2 == 0; }

// One row top-down, as a memory strip carries it: RGB order, 0 black.
void Row(int y, uint8_t* out, uint32_t stride) {
  std::memset(out, 0, stride);
  for (int x = 0; x < kWidth; ++x) {
    if (PixelType == TWPT_BW) {
      if (White(x, y)) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    } else if (PixelType == TWPT_GRAY) {
      out[x] = Gray(x, y);
    } else {
      Pixel(x, y, out + 3 * x);
    }
  }
}

uint32_t Stride() { return ((kWidth * BitsPerPixel() + 31) / 32) * 4; }

// The page as a packed DIB at `bytes`, which holds DibSize() bytes.
int Colours() { return PixelType == TWPT_BW ? 2 : PixelType == TWPT_GRAY ? 256 : 0; }
SIZE_T DibSize() { return 40 + 4 * Colours() + Stride() * kHeight; }

void WriteDib(uint8_t* bytes) {
  const int colours = Colours();
  const uint32_t stride = Stride();
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biWidth = kWidth;
  header.biHeight = kHeight;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(BitsPerPixel());
  header.biSizeImage = stride * kHeight;
  header.biXPelsPerMeter = header.biYPelsPerMeter = 3937;
  header.biClrUsed = header.biClrImportant = colours;
  std::memcpy(bytes, &header, 40);
  for (int i = 0; i < colours; ++i) {
    const uint8_t level = colours == 2 ? static_cast<uint8_t>(i * 255) : static_cast<uint8_t>(i);
    const uint8_t quad[4] = {level, level, level, 0};
    std::memcpy(bytes + 40 + 4 * i, quad, 4);
  }
  uint8_t* rows = bytes + 40 + 4 * colours;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* out = rows + (kHeight - 1 - y) * stride;  // bottom-up
    Row(y, out, stride);
    if (PixelType == TWPT_RGB)
      for (int x = 0; x < kWidth; ++x) std::swap(out[3 * x], out[3 * x + 2]);  // B, G, R
  }
}

TW_HANDLE NativeImage() {
  HGLOBAL block = GlobalAlloc(GHND, DibSize());
  WriteDib(static_cast<uint8_t*>(GlobalLock(block)));
  GlobalUnlock(block);
  return block;
}

// The same page as a DIB section, whose header and colour table are the
// DIB's own.
TW_HANDLE BitmapImage() {
  std::vector<uint8_t> dib(DibSize());
  WriteDib(dib.data());
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(dib.data()), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  if (bitmap) std::memcpy(bits, dib.data() + 40 + 4 * Colours(), Stride() * kHeight);
  return bitmap;
}

DSMENTRYPROC DsmEntry() {
  if (Dsm.DSM_Entry) return Dsm.DSM_Entry;
  HMODULE dsm = GetModuleHandleA("TWAINDSM.dll");
  return dsm ? reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(dsm, "DSM_Entry")))
             : nullptr;
}

TW_UINT16 Notify(TW_UINT16 msg) {
  DSMENTRYPROC entry = DsmEntry();
  return entry ? entry(&Me, &App, DG_CONTROL, DAT_NULL, msg, nullptr) : TWRC_FAILURE;
}

DWORD WINAPI NotifyLater(void* msg) {
  Sleep(50);  // after ENABLEDS has returned
  Notify(static_cast<TW_UINT16>(reinterpret_cast<uintptr_t>(msg)));
  return 0;
}

// The thread ENABLEDS started. The application may close and unload the
// source as soon as the message has reached it, while this thread is still
// on its way back through the DSM into the source's code; so CLOSEDS, and a
// later ENABLEDS, wait for it to end.
HANDLE Notifier;

void AwaitNotifier() {
  if (!Notifier) return;
  WaitForSingleObject(Notifier, INFINITE);
  CloseHandle(Notifier);
  Notifier = nullptr;
}

void Record(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  if (LogCount < kMaxReceived) Log[LogCount++] = {origin ? origin->Id : 0, dg, dat, msg};
}

bool NotifiesInside() {
  char value[16];
  const DWORD length = GetEnvironmentVariableA("ORVALE_TEST_SOURCE_NOTIFY", value, sizeof value);
  return length > 0 && length < sizeof value && strcmp(value, "inside") == 0;
}

bool Fault(const char* name) {
  char value[32];
  const DWORD length = GetEnvironmentVariableA("ORVALE_TEST_SOURCE_FAULT", value, sizeof value);
  return length > 0 && length < sizeof value && strcmp(value, name) == 0;
}

// In neither width can an address of the top 64 KiB be a block or an object.
TW_HANDLE Garbage() { return reinterpret_cast<TW_HANDLE>(~uintptr_t{15}); }

TW_UINT16 Failure(TW_UINT16 condition) {
  HeldCondition = condition;
  return TWRC_FAILURE;
}

TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  const bool get = msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT;
  if (get && (Fault("container:none") || Fault("container:garbage"))) {
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = Fault("container:none") ? nullptr : Garbage();
    return TWRC_SUCCESS;
  }
  if (msg == MSG_SET && cap->Cap == ICAP_PIXELTYPE && cap->hContainer) {
    const auto* one = static_cast<const TW_ONEVALUE*>(GlobalLock(cap->hContainer));
    PixelType = static_cast<TW_UINT16>(one->Item);
    GlobalUnlock(cap->hContainer);
  }
  if (msg == MSG_GET && cap->Cap == CAP_SUPPORTEDCAPS) {
    const TW_UINT16 caps[] = {ICAP_PIXELTYPE, ICAP_XFERMECH};
    HGLOBAL block = GlobalAlloc(GHND, 6 + sizeof caps);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    const TW_UINT16 type = TWTY_UINT16;
    const TW_UINT32 count = 2;
    std::memcpy(bytes, &type, 2);
    std::memcpy(bytes + 2, &count, 4);
    std::memcpy(bytes + 6, caps, sizeof caps);
    GlobalUnlock(block);
    cap->ConType = TWON_ARRAY;
    cap->hContainer = block;
    return TWRC_SUCCESS;
  }
  if (msg == MSG_GET || msg == MSG_GETCURRENT) {
    HGLOBAL block = GlobalAlloc(GHND, sizeof(TW_ONEVALUE));
    auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(block));
    one->ItemType = TWTY_UINT16;
    one->Item = cap->Cap == ICAP_PIXELTYPE ? PixelType : 0;
    GlobalUnlock(block);
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = block;
  }
  return TWRC_SUCCESS;
}

TW_UINT16 MemoryStrip(TW_IMAGEMEMXFER* xfer) {
  const uint32_t stride = Stride();
  if (xfer->Memory.Length < stride) return Failure(TWCC_BADVALUE);
  // One row per strip, so that a page takes several calls.
  Row(static_cast<int>(RowsSent), static_cast<uint8_t*>(xfer->Memory.TheMem), stride);
  xfer->Compression = TWCP_NONE;
  xfer->BytesPerRow = stride;
  xfer->Columns = kWidth;
  xfer->Rows = 1;
  xfer->XOffset = 0;
  xfer->YOffset = RowsSent;
  xfer->BytesWritten = stride;
  if (Fault("strip:rows")) xfer->Rows = 1100;
  if (Fault("strip:yoffset")) xfer->YOffset = RowsSent + kHeight;
  if (Fault("strip:bytesperrow")) xfer->BytesPerRow = 2 * stride;
  ++RowsSent;
  return RowsSent == kHeight ? TWRC_XFERDONE : TWRC_SUCCESS;
}

TW_UINT16 Control(TW_IDENTITY* origin, TW_UINT16 dat, TW_UINT16 msg, void* pData) {
  switch (dat) {
    case DAT_IDENTITY:
      if (msg == MSG_GET) {
        FillIdentity(*static_cast<TW_IDENTITY*>(pData));
        if (EndsWith(static_cast<TW_IDENTITY*>(pData)->ProductName, "Crashes")) *static_cast<volatile int*>(nullptr) = 1;
        if (EndsWith(static_cast<TW_IDENTITY*>(pData)->ProductName, "Hangs")) Sleep(INFINITE);
        return TWRC_SUCCESS;
      }
      char stem[sizeof(TW_STR32)];
      Stem(stem, sizeof stem);
      if (msg == MSG_CLOSEDS) {
        AwaitNotifier();
        if (EndsWith(stem, "Clings")) return Failure(TWCC_DENIED);
      }
      if (msg == MSG_OPENDS) {
        if (EndsWith(stem, "Refuses")) return Failure(TWCC_DENIED);
        Me = *static_cast<TW_IDENTITY*>(pData);
        if (origin) App = *origin;
      }
      return TWRC_SUCCESS;
    case DAT_ENTRYPOINT:
      Dsm = *static_cast<TW_ENTRYPOINT*>(pData);
      return TWRC_SUCCESS;
    case DAT_CAPABILITY:
      return Capability(msg, static_cast<TW_CAPABILITY*>(pData));
    case DAT_USERINTERFACE:
      if (msg == MSG_ENABLEDS) {
        Pending = 1;
        RowsSent = 0;
        AwaitNotifier();
        if (NotifiesInside())
          Notify(MSG_XFERREADY);
        else
          Notifier = CreateThread(nullptr, 0, NotifyLater,
                                  reinterpret_cast<void*>(uintptr_t{MSG_XFERREADY}), 0, nullptr);
      }
      return TWRC_SUCCESS;
    case DAT_EVENT:
      static_cast<TW_EVENT*>(pData)->TWMessage = MSG_NULL;
      return TWRC_NOTDSEVENT;
    case DAT_PENDINGXFERS: {
      if (msg == MSG_ENDXFER || msg == MSG_RESET) Pending = 0;
      auto* pending = static_cast<TW_PENDINGXFERS*>(pData);
      pending->Count = Pending;
      pending->EOJ = 0;
      if (msg == MSG_ENDXFER && NotifiesInside()) Notify(MSG_CLOSEDSREQ);
      return TWRC_SUCCESS;
    }
    case DAT_SETUPMEMXFER: {
      auto* setup = static_cast<TW_SETUPMEMXFER*>(pData);
      *setup = {Stride(), 64 * 1024, Stride()};
      return TWRC_SUCCESS;
    }
    case DAT_STATUS:
      *static_cast<TW_STATUS*>(pData) = {HeldCondition, 0};
      HeldCondition = 0;
      return TWRC_SUCCESS;
    default:
      return TWRC_SUCCESS;
  }
}

TW_UINT16 Image(TW_UINT16 dat, void* pData) {
  switch (dat) {
    case DAT_IMAGEINFO: {
      auto* info = static_cast<TW_IMAGEINFO*>(pData);
      *info = {};
      info->XResolution = info->YResolution = {100, 0};
      info->ImageWidth = kWidth;
      info->ImageLength = kHeight;
      info->SamplesPerPixel = PixelType == TWPT_RGB ? 3 : 1;
      info->BitsPerPixel = static_cast<TW_INT16>(BitsPerPixel());
      for (int i = 0; i < info->SamplesPerPixel; ++i)
        info->BitsPerSample[i] = static_cast<TW_INT16>(PixelType == TWPT_BW ? 1 : 8);
      info->PixelType = static_cast<TW_INT16>(PixelType);
      return TWRC_SUCCESS;
    }
    case DAT_IMAGENATIVEXFER:
      *static_cast<TW_HANDLE*>(pData) =
          Fault("native:bitmap") ? BitmapImage() : Fault("native:garbage") ? Garbage() : NativeImage();
      return TWRC_XFERDONE;
    case DAT_IMAGEMEMXFER:
      return MemoryStrip(static_cast<TW_IMAGEMEMXFER*>(pData));
    default:
      return TWRC_SUCCESS;
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Self = instance;
  return TRUE;
}

extern "C" TW_UINT16 TW_CALLINGSTYLE DS_Entry(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                              TW_UINT16 MSG, TW_MEMREF pData) {
  Record(pOrigin, DG, DAT, MSG);
  return DG == DG_IMAGE ? Image(DAT, pData) : Control(pOrigin, DAT, MSG, pData);
}

// The triplets received since load, oldest first: dg, dat, msg, origin Id.
extern "C" int TestSource_Log(Received* out, int max) {
  const int n = LogCount < max ? LogCount : max;
  std::memcpy(out, Log, n * sizeof(Received));
  return n;
}

namespace {

struct NotifyCall {
  TW_UINT16 msg;
  TW_UINT16 rc;
};

// A thread procedure of its own: on 32-bit Windows it must be WINAPI, which
// a lambda cannot be.
DWORD WINAPI NotifyOnThread(void* p) {
  auto* call = static_cast<NotifyCall*>(p);
  call->rc = Notify(call->msg);
  return 0;
}

}  // namespace

// Sends a DAT_NULL message to the application, on this thread or on a new
// one that the call waits for.
extern "C" TW_UINT16 TestSource_Notify(TW_UINT16 msg, int onOtherThread) {
  if (!onOtherThread) return Notify(msg);
  NotifyCall call{msg, TWRC_FAILURE};
  HANDLE thread = CreateThread(nullptr, 0, NotifyOnThread, &call, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return call.rc;
}
