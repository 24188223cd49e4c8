/*
 * Shows a source's own settings dialog without scanning, and carries the source's settings between
 * a file and DAT_CUSTOMDSDATA. ShowSettingsOnly restores a settings file if one is named, puts up
 * a parent window, enables the dialog and waits for the user. After OK it can save the settings
 * through OutputFile, so a failed save leaves an older file as it was. The functions that can fail
 * put the reason in the caller's error string.
 */
#include "twscan/source_dialog_win32.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "twapp/window_win32.hpp"
#include "twscan/output.hpp"

namespace twscan {

namespace {

constexpr wchar_t kParentClass[] = L"twscanDialogParent";
constexpr int kParentWidth = 420, kParentHeight = 140;
// Custom data is a source's settings, not an image: a file larger than
// this is not one of ours.
constexpr long kMaxSettingsBytes = 1 << 20;

// The window's caption text, allocated by Create, attached to the window at WM_NCCREATE and freed
// at WM_NCDESTROY.
struct ParentText {
  wchar_t text[160];
};

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The pointer handed to window creation is kept in the window's user data, where the painting
  // and the final clean-up find it.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    const auto* text = reinterpret_cast<const ParentText*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    SetBkMode(dc, TRANSPARENT);
    if (text) DrawTextW(dc, text->text, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(window, &paint);
    return 0;
  }
  // WM_NCDESTROY is the last message a window gets, so nothing paints the text after this.
  if (message == WM_NCDESTROY) delete reinterpret_cast<ParentText*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Closing twscan's window does not end the scan: the source's dialog does.
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void DialogParent::Create(const char* sourceName) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ParentProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // A system colour given in place of a brush has to be its index plus one.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kParentClass;
  RegisterClassW(&windowClass);  // fails harmlessly when it exists already
  auto* text = new ParentText{};
  // %hs takes the source's narrow name inside a wide format.
  std::swprintf(text->text, std::size(text->text), L"twscan: waiting for the dialog of %hs", sourceName);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Centred in the work area, which leaves out the taskbar: one from 0 to 1920 puts the left edge
  // at (1920 - 420) / 2 = 750.
  window_ = twapp::CreateWindowPatiently(
      0, kParentClass, L"twscan", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
      (work.left + work.right - kParentWidth) / 2, (work.top + work.bottom - kParentHeight) / 2,
      kParentWidth, kParentHeight, nullptr, instance, text);
  if (!window_) return void(delete text);
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
  // Paints the text now instead of waiting for a message loop, as the next step hands control to
  // the source.
  UpdateWindow(window_);
}

bool LoadSettings(twapp::Source& source, const std::string& file, std::string& error) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  // Here and below the comma expression sets error and then returns false.
  if (!in) return error = "cannot read the settings file '" + file + "': " + std::strerror(errno), false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t got;
  // Reading stops once the limit is passed, so a huge file costs at most one chunk beyond it in
  // memory; the size test after the loop then refuses it.
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0 && bytes.size() <= size_t(kMaxSettingsBytes))
    bytes.insert(bytes.end(), chunk, chunk + got);
  const bool failed = std::ferror(in);
  std::fclose(in);
  if (failed || bytes.empty() || bytes.size() > size_t(kMaxSettingsBytes))
    return error = "'" + file + "' is not a settings file twscan saved", false;
  twapp::Memory& memory = source.Link().Mem();
  twapp::OwnedBlock block(memory, memory.Allocate(TW_UINT32(bytes.size())));
  void* at = block.Get() ? memory.Lock(block.Get()) : nullptr;
  if (!at) return error = "no memory for the settings", false;
  std::memcpy(at, bytes.data(), bytes.size());
  // The handle, not the address, goes to the source, so the lock is given up before the call.
  memory.Unlock(block.Get());
  TW_CUSTOMDSDATA data{TW_UINT32(bytes.size()), block.Get()};
  const TW_UINT16 rc = source.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &data);
  if (rc != TWRC_SUCCESS) return error = source.Describe(("restoring the settings of '" + file + "'").c_str(), rc), false;
  return true;
}

bool SaveSettings(twapp::Source& source, const std::string& file, std::string& error) {
  TW_CUSTOMDSDATA data{};
  const TW_UINT16 rc = source.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &data);
  if (rc != TWRC_SUCCESS) return error = source.Describe("reading the source's settings (DAT_CUSTOMDSDATA)", rc), false;
  twapp::Memory& memory = source.Link().Mem();
  twapp::OwnedBlock block(memory, data.hData);
  std::vector<uint8_t> bytes;
  // The block may be longer than InfoLength, as allocators round up, but not shorter: with 64
  // bytes held, a length of 50 writes 50 bytes and a length of 80 is refused.
  if (!memory.Copy(block.Get(), bytes) || data.InfoLength == 0 || data.InfoLength > bytes.size())
    return error = "the source's settings block is not as long as it says", false;
  OutputFile out;
  if (!out.Open(file, error)) return false;
  // Returning without Commit lets the destructor of out remove the temporary file.
  if (!out.Write(bytes.data(), data.InfoLength)) return error = out.Error(), false;
  return out.Commit(error);
}

Outcome ShowSettingsOnly(twapp::Source& source, twapp::Waiter& waiter, const Options& options,
                         std::string& error) {
  // Listening starts before the dialog is enabled, so that its closing notice finds the waiter
  // ready.
  source.Listen(waiter, !options.noCallback);
  // Restored before the dialog is enabled, since the custom data is set in state 4 and enabling
  // leaves that state.
  if (!options.loadSettings.empty() && !LoadSettings(source, options.loadSettings, error))
    return Outcome::Failed;
  DialogParent parent;
  parent.Create(source.Identity().ProductName);
  TW_USERINTERFACE ui{TRUE, TRUE, parent.Or(source.Link().Parent())};
  TW_UINT16 rc = source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &ui);
  // TWRC_CHECKSTATUS also means that the dialog is up, so it goes on to the wait and the
  // disabling.
  if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) {
    error = source.Describe("showing the source's settings (MSG_ENABLEDSUIONLY)", rc);
    return Outcome::Failed;
  }
  // As long as the user takes.
  const TW_UINT16 notice = waiter.Wait(source, INFINITE);
  // Done whatever the notice was, and before saving: it brings the source back to state 4, where
  // its settings are read.
  source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  // Whatever is not the dialog's OK counts as cancelled, and nothing is saved.
  if (notice != MSG_CLOSEDSOK) {
    error = "the settings were cancelled at the source";
    return Outcome::Cancelled;
  }
  if (!options.saveSettings.empty() && !SaveSettings(source, options.saveSettings, error))
    return Outcome::OutputError;
  return Outcome::Done;
}

}  // namespace twscan
