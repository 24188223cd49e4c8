// twscan's DSM session: its hidden parent window and TWAINDSM.dll opened
// with twscan's identity.
#pragma once

#include <string>

#include "twapp/dsm.hpp"
#include "twapp/window.hpp"

namespace twscan {

struct Session {
  twapp::MessageWindow window;
  twapp::Dsm dsm;  // after the window: closed before it is destroyed
};

// Loads and opens the DSM; on failure the DSM may still be loaded (for
// --diagnose to show which file it was).
bool OpenSession(Session& session, std::string& error);

}  // namespace twscan
