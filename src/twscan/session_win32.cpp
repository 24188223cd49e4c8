/*
 * Opens the session in order, stopping at the first failure: the DSM is loaded, the window
 * created, and the DSM opened with twscan's identity and that window, which therefore has to exist
 * first.
 */
#include "twscan/session.hpp"

#include <windows.h>

#include "twapp/identity.hpp"
#include "version/version.h"

namespace twscan {

bool OpenSession(Session& session, const std::string& dsmFile, std::string& error) {
  wchar_t file[MAX_PATH] = L"" TW_DSM_FILE;
  // An empty dsmFile keeps the default name already in the buffer.
  if (!dsmFile.empty() &&
      !MultiByteToWideChar(CP_ACP, 0, dsmFile.c_str(), -1, file, MAX_PATH)) {
    error = "the DSM's file name is too long: " + dsmFile;
    return false;
  }
  if (!session.dsm.Load(file, error)) return false;
  if (!session.window.Create(L"twscan", error)) return false;
  const TW_IDENTITY app = twapp::ProjectAppIdentity("Command line", "twscan", "twscan " ORVALE_VERSION_TEXT, 5);
  return session.dsm.Open(app, session.window.Handle(), error);
}

}  // namespace twscan
