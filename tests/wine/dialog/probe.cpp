// An application with a window of its own that scans through the source's
// dialog and checks, with the Windows API, what a user would see: the
// dialog in front with the keyboard focus, centred on the application's
// window and above it, the application's window disabled while the dialog
// is up, the dialog coming back to the front when the application's window
// is clicked, and the application's window enabled and active again at the
// end. It drives the dialog with keystrokes and clicks (xdotool, through
// the script that runs it) from a thread of its own, since a modal dialog
// keeps the main thread inside MSG_ENABLEDS. Every wait is for a condition, with a limit that only
// guards against a hang.
//   wine_dialog_probe SOURCE ACTION WHERE FOLDER
//     ACTION  scan (Alt+R, Down: 150 dpi; Enter), cancel (Esc), settings
//             (MSG_ENABLEDSUIONLY; Alt+M, Up: grey; Enter), kill (the
//             dialog's process is killed while it is up)
//     WHERE   inproc (the dialog is this process's) or bridged (another's)
//     FOLDER  where up.bmp (the screen with the dialog up) and, on each
//             failure, failure-N.bmp are written
// Exit status: the number of failed checks (0: all held).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "twapp/capability.hpp"
#include "twapp/dsm_win32.hpp"
#include "twapp/identity.hpp"
#include "twapp/source_win32.hpp"
#include "twapp/transfer.hpp"
#include "twapp/values.hpp"
#include "twapp/wait_win32.hpp"

namespace {

constexpr DWORD kGuardMs = 20000;  // a hang guard, never a pace
constexpr int kAppLeft = 120, kAppTop = 90, kAppWidth = 720, kAppHeight = 540;

struct Run {
  std::string action, where, folder;
  HWND app = nullptr;
  std::atomic<int> failures{0};
  int shots = 0;
  CRITICAL_SECTION lock;
};
Run R;

void Screenshot(const std::string& name) {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  const DWORD stride = (DWORD(width) * 3 + 3) & ~3u;
  std::vector<uint8_t> pixels(size_t(stride) * height);
  GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = DWORD(file.bfOffBits + pixels.size());
  const std::string path = R.folder + "\\" + name;
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info, sizeof info, 1, out);
    std::fwrite(pixels.data(), 1, pixels.size(), out);
    std::fclose(out);
  }
}

void Check(bool held, const std::string& what) {
  if (held) return;
  EnterCriticalSection(&R.lock);
  const int n = ++R.shots;
  std::printf("FAIL: %s\n", what.c_str());
  std::fflush(stdout);
  Screenshot("failure-" + std::to_string(n) + ".bmp");
  LeaveCriticalSection(&R.lock);
  ++R.failures;
}

// Until `condition` holds, pumping this thread's messages; false when the
// guard ran out.
template <typename Condition>
bool WaitFor(Condition condition) {
  const ULONGLONG deadline = GetTickCount64() + kGuardMs;
  while (!condition()) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);  // then look again
  }
  return true;
}

DWORD ProcessOf(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

bool HasFocus(HWND dialog) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info)) return false;
  return info.hwndFocus && (info.hwndFocus == dialog || IsChild(dialog, info.hwndFocus));
}

// Whether `upper` is above `lower` among the top-level windows.
bool Above(HWND upper, HWND lower) {
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
    if (window == upper) return true;
    if (window == lower) return false;
  }
  return false;
}

BOOL CALLBACK ChildPainted(HWND child, LPARAM unpainted) {
  if (GetUpdateRect(child, nullptr, FALSE)) *reinterpret_cast<bool*>(unpainted) = true;
  return TRUE;
}
bool Painted(HWND window) {
  bool unpainted = GetUpdateRect(window, nullptr, FALSE) != FALSE;
  EnumChildWindows(window, ChildPainted, reinterpret_cast<LPARAM>(&unpainted));
  return !unpainted;
}

HWND FindDialog() {
  HWND dialog = FindWindowW(L"#32770", L"Virtual Scanner");
  return dialog && IsWindowVisible(dialog) ? dialog : nullptr;
}

// The user's keys and clicks come from xdotool, run by the script beside
// the probe (Wine 8's SendInput does not reach a window's keyboard focus
// here): the probe writes what it wants into FOLDER\keys or FOLDER\click,
// and the script, once X's focus is in the dialog for keys, does it and
// removes the file.
void Ask(const char* name, const std::string& what) {
  const std::string path = R.folder + "\\" + name;
  const std::string temporary = path + ".part";
  if (FILE* out = std::fopen(temporary.c_str(), "wb")) {
    std::fputs(what.c_str(), out);
    std::fclose(out);
  }
  MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  Check(WaitFor([&] { return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES; }),
        std::string("the script does the ") + name);
}
void Key(const char* keys) { Ask("keys", keys); }
void Click(int x, int y) { Ask("click", std::to_string(x) + " " + std::to_string(y)); }

std::atomic<ULONGLONG> EnableTicks{0};

// The user's side, while the main thread is in the TWAIN session.
DWORD WINAPI User(void*) {
  HWND dialog = nullptr;
  Check(WaitFor([&] { return (dialog = FindDialog()) != nullptr; }), "the dialog appears");
  if (!dialog) return 0;
  Check(WaitFor([&] { return GetForegroundWindow() == dialog && HasFocus(dialog) && Above(dialog, R.app); }),
        "the dialog is in front, above the application's window, with the keyboard focus");
  std::printf("front and focus %llu ms after the enable\n", GetTickCount64() - EnableTicks.load());
  const bool bridged = R.where == "bridged";
  Check((ProcessOf(dialog) != GetCurrentProcessId()) == bridged,
        bridged ? "the dialog belongs to the companion" : "the dialog belongs to this process");
  Check(!IsWindowEnabled(R.app), "the application's window is disabled while the dialog is up");
  RECT d, a;
  GetWindowRect(dialog, &d);
  GetWindowRect(R.app, &a);
  const long dx = (d.left + d.right) / 2 - (a.left + a.right) / 2;
  const long dy = (d.top + d.bottom) / 2 - (a.top + a.bottom) / 2;
  Check(dx * dx + dy * dy <= 8, "the dialog is centred on the application's window (off by " +
                                    std::to_string(dx) + ", " + std::to_string(dy) + ")");
  // A click on the application's window, beside the dialog: the dialog
  // comes back to the front.
  Click(a.left + 24, a.bottom - 24);
  Check(WaitFor([&] {
          return GetForegroundWindow() == dialog && HasFocus(dialog) && Above(dialog, R.app);
        }),
        "the dialog is back in front after a click on the application's window");
  Check(!IsWindowEnabled(R.app), "the application's window stays disabled after the click");
  // The screen as the user sees it, once the dialog has painted itself.
  WaitFor([&] { return Painted(dialog); });
  Screenshot("up.bmp");
  if (R.action == "scan") {
    Key("alt+r Down Return");
  } else if (R.action == "settings") {
    Key("alt+m Up Return");
  } else if (R.action == "cancel") {
    Key("Escape");
  } else if (R.action == "kill") {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, ProcessOf(dialog));
    Check(process && TerminateProcess(process, 9), "the dialog's process can be killed");
    if (process) CloseHandle(process);
  }
  Check(WaitFor([] { return FindDialog() == nullptr; }), "the dialog goes away");
  return 0;
}

LRESULT CALLBACK AppProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateAppWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = AppProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  windowClass.lpszClassName = L"DialogProbeApplication";
  RegisterClassW(&windowClass);
  const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Dialog probe application",
                                      WS_OVERLAPPEDWINDOW, kAppLeft, kAppTop, kAppWidth, kAppHeight,
                                      nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window) ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

uint32_t Current(twapp::Source& source, TW_UINT16 cap) {
  TW_UINT16 type = 0;
  std::vector<uint8_t> container;
  TW_ONEVALUE one{};
  if (twapp::GetContainer(source, cap, MSG_GETCURRENT, type, container) == TWRC_SUCCESS &&
      type == TWON_ONEVALUE && container.size() >= sizeof one)
    std::memcpy(&one, container.data(), sizeof one);
  return one.Item;
}

int Session(const char* name) {
  std::string error;
  twapp::Dsm dsm;
  if (!dsm.Load(L"TWAINDSM.dll", error)) return Check(false, error), 1;
  const TW_IDENTITY app = twapp::MakeAppIdentity({"Orvale", "Tests", "dialog probe", "1.0", 1, 0, 2, 5});
  if (!dsm.Open(app, R.app, error)) return Check(false, error), 1;
  TW_IDENTITY wanted{};
  if (!dsm.Find(name, wanted)) return Check(false, std::string("no source named ") + name), 1;
  twapp::Source source(dsm);
  if (source.Open(wanted) != TWRC_SUCCESS) return Check(false, "MSG_OPENDS failed"), 1;
  twapp::Waiter waiter;
  source.Listen(waiter, true);
  const bool settings = R.action == "settings";
  const HANDLE user = CreateThread(nullptr, 0, User, nullptr, 0, nullptr);
  TW_USERINTERFACE ui{TRUE, TRUE, R.app};
  EnableTicks = GetTickCount64();
  const TW_UINT16 rc =
      source.Call(DG_CONTROL, DAT_USERINTERFACE, settings ? MSG_ENABLEDSUIONLY : MSG_ENABLEDS, &ui);
  Check(rc == TWRC_SUCCESS, "the enable succeeds");
  const TW_UINT16 expected = R.action == "scan" ? MSG_XFERREADY : settings ? MSG_CLOSEDSOK : MSG_CLOSEDSREQ;
  const TW_UINT16 notice = waiter.Wait(source, kGuardMs);
  Check(notice == expected, "the source says " + std::to_string(expected) + ", not " + std::to_string(notice));
  if (notice == MSG_XFERREADY) {
    TW_HANDLE image = nullptr;
    Check(twapp::NativeTransfer(source, image) == TWRC_XFERDONE, "the page is transferred");
    if (image) {
      BITMAPINFOHEADER header{};
      std::memcpy(&header, dsm.Mem().Lock(image), sizeof header);
      dsm.Mem().Unlock(image);
      dsm.Mem().Free(image);
      std::printf("page %ld x %ld, %u-bit\n", long(header.biWidth), long(header.biHeight),
                  unsigned(header.biBitCount));
      Check(header.biWidth == 1275 && header.biHeight == 1650, "the page is at the dialog's 150 dpi");
    }
    TW_UINT16 pending = 0;
    twapp::EndTransfer(source, pending);
    if (pending) twapp::ResetTransfers(source);
  }
  source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  WaitForSingleObject(user, kGuardMs);
  CloseHandle(user);
  Check(WaitFor([] { return IsWindowEnabled(R.app) && GetForegroundWindow() == R.app; }),
        "the application's window is enabled and active again");
  if (settings && R.action == "settings") {
    Check(Current(source, ICAP_PIXELTYPE) == TWPT_GRAY, "the dialog's grey is the current pixel type");
  }
  source.Close();
  dsm.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: wine_dialog_probe SOURCE scan|cancel|settings|kill inproc|bridged FOLDER\n");
    return 100;
  }
  InitializeCriticalSection(&R.lock);
  R.action = argv[2];
  R.where = argv[3];
  R.folder = argv[4];
  R.app = CreateAppWindow();
  if (!R.app) return std::fprintf(stderr, "no window (error %lu)\n", GetLastError()), 100;
  SetForegroundWindow(R.app);
  Check(WaitFor([] { return GetForegroundWindow() == R.app; }), "the application's window is active");
  Session(argv[1]);
  std::printf("%d failed\n", R.failures.load());
  return R.failures.load();
}
