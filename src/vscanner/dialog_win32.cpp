// The dialog's window. Its state lives in one block on the heap while it is
// up; the module keeps only the window's handle and the keyboard hook of a
// modeless dialog (plain data, zero at load).
#include "vscanner/dialog_window.hpp"

#include <windows.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <new>

#include "vscanner/dialog.hpp"
#include "vscanner/dialog_ids.h"

namespace vscanner {

namespace {

// Posted by CloseScannerDialog from another thread; its handler runs Release, which takes the
// dialog down without giving the scanner an answer.
constexpr UINT kCloseQuietly = WM_APP + 0x52;
constexpr int kLevelLine = 10, kLevelPage = 100;
constexpr uint32_t kPreviewMax = 256;  // pixels a side at most

// What one open dialog needs. A modal dialog's state stays owned by ShowRequestedDialog; a
// modeless one's passes to the window and is deleted at WM_DESTROY.
struct DialogState {
  SharedScanner* shared;
  DialogKind kind;
  bool modal;
  HWND parent;
  bool parentDisabled;  // by us, to be enabled again
  Settings settings;    // as the dialog opened, for the preview
  // Scratch space for RenderPreview, kept so that each change of a control need not allocate it
  // again.
  std::unique_ptr<Chart> chart;
  uint32_t previewWidth = 0, previewHeight = 0, previewStride = 0;
  std::unique_ptr<uint8_t[]> preview;
};

// Set at WM_INITDIALOG and cleared at WM_DESTROY, for modal and modeless dialogs alike; while it
// is set, no second dialog opens.
HWND Dialog;
HHOOK KeyboardHook;

// Finds the module by the address of this function, so the dialog template is looked up where this
// code lives even if that is a DLL. The reference count is unchanged, so there is nothing to free.
HINSTANCE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

// Null before WM_INITDIALOG and again after WM_DESTROY, so DialogProc tests it before use.
DialogState* StateOf(HWND dialog) {
  return reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// ---- Controls and the choice --------------------------------------------------------
template <typename T, size_t N>
void FillList(HWND dialog, int id, const T (&entries)[N], uint32_t current) {
  const HWND list = GetDlgItem(dialog, id);
  for (size_t i = 0; i < N; ++i) {
    SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entries[i].label));
    // A value outside the list selects nothing. Selected reads the entry back by its index, so the
    // list must keep the order of insertion.
    if (entries[i].value == current) SendMessageA(list, CB_SETCURSEL, i, 0);
  }
}

struct ResolutionEntry {
  uint32_t value;
  char label[16];
};

int32_t Level(HWND dialog, int id) { return GetScrollPos(GetDlgItem(dialog, id), SB_CTL); }

void ShowLevel(HWND dialog, int id, int32_t value) {
  SetScrollPos(GetDlgItem(dialog, id), SB_CTL, value, TRUE);
  char text[16];
  std::snprintf(text, sizeof text, "%d", int(value));
  SetDlgItemTextA(dialog, id + 1, text);  // the value's label follows its bar
}

uint32_t Selected(HWND dialog, int id, const DialogEntry* entries, size_t count) {
  const LRESULT at = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives -1 when nothing is selected, and the result is then 0: TWPT_BW for the
  // mode, TWSS_NONE for the paper, which keeps the frame.
  return at >= 0 && size_t(at) < count ? entries[at].value : 0;
}

DialogChoice ChoiceShown(HWND dialog) {
  DialogChoice c{};
  c.pixelType = uint16_t(Selected(dialog, IDC_MODE, kDialogModes, std::size(kDialogModes)));
  const LRESULT at = SendDlgItemMessageA(dialog, IDC_RESOLUTION, CB_GETCURSEL, 0, 0);
  c.resolution = at >= 0 && size_t(at) < std::size(kResolutions) ? kResolutions[at] : 0;
  c.paperSize = uint16_t(Selected(dialog, IDC_PAPER, kDialogPapers, std::size(kDialogPapers)));
  c.feeder = IsDlgButtonChecked(dialog, IDC_FEEDER) == BST_CHECKED;
  c.duplex = IsDlgButtonChecked(dialog, IDC_DUPLEX) == BST_CHECKED;
  c.brightness = Level(dialog, IDC_BRIGHTNESS);
  c.contrast = Level(dialog, IDC_CONTRAST);
  return c;
}

// Meant for a fresh dialog: it appends to the lists, so a second call would double the entries.
void ShowChoice(HWND dialog, const DialogChoice& c) {
  FillList(dialog, IDC_MODE, kDialogModes, c.pixelType);
  ResolutionEntry resolutions[std::size(kResolutions)];
  for (size_t i = 0; i < std::size(kResolutions); ++i) {
    resolutions[i].value = kResolutions[i];
    std::snprintf(resolutions[i].label, sizeof resolutions[i].label, "%u dpi", unsigned(kResolutions[i]));
  }
  const HWND list = GetDlgItem(dialog, IDC_RESOLUTION);
  for (size_t i = 0; i < std::size(resolutions); ++i) {
    SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(resolutions[i].label));
    if (resolutions[i].value == c.resolution) SendMessageA(list, CB_SETCURSEL, i, 0);
  }
  FillList(dialog, IDC_PAPER, kDialogPapers, c.paperSize);
  CheckRadioButton(dialog, IDC_FLATBED, IDC_FEEDER, c.feeder ? IDC_FEEDER : IDC_FLATBED);
  CheckDlgButton(dialog, IDC_DUPLEX, c.duplex ? BST_CHECKED : BST_UNCHECKED);
  // Greyed for the flatbed but still ticked if it was; ApplyChoice ignores the tick then.
  EnableWindow(GetDlgItem(dialog, IDC_DUPLEX), c.feeder);
  for (int id : {IDC_BRIGHTNESS, IDC_CONTRAST}) {
    // With a page of 1 the thumb can reach the full 1000. The range comes before ShowLevel, as a
    // position outside the range is clamped to it.
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE, kDialogLevelMin, kDialogLevelMax, 1, 0, 0};
    SetScrollInfo(GetDlgItem(dialog, id), SB_CTL, &info, FALSE);
  }
  ShowLevel(dialog, IDC_BRIGHTNESS, c.brightness);
  ShowLevel(dialog, IDC_CONTRAST, c.contrast);
}

// ---- The preview --------------------------------------------------------------------
void UpdatePreview(HWND dialog, DialogState& state) {
  Settings next;
  // Starts from the settings the dialog opened with, not from the last preview, so going back to
  // the application's frame restores it. A refused choice leaves the old picture up.
  if (!state.preview || !ApplyChoice(state.settings, ChoiceShown(dialog), next)) return;
  if (RenderPreview(next, *state.chart, state.previewWidth, state.previewHeight, state.previewStride,
                    state.preview.get()))
    InvalidateRect(GetDlgItem(dialog, IDC_PREVIEW), nullptr, FALSE);
}

void PreparePreview(HWND dialog, DialogState& state) {
  RECT box;
  GetClientRect(GetDlgItem(dialog, IDC_PREVIEW), &box);
  const uint32_t width = uint32_t(box.right) < kPreviewMax ? uint32_t(box.right) : kPreviewMax;
  const uint32_t height = uint32_t(box.bottom) < kPreviewMax ? uint32_t(box.bottom) : kPreviewMax;
  if (width == 0 || height == 0) return;
  state.chart.reset(new (std::nothrow) Chart);
  // GDI expects rows to start on 4-byte boundaries: 201 pixels take 603 bytes, rounded up to 604.
  state.previewStride = (width * 3 + 3) / 4 * 4;
  state.preview.reset(new (std::nothrow) uint8_t[size_t(state.previewStride) * height]);
  // A null preview marks the whole preview as absent for UpdatePreview and DrawPreview, so either
  // failed allocation clears it and the dialog works without.
  if (!state.chart || !state.preview) return void(state.preview.reset());
  state.previewWidth = width;
  state.previewHeight = height;
  UpdatePreview(dialog, state);
}

void DrawPreview(const DialogState& state, const DRAWITEMSTRUCT& item) {
  if (!state.preview) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = LONG(state.previewWidth);
  info.bmiHeader.biHeight = -LONG(state.previewHeight);  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(item.hDC, 0, 0, state.previewWidth, state.previewHeight, 0, 0, 0,
                    state.previewHeight, state.preview.get(), &info, DIB_RGB_COLORS);
}

// ---- Placement --------------------------------------------------------------------------
// Centred on the parent (in the companion, the window placed over the
// application's), kept inside the work area of the parent's monitor.
void Centre(HWND dialog, HWND parent) {
  RECT own, around;
  GetWindowRect(dialog, &own);
  const HMONITOR monitor = MonitorFromWindow(parent ? parent : dialog, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  GetMonitorInfoW(monitor, &screen);
  // Without a parent the dialog is centred in the work area.
  if (!parent || !GetWindowRect(parent, &around)) around = screen.rcWork;
  const LONG width = own.right - own.left, height = own.bottom - own.top;
  LONG x = (around.left + around.right - width) / 2, y = (around.top + around.bottom - height) / 2;
  const RECT& work = screen.rcWork;
  // Right and bottom first, then left and top: a dialog larger than the work area then keeps its
  // top-left corner in view.
  if (x + width > work.right) x = work.right - width;
  if (y + height > work.bottom) y = work.bottom - height;
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Ending -------------------------------------------------------------------------------
void Release(HWND dialog, DialogState& state) {
  // The owner first, so that activation goes back to it as the dialog goes.
  if (state.parentDisabled) EnableWindow(state.parent, TRUE);
  // Cleared so that WM_DESTROY does not enable the parent a second time.
  state.parentDisabled = false;
  if (state.modal) return void(EndDialog(dialog, 0));
  // Runs WM_DESTROY before it returns, which deletes state; nothing may use it afterwards.
  DestroyWindow(dialog);
}

void Answer(HWND dialog, DialogState& state, int button) {
  bool answered;
  {
    // Held for the scanner's part only; closing the window and raising the notification come after
    // it is let go.
    std::lock_guard<ScannerLock> hold(state.shared->lock);
    Scanner& s = state.shared->scanner;
    answered = button == IDCANCEL                      ? DialogCancel(s)
               : state.kind == DialogKind::SettingsOnly ? DialogOk(s, ChoiceShown(dialog))
                                                        : DialogScan(s, ChoiceShown(dialog));
    // A dialog whose question is gone (the source was disabled) just closes.
    if (!answered && s.dialog != state.kind) answered = true, state.kind = DialogKind::None;
  }
  if (!answered) return;  // a choice the scanner refused: the dialog stays
  // Copied out first, because Release frees the state of a modeless dialog.
  SharedScanner* shared = state.shared;
  const bool modal = state.modal;
  const bool notify = state.kind != DialogKind::None;
  Release(dialog, state);
  // Modal: still inside MSG_ENABLEDS, whose caller sends the notification
  // after it returns.
  if (!modal && notify && shared->raised) shared->raised(*shared);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogState* state = StateOf(dialog);
  switch (message) {
    case WM_INITDIALOG: {
      // Passed by the call that creates the dialog and stored for later messages; earlier ones
      // find null and do nothing.
      state = reinterpret_cast<DialogState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, LONG_PTR(state));
      Dialog = dialog;
      ShowChoice(dialog, ChoiceOf(state->settings));
      if (state->kind == DialogKind::SettingsOnly) SetDlgItemTextA(dialog, IDOK, "&OK");
      // After ShowChoice, because the first picture is drawn from what the controls hold.
      PreparePreview(dialog, *state);
      Centre(dialog, state->parent);
      // A modal dialog's loop disables its owner itself.
      if (!state->modal && state->parent && IsWindowEnabled(state->parent)) {
        EnableWindow(state->parent, FALSE);
        state->parentDisabled = true;
      }
      SetForegroundWindow(dialog);
      return TRUE;  // the focus on the first control
    }
    case WM_COMMAND:
      if (!state) return FALSE;
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
          Answer(dialog, *state, LOWORD(wParam));
          return TRUE;
        case IDC_FLATBED:
        case IDC_FEEDER:
          EnableWindow(GetDlgItem(dialog, IDC_DUPLEX), IsDlgButtonChecked(dialog, IDC_FEEDER));
          UpdatePreview(dialog, *state);
          return TRUE;
        case IDC_MODE:
        case IDC_PAPER:
        case IDC_RESOLUTION:
          if (HIWORD(wParam) == CBN_SELCHANGE) UpdatePreview(dialog, *state);
          return TRUE;
      }
      return FALSE;
    case WM_HSCROLL: {
      if (!state) return FALSE;
      const HWND bar = reinterpret_cast<HWND>(lParam);
      const int id = GetDlgCtrlID(bar);
      int32_t value = GetScrollPos(bar, SB_CTL);
      switch (LOWORD(wParam)) {
        case SB_LINELEFT: value -= kLevelLine; break;
        case SB_LINERIGHT: value += kLevelLine; break;
        case SB_PAGELEFT: value -= kLevelPage; break;
        case SB_PAGERIGHT: value += kLevelPage; break;
        case SB_LEFT: value = kDialogLevelMin; break;
        case SB_RIGHT: value = kDialogLevelMax; break;
        case SB_THUMBTRACK:
        // The thumb's position comes as 16 bits, and the signed cast keeps negatives: 0xFF9C is
        // -100.
        case SB_THUMBPOSITION: value = int16_t(HIWORD(wParam)); break;
        default: return TRUE;
      }
      // Steps can overshoot: 995 plus a line of 10 is brought back to 1000.
      value = value < kDialogLevelMin ? kDialogLevelMin : value > kDialogLevelMax ? kDialogLevelMax : value;
      ShowLevel(dialog, id, value);
      UpdatePreview(dialog, *state);
      return TRUE;
    }
    case WM_DRAWITEM:
      if (state && wParam == IDC_PREVIEW)
        DrawPreview(*state, *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case kCloseQuietly:
      if (state) Release(dialog, *state);
      return TRUE;
    case WM_DESTROY:
      // Covers a window that goes without Release, so that the parent does not stay disabled.
      if (state && state->parentDisabled) EnableWindow(state->parent, TRUE);
      if (Dialog == dialog) Dialog = nullptr;
      if (KeyboardHook) UnhookWindowsHookEx(KeyboardHook);
      KeyboardHook = nullptr;
      // Cleared before the delete, so that later messages find null instead of freed memory.
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      if (state && !state->modal) delete state;
      return TRUE;
  }
  return FALSE;
}

// A modeless dialog gets its keys (Tab, Enter, Esc, mnemonics) from
// whichever loop takes its thread's messages: the application's, which
// need not hand them to DAT_EVENT, or the companion's.
LRESULT CALLBACK KeyboardProc(int code, WPARAM wParam, LPARAM lParam) {
  auto* message = reinterpret_cast<MSG*>(lParam);
  // PM_REMOVE only: a message merely peeked at comes through the hook again and would act twice.
  if (code == HC_ACTION && wParam == PM_REMOVE && Dialog && message->message >= WM_KEYFIRST &&
      message->message <= WM_KEYLAST && IsDialogMessageW(Dialog, message)) {
    // The dialog has used the key, so the loop that took it gets a message that does nothing.
    message->message = WM_NULL;
    return 0;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

bool DialogsPossible() {
  // Without a display Wine's desktop has no size, and a dialog would show
  // nowhere; the scanner's owner then answers as without one.
  return GetSystemMetrics(SM_CXSCREEN) > 0 && GetSystemMetrics(SM_CYSCREEN) > 0 &&
         GetProcessWindowStation() != nullptr && GetThreadDesktop(GetCurrentThreadId()) != nullptr;
}

void ShowRequestedDialog(SharedScanner& shared, void* parentWindow, bool modal) {
  const HWND parent = static_cast<HWND>(parentWindow);
  // A failed allocation does not end the call here: the request still has to be taken and then
  // answered through DialogUnavailable.
  auto state = std::unique_ptr<DialogState>(new (std::nothrow) DialogState{});
  DialogKind kind;
  {
    // Held just to take the request and copy the settings, not while the dialog runs, because
    // Answer takes the same lock at each button.
    std::lock_guard<ScannerLock> hold(shared.lock);
    kind = TakeDialogRequest(shared.scanner);
    if (kind == DialogKind::None) return;
    if (state) state->settings = shared.scanner.settings;
  }
  bool shown = false;
  if (state && !Dialog) {
    state->shared = &shared;
    state->kind = kind;
    state->modal = modal;
    state->parent = parent && IsWindow(parent) ? parent : nullptr;
    if (modal) {
      // Returns once the dialog is closed; -1 means it could not be created.
      shown = DialogBoxParamW(OwnModule(), MAKEINTRESOURCEW(IDD_VSCANNER), state->parent, DialogProc,
                              LPARAM(state.get())) != -1;
    } else if (CreateDialogParamW(OwnModule(), MAKEINTRESOURCEW(IDD_VSCANNER), state->parent,
                                  DialogProc, LPARAM(state.get()))) {
      const HWND dialog = Dialog;
      state.release();  // the dialog's now; freed at WM_DESTROY
      // Limited to this thread, whose messages include the dialog's; WM_DESTROY removes the hook.
      KeyboardHook = SetWindowsHookExW(WH_GETMESSAGE, KeyboardProc, nullptr, GetCurrentThreadId());
      ShowWindow(dialog, SW_SHOW);
      SetForegroundWindow(dialog);
      shown = true;
    }
  }
  if (shown) return;
  // No memory, a dialog already up, or a failed creation: the scanner waits for an answer, so it
  // gets one here.
  std::lock_guard<ScannerLock> hold(shared.lock);
  DialogUnavailable(shared.scanner, kind);
}

void CloseScannerDialog() {
  const HWND dialog = Dialog;
  if (!dialog) return;
  // A window can be destroyed only by the thread that created it, so from another thread the
  // request is posted and acted on when that thread takes its messages. Either way no answer goes
  // to the scanner.
  if (GetWindowThreadProcessId(dialog, nullptr) == GetCurrentThreadId()) {
    if (DialogState* state = StateOf(dialog)) Release(dialog, *state);
  } else {
    PostMessageW(dialog, kCloseQuietly, 0, 0);
  }
}

}  // namespace vscanner
