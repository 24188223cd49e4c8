// One application's session with a DSM: loading it by file name or path,
// MSG_OPENDSM with the caller's window, DAT_ENTRYPOINT for its memory
// functions, calls with their status in words, and the list of sources.
// The window and the thread that pumps it belong to the caller; nothing
// here creates threads or runs a message loop.
#pragma once

#include <windows.h>

#include <string>

#include "twain/twain.hpp"
#include "twapp/memory_win32.hpp"

namespace twapp {

// Told of every call on the calling thread, before it is made and once it
// returns: an application's watch for a source that does not answer.
class CallObserver {
 public:
  virtual void CallBegins(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) = 0;
  virtual void CallEnded() = 0;

 protected:
  ~CallObserver() = default;
};

class Dsm {
 public:
  Dsm() = default;
  Dsm(const Dsm&) = delete;
  Dsm& operator=(const Dsm&) = delete;
  ~Dsm() { Close(); }

  // `file` is a DSM's file name ("TWAINDSM.dll", "twain_32.dll"), found the
  // system's way, or a path, loaded from there with its own folder first
  // for what it needs in turn.
  bool Load(const wchar_t* file, std::string& error);
  // MSG_OPENDSM as `app` with `parent` as the DAT_PARENT window (it must
  // outlive the session; the DSM posts to it), then, from a TWAIN 2 DSM,
  // its memory functions.
  bool Open(const TW_IDENTITY& app, HWND parent, std::string& error);
  // MSG_CLOSEDSM when open, then unloads the DSM. Sources are closed first
  // by their owners.
  void Close();

  bool IsOpen() const { return open_; }
  // The DSM said DF_DSM2 in our identity at MSG_OPENDSM.
  bool IsTwain2() const { return (app_.SupportedGroups & DF_DSM2) != 0; }
  HMODULE Module() const { return module_; }
  HWND Parent() const { return parent_; }
  TW_IDENTITY& App() { return app_; }
  Memory& Mem() { return memory_; }

  // From here on `observer` (NULL: none) is told of every call.
  void Observe(CallObserver* observer) { observer_ = observer; }
  // DSM_Entry as our application; dest NULL for the DSM itself.
  TW_UINT16 Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  // DAT_STATUS of dest (NULL: the DSM); false when that call fails.
  // Reading the condition clears it.
  bool Condition(TW_IDENTITY* dest, TW_STATUS& status);
  // "what failed: TWRC_FAILURE, TWCC_NODS", the condition read from dest.
  std::string Describe(const std::string& what, TW_UINT16 rc, TW_IDENTITY* dest);

  // The sources the DSM knows: MSG_GETFIRST, MSG_GETNEXT (TWRC_ENDOFLIST
  // after the last), MSG_GETDEFAULT.
  TW_UINT16 First(TW_IDENTITY& identity);
  TW_UINT16 Next(TW_IDENTITY& identity);
  TW_UINT16 Default(TW_IDENTITY& identity);
  // The first listed source whose ProductName is `name`.
  bool Find(const std::string& name, TW_IDENTITY& found);

 private:
  HMODULE module_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  HWND parent_ = nullptr;
  TW_IDENTITY app_{};
  Memory memory_;
  bool open_ = false;
  CallObserver* observer_ = nullptr;
};

}  // namespace twapp
