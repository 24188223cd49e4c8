/*
 * Drives one TWAIN source through the raw DSM entry point, from loading the manager to fetching
 * images. The order of calls is OpenDsm, OpenSource, any settings, EnableAndWait, a transfer,
 * EndTransfer, Disable, CloseSource, CloseDsm. Call sends an operation to the open source, while
 * operations on the manager itself go straight through dsm_. The source's notices arrive in
 * Callback, which hands them to EnableAndWait through a message variable and an event shared by
 * the whole process.
 */
#include "bench/twain_app.hpp"

#include <cmath>
#include <cstring>

namespace bench {
namespace {

// The callback may run on another thread (the bridge's relay thread): it
// records the message and wakes the waiting thread, nothing more.
HANDLE notified;
volatile LONG lastMessage;

// Splits the value into a signed whole part and an unsigned count of 65536ths. For 8.5, n is
// 557056, which gives 8 and 32768. For -0.5, n is -32768, which gives -1 and 32768, because the
// fraction always adds upwards.
TW_FIX32 ToFix32(double value) {
  const long n = std::lround(value * 65536.0);
  return TW_FIX32{static_cast<TW_INT16>(n >> 16), static_cast<TW_UINT16>(n & 0xFFFF)};
}

}  // namespace

TW_UINT16 TW_CALLINGSTYLE TwainApp::Callback(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16,
                                             TW_UINT16 msg, TW_MEMREF) {
  // The message is stored before the event is set, so a waiter woken by the event finds it already
  // there.
  InterlockedExchange(&lastMessage, msg);
  SetEvent(notified);
  return TWRC_SUCCESS;
}

bool TwainApp::OpenDsm(std::string& error) {
  // An auto-reset event, created once and reused by later opens; a wait that it ends also clears
  // it.
  if (!notified) notified = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  dsmModule_ = LoadLibraryW(L"TWAINDSM.dll");
  if (!dsmModule_) return error = "TWAINDSM.dll not found", false;
  dsm_ = reinterpret_cast<DSMENTRYPROC>(
      reinterpret_cast<void*>(GetProcAddress(dsmModule_, "DSM_Entry")));
  if (!dsm_) return error = "TWAINDSM.dll has no DSM_Entry", false;
  window_ = CreateWindowExW(0, L"STATIC", L"bench", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                            nullptr);
  // app_ is a member because every later call passes the same identity, including the Id the
  // manager writes into it on MSG_OPENDSM.
  app_ = {};
  app_.Version.MajorNum = 1;
  app_.ProtocolMajor = 2;
  app_.ProtocolMinor = 4;
  app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  std::strcpy(app_.Manufacturer, "Orvale");
  std::strcpy(app_.ProductFamily, "Benchmarks");
  std::strcpy(app_.ProductName, "bench");
  HWND parent = window_;
  if (dsm_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS)
    return error = "MSG_OPENDSM failed", false;
  return true;
}

// The manager is closed while its parent window and its code still exist, and the module is
// unloaded last. Clearing the members makes a second call do nothing.
void TwainApp::CloseDsm() {
  if (dsm_) {
    HWND parent = window_;
    dsm_(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
  }
  if (window_) DestroyWindow(window_);
  if (dsmModule_) FreeLibrary(dsmModule_);
  dsmModule_ = nullptr;
  dsm_ = nullptr;
  window_ = nullptr;
}

bool TwainApp::OpenSource(const char* name, std::string& error) {
  TW_IDENTITY found{};
  TW_UINT16 rc = dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &found);
  // Walks the installed sources until the name matches exactly, case included. Running out of
  // sources ends the loop with another return code, which is reported as not found.
  while (rc == TWRC_SUCCESS && std::strcmp(found.ProductName, name) != 0)
    rc = dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &found);
  if (rc != TWRC_SUCCESS) return error = std::string("no source named ") + name, false;
  source_ = found;
  if (dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_) != TWRC_SUCCESS)
    return error = std::string("MSG_OPENDS failed for ") + name, false;
  // Set before the callback is registered, so CloseSource still closes the source if registration
  // fails.
  sourceOpen_ = true;
  TW_CALLBACK callback{};
  callback.CallBackProc = Callback;
  if (Call(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback) != TWRC_SUCCESS)
    return error = "MSG_REGISTER_CALLBACK failed", false;
  return true;
}

void TwainApp::CloseSource() {
  if (sourceOpen_) dsm_(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
  sourceOpen_ = false;
}

TW_UINT16 TwainApp::Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return dsm_(&app_, &source_, dg, dat, msg, data);
}

// Meant to be asked right after a failed call, since the status describes the source's latest
// operation. The zeroed struct gives 0 if the source fills nothing in.
TW_UINT16 TwainApp::ConditionCode() {
  TW_STATUS status{};
  Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  return status.ConditionCode;
}

bool TwainApp::SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 value) {
  TW_CAPABILITY capability{cap, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
  auto* one = static_cast<TW_ONEVALUE*>(GlobalLock(capability.hContainer));
  one->ItemType = itemType;
  one->Item = value;
  // The container is unlocked before the source sees it, because the source locks the handle
  // itself. It remains the application's to free, whatever the result.
  GlobalUnlock(capability.hContainer);
  const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
  GlobalFree(capability.hContainer);
  // TWRC_CHECKSTATUS means the source took the request but adjusted the value, so it counts as
  // success and the value in force may differ from the one asked for.
  return rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
}

bool TwainApp::GetCurrent(TW_UINT16 cap) {
  TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
  const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability);
  // The source allocates the container and the application must free it; the handle is tested
  // separately from the return code.
  if (capability.hContainer) GlobalFree(capability.hContainer);
  return rc == TWRC_SUCCESS;
}

bool TwainApp::SetFrame(double widthInches, double heightInches) {
  // Left and Top stay zero, so Right and Bottom are the width and height themselves: 8.5 by 11
  // gives a frame from (0, 0) to (8.5, 11).
  TW_IMAGELAYOUT layout{};
  layout.Frame.Right = ToFix32(widthInches);
  layout.Frame.Bottom = ToFix32(heightInches);
  layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 1;
  const TW_UINT16 rc = Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
  return rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
}

bool TwainApp::EnableAndWait(std::string& error) {
  // Both are cleared before MSG_ENABLEDS, because the source may send its notice while that call
  // is still running; clearing afterwards could lose it and leave the wait to time out.
  ResetEvent(notified);
  InterlockedExchange(&lastMessage, 0);
  TW_USERINTERFACE ui{FALSE, FALSE, window_};
  if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
    return error = "MSG_ENABLEDS failed", false;
  const DWORD deadline = GetTickCount() + 30000;
  while (lastMessage != MSG_XFERREADY) {
    const DWORD now = GetTickCount();
    if (now >= deadline) return error = "no MSG_XFERREADY within 30 s", false;
    // Returns for the event or for window messages, whichever comes first. The messages must be
    // dispatched, since a source may depend on this thread's message loop to make progress. The
    // loop then looks at lastMessage again, so a wake-up for any other reason only waits out the
    // remaining time.
    if (MsgWaitForMultipleObjects(1, &notified, FALSE, deadline - now, QS_ALLINPUT) ==
        WAIT_OBJECT_0 + 1) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    if (lastMessage == MSG_CLOSEDSREQ) return error = "the source asked to be closed", false;
  }
  return true;
}

bool TwainApp::Disable() {
  TW_USERINTERFACE ui{FALSE, FALSE, window_};
  return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) == TWRC_SUCCESS;
}

uint64_t TwainApp::TransferNative() {
  TW_HANDLE image = nullptr;
  if (Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image) != TWRC_XFERDONE || !image) return 0;
  // GlobalSize gives the size of the allocated block, header included, which can be a little more
  // than was requested. The block belongs to the application once the transfer is done.
  const uint64_t bytes = GlobalSize(image);
  GlobalFree(image);
  return bytes;
}

// Fetches one image strip by strip into a single reused buffer, so only byte counts survive.
// Strips of 65536, 65536 and 20000 bytes, the last with TWRC_XFERDONE, return 151072 with calls at
// 3. A failing call is counted too, but the total drops to 0.
uint64_t TwainApp::TransferMemory(uint32_t bufferBytes, uint32_t& calls) {
  calls = 0;
  void* buffer = VirtualAlloc(nullptr, bufferBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!buffer) return 0;
  uint64_t total = 0;
  for (;;) {
    TW_IMAGEMEMXFER strip{};
    strip.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    strip.Memory.Length = bufferBytes;
    strip.Memory.TheMem = buffer;
    const TW_UINT16 rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
    ++calls;
    if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) {
      total = 0;
      break;
    }
    total += strip.BytesWritten;
    if (rc == TWRC_XFERDONE) break;
  }
  VirtualFree(buffer, 0, MEM_RELEASE);
  return total;
}

// Needed after each transfer before the source can move on. If it announces further images, they
// are discarded, so one enable yields one image.
bool TwainApp::EndTransfer() {
  TW_PENDINGXFERS pending{};
  if (Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) return false;
  if (pending.Count != 0) Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  return true;
}

}  // namespace bench
