/*
 * Runs a session with a DSM: Load finds the DLL and its DSM_Entry, Open starts the session, and
 * Close ends both. Every request to the DSM or a source goes through Call, which passes the stored
 * app_ by address, so what the DSM writes there at opening is carried into later calls. Open also
 * chooses the memory functions that containers are made and freed with.
 */
#include "twapp/dsm_win32.hpp"

#include "twapp/identity.hpp"
#include "twapp/status.hpp"
#include "twapp/system_error_win32.hpp"

namespace twapp {
namespace {

std::string Narrow(const wchar_t* text) {
  // The -1 makes the size count the closing NUL: "a.dll" gives 6, and the string is cut back to 5
  // at the end. A size of 0 is a failed conversion and 1 an empty text.
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size - 1));
  return out;
}

bool IsPath(const wchar_t* file) { return wcschr(file, L'\\') || wcschr(file, L'/'); }

}  // namespace

bool Dsm::Load(const wchar_t* file, std::string& error) {
  Close();
  const std::string name = Narrow(file);
  if (IsPath(file)) {
    // The altered search order needs a full path; a relative one is made
    // full against the current folder, as a plain load would take it.
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(file, MAX_PATH, full, nullptr);
    // On success the length leaves out the NUL, so it is at most MAX_PATH - 1 (259); when the
    // buffer is too small it is the size needed, which is above MAX_PATH.
    if (length == 0 || length >= MAX_PATH) {
      error = "cannot load " + name + ": the path is too long";
      return false;
    }
    module_ = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  } else {
    module_ = LoadLibraryW(file);
  }
  if (!module_) {
    error = "cannot load " + name + ": " + SystemErrorText(GetLastError()) + "; is a TWAIN DSM installed?";
    return false;
  }
  entry_ = reinterpret_cast<DSMENTRYPROC>(
      reinterpret_cast<void*>(GetProcAddress(module_, "DSM_Entry")));
  if (!entry_) {
    error = name + " has no DSM_Entry";
    FreeLibrary(module_);
    module_ = nullptr;
    return false;
  }
  return true;
}

bool Dsm::Open(const TW_IDENTITY& app, HWND parent, std::string& error) {
  if (!entry_) {
    error = "opening the DSM: no DSM is loaded";
    return false;
  }
  if (open_) {
    error = "opening the DSM: it is open already";
    return false;
  }
  app_ = app;
  parent_ = parent;
  const TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent_);
  if (rc != TWRC_SUCCESS) {
    error = Describe("opening the DSM", rc, nullptr);
    return false;
  }
  open_ = true;
  memory_.Forget();
  // This can be asked only after MSG_OPENDSM, since the DSM sets the flag in app_ during that
  // call. If the entry points aren't obtained the session still opens, and memory comes from
  // GlobalAlloc.
  if (IsTwain2()) {
    TW_ENTRYPOINT points{};
    points.Size = sizeof points;
    if (Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &points) == TWRC_SUCCESS)
      memory_.Use(points);
  }
  return true;
}

void Dsm::Close() {
  // The closing call needs the entry point and the parent window, so it comes before both are
  // cleared and the DLL is unloaded. Calling Close again does nothing, which lets Load and the
  // destructor call it freely.
  if (open_) Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
  open_ = false;
  memory_.Forget();
  parent_ = nullptr;
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  entry_ = nullptr;
}

TW_UINT16 Dsm::Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (!entry_) return TWRC_FAILURE;
  if (observer_) observer_->CallBegins(dg, dat, msg);
  const TW_UINT16 rc = entry_(&app_, dest, dg, dat, msg, data);
  if (observer_) observer_->CallEnded();
  return rc;
}

bool Dsm::Condition(TW_IDENTITY* dest, TW_STATUS& status) {
  status = {};
  return Call(dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS;
}

std::string Dsm::Describe(const std::string& what, TW_UINT16 rc, TW_IDENTITY* dest) {
  TW_STATUS status;
  const bool known = entry_ && Condition(dest, status);
  return StatusText(what, rc, known ? &status : nullptr);
}

TW_UINT16 Dsm::First(TW_IDENTITY& identity) {
  identity = {};
  return Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity);
}

TW_UINT16 Dsm::Next(TW_IDENTITY& identity) {
  return Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity);
}

TW_UINT16 Dsm::Default(TW_IDENTITY& identity) {
  identity = {};
  return Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &identity);
}

bool Dsm::Find(const std::string& name, TW_IDENTITY& found) {
  // Any code other than TWRC_SUCCESS ends the walk, so a failed listing also comes back as not
  // found, with `found` cleared.
  for (TW_UINT16 rc = First(found); rc == TWRC_SUCCESS; rc = Next(found))
    if (HasProductName(found, name)) return true;
  found = {};
  return false;
}

}  // namespace twapp
