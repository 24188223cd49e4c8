// twscan's DSM session: its hidden parent window and the DSM opened
// with twscan's identity.
#pragma once

#include <string>

#include "twapp/dsm_win32.hpp"
#include "twapp/window_win32.hpp"

namespace twscan {

struct Session {
  twapp::MessageWindow window;
  twapp::Dsm dsm;  // after the window: closed before it is destroyed
};

// Loads and opens the DSM (`dsmFile`, or TWAINDSM.dll when empty); on
// failure the DSM may still be loaded (for --diagnose to show which file it
// was).
bool OpenSession(Session& session, const std::string& dsmFile, std::string& error);

}  // namespace twscan
