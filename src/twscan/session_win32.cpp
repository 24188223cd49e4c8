#include "twscan/session.hpp"

#include <windows.h>

#include "twapp/identity.hpp"
#include "version/version.h"

namespace twscan {

bool OpenSession(Session& session, const std::string& dsmFile, std::string& error) {
  wchar_t file[MAX_PATH] = L"" TW_DSM_FILE;
  if (!dsmFile.empty() &&
      !MultiByteToWideChar(CP_ACP, 0, dsmFile.c_str(), -1, file, MAX_PATH)) {
    error = "the DSM's file name is too long: " + dsmFile;
    return false;
  }
  if (!session.dsm.Load(file, error)) return false;
  if (!session.window.Create(L"twscan", error)) return false;
  twapp::AppDescription app{};
  app.manufacturer = "Orvale";
  app.family = "Command line";
  app.product = "twscan";
  app.info = "twscan " ORVALE_VERSION_TEXT;
  app.versionMajor = ORVALE_VERSION_MAJOR;
  app.versionMinor = ORVALE_VERSION_MINOR;
  app.protocolMajor = 2;
  app.protocolMinor = 5;
  return session.dsm.Open(twapp::MakeAppIdentity(app), session.window.Handle(), error);
}

}  // namespace twscan
