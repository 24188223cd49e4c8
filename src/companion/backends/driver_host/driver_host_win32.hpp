// The driver host: the backend that drives a real TWAIN driver of this
// build's bitness through the system's DSM, as a TWAIN 2 application of its
// own. Enumeration is answered from the identity cached in Ferrox.ini; the
// DSM is loaded at the first MSG_OPENDS and kept, the driver opened at each
// MSG_OPENDS and let go at MSG_CLOSEDS. The bridge is its driver's file:
// a driver that names itself anew is found by asking that file.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "companion/backends/driver_host/ferrox_ini.hpp"
#include "companion/exchanges/backend.hpp"
#include "companion/trace/trace.hpp"

namespace companion {

struct DriverHostSetup {
  ini::HostedDriver driver;
  std::wstring settingFile;  // Ferrox.ini, where a learnt identity is cached
  HWND window;               // the TWAIN thread's: the DSM's parent and the driver's
  NotifySink* sink;
  Trace* trace;
};

std::unique_ptr<Backend> MakeDriverHost(DriverHostSetup setup);

}  // namespace companion
