#include "companion/server/twain_thread_win32.hpp"

#include "twapp/window_win32.hpp"

namespace companion {

namespace {

constexpr wchar_t kWindowClass[] = L"FerroxTwainWindow";
constexpr UINT kServeRequest = WM_APP + 0x60;

LRESULT CALLBACK TwainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == kServeRequest) {
    auto* companion = reinterpret_cast<Companion*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    auto* handover = reinterpret_cast<Handover*>(lParam);
    handover->responseLength =
        ServeRequest(*companion, handover->request, handover->length, handover->response);
    SetEvent(handover->done);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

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

bool HandOver(HWND window, Handover& handover) {
  return PostMessageW(window, kServeRequest, 0, reinterpret_cast<LPARAM>(&handover)) != FALSE;
}

void RunTwainLoop(HWND window, Backend& backend) {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // A request is the companion's own message, not one for the driver.
    const bool request = message.hwnd == window && message.message == kServeRequest;
    if (!request && backend.OfferMessage(&message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace companion
