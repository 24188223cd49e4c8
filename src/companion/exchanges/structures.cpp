// The DATs whose bodies are one structure: copied as they stand, or, for
// the user interface (a window handle) and the file name (a folder the
// driver sees otherwise), converted on the way.
#include <cstring>

#include "companion/exchanges/exchange.hpp"
#include "companion/trace/wording.hpp"
#include "protocol/widths.hpp"

namespace companion {

namespace widths = protocol::widths;

TW_UINT16 Call(Companion& c, const Request& r, void* pData) {
  TW_IDENTITY origin = r.origin;
  return Forward(*c.backend, r.hasOrigin ? &origin : nullptr, r.dg, r.dat, r.msg, pData);
}

TW_UINT16 CallFor(Companion& c, const Request& r, TW_UINT16 dat, TW_UINT16 msg, void* pData) {
  TW_IDENTITY origin = r.origin;
  return c.backend->Call(r.hasOrigin ? &origin : nullptr, DG_CONTROL, dat, msg, pData);
}

void ExchangeStructure(Companion& c, const Route& route, const Request& r, Answer& a) {
  if (r.body.size > route.body->structure) {
    a.malformed = "body longer than its structure";
    return;
  }
  alignas(8) uint8_t native[kLargestStructure] = {};
  if (r.body.size) std::memcpy(native, r.body.data, r.body.size);
  // The backend names the source it presents (Backend::Identify).
  a.rc = Call(c, r, native);
  if (r.dat == DAT_IMAGEINFO && a.rc == TWRC_SUCCESS) {
    std::memcpy(&c.image.info, native, sizeof c.image.info);
    c.image.haveInfo = true;
  }
  if (a.rc == TWRC_FAILURE) return;
  if (r.msg != MSG_SET || !route.body->setIsInput) a.Body(native, route.body->answerPrefix);
  if (route.describe) route.describe(native, a.details);
}

// The file names the application gives in its own folders, for the
// driver in the folders it sees (file_redirection.hpp); answers the other
// way round.
void ExchangeSetupFileXfer(Companion& c, const Route& route, const Request& r, Answer& a) {
  if (r.body.size > route.body->structure) {
    a.malformed = "body longer than its structure";
    return;
  }
  TW_SETUPFILEXFER setup{};
  std::memcpy(&setup, r.body.data, r.body.size);
  if (!MoveIntoFolder(setup.FileName, sizeof setup.FileName, c.files.redirected, c.files.alias))
    return void(a.FailHere(TWCC_BADVALUE));
  a.rc = Call(c, r, &setup);
  if (a.rc == TWRC_FAILURE) return;
  if (!MoveIntoFolder(setup.FileName, sizeof setup.FileName, c.files.alias, c.files.redirected))
    return void(a.FailHere(TWCC_BUMMER));
  if (r.msg != MSG_SET || !route.body->setIsInput) a.Body(&setup, route.body->answerPrefix);
  DescribeSetupFile(&setup, a.details);
}

// hParent names a window of the application's process: a window of another
// process as a parent would tie the two input queues together, so the
// backend gets the stand-in placed over it instead when the enable shows a
// dialog, and none otherwise. The answer stops before hParent, which the
// application keeps.
void ExchangeUserInterface(Companion& c, const Route& route, const Request& r, Answer& a) {
  TW_USERINTERFACE ui{};
  if (r.body.size != route.body->structure ||
      !widths::Convert(widths::kUserInterface, widths::Width::W64, r.body, widths::kNative,
                       reinterpret_cast<uint8_t*>(&ui), sizeof ui)) {
    a.malformed = "user interface body is not 12 bytes";
    return;
  }
  const bool shows = c.parents && (r.msg == MSG_ENABLEDSUIONLY || (r.msg == MSG_ENABLEDS && ui.ShowUI));
  ui.hParent = shows ? c.parents->PlaceOver(ui.hParent) : nullptr;
  c.transferEnded = false;
  a.rc = Call(c, r, &ui);
  if (shows && a.rc != TWRC_FAILURE) c.parents->DialogMayShow();
  uint8_t answer[protocol::body::Find(protocol::body::Key(DG_CONTROL, DAT_USERINTERFACE))->structure];
  widths::Convert(widths::kUserInterface, widths::kNative,
                  {reinterpret_cast<const uint8_t*>(&ui), sizeof ui}, widths::Width::W64, answer,
                  sizeof answer);
  a.Body(answer, route.body->answerPrefix);
  a.details.Add("show UI %u", unsigned(ui.ShowUI));
}

// The application's DSM pointers mean nothing here, and a TWAIN 1.x DSM
// sends none: the backend gets the companion's own entry point at every
// open instead (backend.hpp). Nothing comes back.
void ExchangeEntryPoint(Companion&, const Route& route, const Request& r, Answer& a) {
  if (r.body.size != route.body->structure) {
    a.malformed = "entry point body is not 44 bytes";
    return;
  }
  a.rc = TWRC_SUCCESS;
}

}  // namespace companion
