/*
 * Loads the DSM, creates the parent window and opens the DSM under twscan's identity, stopping
 * with error at the first step that fails.
 */
#include "twscan/session.hpp"

#include "twapp/identity.hpp"

namespace twscan {

bool OpenSession(Session& session, std::string& error) {
  if (!session.dsm.Load(L"TWAINDSM.dll", error)) return false;
  if (!session.window.Create(L"twscan", error)) return false;
  twapp::AppDescription app{};
  app.manufacturer = "Orvale";
  app.family = "Command line";
  app.product = "twscan";
  app.info = "twscan 0.1";
  app.versionMajor = 0;
  app.versionMinor = 1;
  app.protocolMajor = 2;
  app.protocolMinor = 5;
  // Open takes the window's handle, so the window must exist by now.
  return session.dsm.Open(twapp::MakeAppIdentity(app), session.window.Handle(), error);
}

}  // namespace twscan
