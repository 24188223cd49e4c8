#include "companion/twain_thread_win32.hpp"

#include "twapp/window.hpp"

namespace companion {

namespace {

constexpr wchar_t kWindowClass[] = L"FerroxTwainWindow";
constexpr UINT kServeRequest = WM_APP + 0x60;

// The request not yet taken: the pipe thread hands over one at a time.
// Whichever of the loop's wait and the window's message takes it first
// serves it.
HANDLE RequestReady;     // auto-reset, set by HandOver
void* volatile Pending;  // the Handover
// After a response the TWAIN thread looks for the next request a moment
// before it blocks: an application's calls come one after another, and a
// thread woken from its wait costs a server call and a wake-up under Wine.
// A request that comes meanwhile is claimed (kSpinClaimed) instead of
// signalled.
constexpr LONG kSpinOff = 0, kSpinning = 1, kSpinClaimed = 2;
volatile LONG Spin = kSpinOff;
constexpr int64_t kSpinMicroseconds = 1000;
SRWLOCK FlagsLock = SRWLOCK_INIT;
CONDITION_VARIABLE FlagsChanged = CONDITION_VARIABLE_INIT;

// 1 from a request's arrival until its answer is taken, by whoever writes
// the response or by the fault filter, whichever comes first.
volatile LONG Unanswered;

Handover* TakePending() { return static_cast<Handover*>(InterlockedExchangePointer(&Pending, nullptr)); }

// Waits until `handover` finished or `ms` have passed; whether it finished.
bool AwaitFinish(Handover& handover, DWORD ms) {
  AcquireSRWLockExclusive(&FlagsLock);
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (handover.finished || (ms != INFINITE && now >= end)) break;
    SleepConditionVariableSRW(&FlagsChanged, &FlagsLock, ms == INFINITE ? INFINITE : DWORD(end - now), 0);
  }
  const bool finished = handover.finished;
  ReleaseSRWLockExclusive(&FlagsLock);
  return finished;
}

// On the TWAIN thread. Nothing when the request has been taken already.
void ServePending(Companion& companion) {
  Handover* handover = TakePending();
  if (!handover) return;
  const uint32_t length =
      ServeRequest(companion, handover->request, handover->length, handover->response);
  // The fault filter answered it and ends the process with the fault's code.
  if (!TakeAnswer()) Sleep(INFINITE);
  // What the request raised goes to the relay before its answer, which
  // names it.
  handover->notifications->EndRequest(handover->response);
  DWORD written = 0;
  const bool whole =
      WriteFile(handover->responses, handover->response, length, &written, nullptr) && written == length;
  Finish(*handover, whole);
}

// Serves each request that comes within the spin after the one before.
void ServeWhileTheyCome(Companion& companion) {
  LARGE_INTEGER frequency, now, end;
  QueryPerformanceFrequency(&frequency);
  do {
    ServePending(companion);
    QueryPerformanceCounter(&end);
    end.QuadPart += frequency.QuadPart * kSpinMicroseconds / 1000000;
    InterlockedExchange(&Spin, kSpinning);
    do {
      // Yields to any thread waiting for this core (the pipe thread, say),
      // which a bare spin would keep from running.
      SwitchToThread();
      QueryPerformanceCounter(&now);
    } while (Spin == kSpinning && now.QuadPart < end.QuadPart);
  } while (InterlockedExchange(&Spin, kSpinOff) == kSpinClaimed);
}

LRESULT CALLBACK TwainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == kServeRequest) {
    ServePending(*reinterpret_cast<Companion*>(GetWindowLongPtrW(window, GWLP_USERDATA)));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool PrepareHandover() {
  RequestReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return RequestReady != nullptr;
}

HWND CreateTwainWindow(Companion& companion) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = TwainWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassW(&windowClass)) return nullptr;
  // Top-level and never shown: a driver's dialogs need a real owner, which
  // a message-only window cannot be. Where no top-level window can be made
  // (a session without a display), a message-only one still carries the
  // requests and the timers.
  HWND window = CreateWindowExW(0, kWindowClass, L"Ferrox", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                instance, &companion);
  if (!window)
    window = twapp::CreateWindowPatiently(0, kWindowClass, L"Ferrox", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                          instance, &companion);
  return window;
}

bool HandOver(Handover& handover) {
  InterlockedExchangePointer(&Pending, &handover);
  if (InterlockedCompareExchange(&Spin, kSpinClaimed, kSpinning) == kSpinning) return true;
  if (SetEvent(RequestReady)) return true;
  // Taken back, unless an earlier request's reminder, still queued, took
  // it meanwhile: then it is answered.
  return TakePending() == nullptr;
}

void RemindUnlessTaken(Handover& handover, HWND window, DWORD ms) {
  if (!AwaitFinish(handover, ms) && Pending == &handover)
    PostMessageW(window, kServeRequest, 0, 0);
}

void ExpectAnswer() { InterlockedExchange(&Unanswered, 1); }
bool TakeAnswer() { return InterlockedCompareExchange(&Unanswered, 0, 1) == 1; }

void Finish(Handover& handover, bool written) {
  AcquireSRWLockExclusive(&FlagsLock);
  handover.written = written;
  handover.finished = true;
  ReleaseSRWLockExclusive(&FlagsLock);
  WakeAllConditionVariable(&FlagsChanged);
}

bool Finished(Handover& handover, bool wait) { return AwaitFinish(handover, wait ? INFINITE : 0); }

void RunTwainLoop(HWND window, Companion& companion) {
  for (;;) {
    // The request first; one message a turn, so that a driver that keeps
    // posting to itself cannot hold a request back.
    const DWORD woke =
        MsgWaitForMultipleObjectsEx(1, &RequestReady, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0) {
      ServeWhileTheyCome(companion);
      continue;
    }
    if (woke == WAIT_FAILED) WaitMessage();
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) continue;
    if (message.message == WM_QUIT) return;
    // A request is the companion's own message, not one for the driver.
    const bool request = message.hwnd == window && message.message == kServeRequest;
    if (!request && companion.backend->OfferMessage(&message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace companion
