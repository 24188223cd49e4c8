/*
 * Connects this program to the TWAIN DSM: Open loads the DLL, makes a parent window and announces
 * the application, and other requests then go through Call. A source's notices reach WaitForSource
 * in one of two ways, chosen by RegisterCallback: through OnSourceMessage and the shared Notice,
 * or by handing each window message to the source. The notice variables belong to the whole
 * process, not to one DsmLink.
 */
#include "twscan/dsm_link.hpp"

#include <cstring>

#include "twscan/names.hpp"
#include "twscan/report.hpp"

namespace twscan {
namespace {

// Filled by the callback, which may run on any thread (a bridge's relay
// thread, a source's worker); the main thread reads it after waking.
volatile LONG Notice;
// Auto-reset, so one wait uses up one signal.
HANDLE NoticeEvent;
DWORD MainThread;
constexpr UINT kNoticeMessage = WM_APP + 1;

// The notice is stored before the event is set, so the woken thread finds it. Notice holds one
// value: a second message before the first is read replaces it.
TW_UINT16 TW_CALLINGSTYLE OnSourceMessage(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16,
                                          TW_UINT16 msg, TW_MEMREF) {
  InterlockedExchange(&Notice, msg);
  SetEvent(NoticeEvent);
  PostThreadMessageW(MainThread, kNoticeMessage, msg, 0);
  return TWRC_SUCCESS;
}

bool IsSourceNotice(TW_UINT16 msg) {
  return msg == MSG_XFERREADY || msg == MSG_CLOSEDSREQ || msg == MSG_CLOSEDSOK;
}

}  // namespace

DsmLink::~DsmLink() { Close(); }

// A failure part way leaves what was already made in the members, and Close, also run by the
// destructor, releases just those.
bool DsmLink::Open(std::string& error) {
  module_ = LoadLibraryW(L"TWAINDSM.dll");
  if (!module_) {
    error = "cannot load TWAINDSM.dll (Windows error " + std::to_string(GetLastError()) +
            "): is a TWAIN DSM installed?";
    return false;
  }
  entry_ = reinterpret_cast<DSMENTRYPROC>(
      reinterpret_cast<void*>(GetProcAddress(module_, "DSM_Entry")));
  if (!entry_) {
    error = "TWAINDSM.dll has no DSM_Entry";
    return false;
  }
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"twscan";
  RegisterClassW(&windowClass);
  // A message-only window: never shown, and it exists without a desktop.
  window_ = CreateWindowExW(0, L"twscan", L"twscan", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            windowClass.hInstance, nullptr);
  if (!window_) {
    error = "cannot create the parent window (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // The identity has to be complete before MSG_OPENDSM, which hands it to the DSM along with the
  // parent window.
  app_ = {};
  app_.Version.MajorNum = 0;
  app_.Version.MinorNum = 1;
  app_.Version.Language = 13;  // English (USA)
  app_.Version.Country = 1;    // USA
  std::strcpy(app_.Version.Info, "twscan 0.1");
  app_.ProtocolMajor = 2;
  app_.ProtocolMinor = 5;
  app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  std::strcpy(app_.Manufacturer, "Orvale");
  std::strcpy(app_.ProductFamily, "Command line");
  std::strcpy(app_.ProductName, "twscan");
  const TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window_);
  if (rc != TWRC_SUCCESS) {
    error = Describe("opening the DSM", rc, nullptr);
    return false;
  }
  open_ = true;
  if (IsTwain2()) {
    points_ = {};
    points_.Size = sizeof points_;
    // On failure the table is cleared again, and the memory functions below fall back to the
    // Global ones.
    if (Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &points_) != TWRC_SUCCESS) points_ = {};
  }
  // Wake-up messages are posted to the thread that ran Open, so WaitForSource belongs on that same
  // thread.
  MainThread = GetCurrentThreadId();
  if (!NoticeEvent) NoticeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return true;
}

// The order matters: the DSM is closed while its parent window and code still exist, and the DLL
// goes last. The cleared members make a second Close harmless.
void DsmLink::Close() {
  if (open_) Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_);
  open_ = false;
  if (window_) DestroyWindow(window_);
  window_ = nullptr;
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  entry_ = nullptr;
}

// Needs entry_ set, so it may run only after Open has found DSM_Entry.
TW_UINT16 DsmLink::Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  return entry_(&app_, dest, dg, dat, msg, data);
}

// Call it straight after the failure, before another request changes the status the DSM holds. If
// the status cannot be read, condition becomes TWCC_BUMMER and the text carries the return code
// alone.
std::string DsmLink::Describe(const std::string& what, TW_UINT16 rc, TW_IDENTITY* dest,
                              TW_UINT16* condition) {
  TW_STATUS status{};
  const bool known = entry_ && Call(dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS;
  if (condition) *condition = known ? status.ConditionCode : TWCC_BUMMER;
  const char* words = known ? PlainCondition(status.ConditionCode) : nullptr;
  std::string text = what + " failed" + (words ? std::string(": ") + words : std::string()) + " (" +
                     ReturnCodeName(rc);
  if (known) text += ", " + ConditionCodeName(status.ConditionCode);
  return text + ")";
}

// Each of these four picks the DSM's function or the Global one by itself. GHND memory is movable
// and zeroed, so a handle must be locked to get a pointer.
TW_HANDLE DsmLink::Allocate(TW_UINT32 size) {
  return points_.DSM_MemAllocate ? points_.DSM_MemAllocate(size) : GlobalAlloc(GHND, size);
}
void* DsmLink::Lock(TW_HANDLE handle) {
  return points_.DSM_MemLock ? points_.DSM_MemLock(handle) : GlobalLock(handle);
}
void DsmLink::Unlock(TW_HANDLE handle) {
  if (points_.DSM_MemUnlock) points_.DSM_MemUnlock(handle); else GlobalUnlock(handle);
}
void DsmLink::Free(TW_HANDLE handle) {
  if (points_.DSM_MemFree) points_.DSM_MemFree(handle); else GlobalFree(handle);
}

bool DsmLink::RegisterCallback(TW_IDENTITY* source, bool wanted) {
  // Cleared first, so a refusal at any step leaves WaitForSource passing messages to the source
  // instead.
  callback_ = false;
  if (!wanted || !IsTwain2() || !(source->SupportedGroups & DF_DS2)) return false;
  TW_CALLBACK callback{};
  callback.CallBackProc = OnSourceMessage;
  callback_ = Call(source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback) == TWRC_SUCCESS;
  return callback_;
}

// Returns the source's notice, or 0 once the time is up. The 64-bit tick count keeps the deadline
// from wrapping.
TW_UINT16 DsmLink::WaitForSource(TW_IDENTITY* source, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    // Reads and clears in one step, so a notice is returned once; values other than the three
    // known ones are dropped.
    const TW_UINT16 noticed = static_cast<TW_UINT16>(InterlockedExchange(&Notice, 0));
    if (IsSourceNotice(noticed)) return noticed;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == kNoticeMessage && message.hwnd == nullptr) continue;  // wake-up only
      if (!callback_) {
        TW_EVENT event{&message, MSG_NULL};
        // TWRC_DSEVENT means the message was the source's own, so it must not be dispatched here
        // as well.
        if (Call(source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT) {
          if (IsSourceNotice(event.TWMessage)) return event.TWMessage;
          continue;
        }
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return 0;
    // Wakes for the event or for any input. MWMO_INPUTAVAILABLE also counts messages already
    // waiting in the queue, which could otherwise sit there until the timeout. The remaining time
    // is above 0 here and at most timeoutMs, so it fits a DWORD.
    MsgWaitForMultipleObjectsEx(1, &NoticeEvent, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

}  // namespace twscan
