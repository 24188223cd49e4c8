// A minimal TWAIN 2 application for the benchmarks: it drives one source
// through the DSM the way a real application does, so that the bridged and
// the direct source do exactly the same work.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "twain/twain.hpp"

namespace bench {

class TwainApp {
 public:
  // Loads TWAINDSM.dll and opens it with a hidden parent window.
  bool OpenDsm(std::string& error);
  void CloseDsm();

  // Opens the source whose ProductName is `name` and registers the callback.
  bool OpenSource(const char* name, std::string& error);
  void CloseSource();

  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 ConditionCode();

  // MSG_SET with a one-value container.
  bool SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 value);
  // MSG_GETCURRENT; the container the source returns is freed again.
  bool GetCurrent(TW_UINT16 cap);
  bool SetFrame(double widthInches, double heightInches);

  // Enables the source without its UI and waits for MSG_XFERREADY.
  bool EnableAndWait(std::string& error);
  bool Disable();
  // One image; returns the image bytes delivered, 0 on failure.
  uint64_t TransferNative();
  // `calls` receives the number of MSG_GET calls the image took.
  uint64_t TransferMemory(uint32_t bufferBytes, uint32_t& calls);
  bool EndTransfer();

 private:
  static TW_UINT16 TW_CALLINGSTYLE Callback(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16,
                                            TW_UINT16, TW_MEMREF);
  HMODULE dsmModule_ = nullptr;
  DSMENTRYPROC dsm_ = nullptr;
  HWND window_ = nullptr;
  TW_IDENTITY app_{};
  TW_IDENTITY source_{};
  bool sourceOpen_ = false;
};

}  // namespace bench
