// The benchmarks' TWAIN application: the shared application core driving
// one source the way a real application does, so that the bridged and the
// direct source do exactly the same work.
#pragma once

#include <cstdint>
#include <string>

#include "twapp/dsm_win32.hpp"
#include "twapp/source_win32.hpp"
#include "twapp/wait_win32.hpp"
#include "twapp/window_win32.hpp"

namespace bench {

class TwainApp {
 public:
  // Loads TWAINDSM.dll and opens it with a hidden parent window.
  bool OpenDsm(std::string& error);
  void CloseDsm();

  // Opens the source whose ProductName is `name` and registers the callback.
  bool OpenSource(const char* name, std::string& error);
  void CloseSource() { source_.Close(); }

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
  // Declared in the order they are made; the source closes first.
  twapp::MessageWindow window_;
  twapp::Dsm dsm_;
  twapp::Waiter waiter_;
  twapp::Source source_{dsm_};
};

}  // namespace bench
