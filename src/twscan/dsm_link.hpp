// twscan's connection to the DSM: loading it, the hidden parent window,
// calls with their status in words, the DSM's memory functions, and the
// wait for a source's notification by callback or through DAT_EVENT.
#pragma once

#include <windows.h>

#include <string>

#include "twain/twain.hpp"

namespace twscan {

class DsmLink {
 public:
  ~DsmLink();
  // Loads TWAINDSM.dll and opens it with our hidden window as parent.
  bool Open(std::string& error);
  void Close();
  bool IsTwain2() const { return (app_.SupportedGroups & DF_DSM2) != 0; }
  TW_IDENTITY& App() { return app_; }
  HMODULE Module() const { return module_; }
  HWND Window() const { return window_; }

  TW_UINT16 Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data);
  // "what failed: the paper jammed (TWRC_FAILURE, TWCC_PAPERJAM)", the
  // condition read (and so cleared) from dest (NULL: the DSM) and stored
  // in *condition when asked.
  std::string Describe(const std::string& what, TW_UINT16 rc, TW_IDENTITY* dest,
                       TW_UINT16* condition = nullptr);

  // Global memory through the DSM's functions when it gave them.
  TW_HANDLE Allocate(TW_UINT32 size);
  void* Lock(TW_HANDLE handle);
  void Unlock(TW_HANDLE handle);
  void Free(TW_HANDLE handle);

  // After MSG_OPENDS: asks for notifications through a callback unless
  // told not to or the DSM or the source is not TWAIN 2. True when the
  // callback is in place.
  bool RegisterCallback(TW_IDENTITY* source, bool wanted);
  // Runs the message loop until the source sends XFERREADY, CLOSEDSREQ
  // or CLOSEDSOK, or timeoutMs passes (then 0). Without a callback every
  // message goes through DAT_EVENT / MSG_PROCESSEVENT.
  TW_UINT16 WaitForSource(TW_IDENTITY* source, DWORD timeoutMs);

 private:
  HMODULE module_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  HWND window_ = nullptr;
  TW_IDENTITY app_{};
  TW_ENTRYPOINT points_{};
  bool open_ = false;
  bool callback_ = false;
};

}  // namespace twscan
