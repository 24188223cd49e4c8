// One request: parsed, routed to its DAT's exchange, its failure's
// condition held for DAT_STATUS, traced, and its response written.
#include "companion/server/serve.hpp"

#include "companion/server/request.hpp"
#include "companion/server/response.hpp"
#include "companion/server/routes.hpp"
#include "companion/trace/clock.hpp"
#include "companion/trace/wording.hpp"

namespace companion {

uint32_t ServeRequest(Companion& c, const uint8_t* bytes, uint32_t length, uint8_t* response) {
  const uint64_t start = NowMicros();
  Answer a;
  a.body = response + protocol::response::kHeaderSize;
  Request r{};
  a.malformed = ParseRequest(bytes, length, r);
  const Route* route = a.malformed ? nullptr : FindRoute(r.dg, r.dat);
  if (!a.malformed && !route) a.malformed = "a triplet the companion does not carry";

  if (!a.malformed) route->exchange(c, *route, r, a);
  if (a.malformed) {
    TraceMalformed(*c.trace, length, a.malformed);
    HoldMalformed(c);
    return WriteResponse(response, Answer{});
  }
  const TW_UINT16 condition =
      a.rc == TWRC_FAILURE && r.dat != DAT_STATUS ? HoldFailure(c, r, a) : TWCC_SUCCESS;
  if (r.dat == DAT_IDENTITY && a.rc == TWRC_SUCCESS && (r.msg == MSG_OPENDS || r.msg == MSG_CLOSEDS))
    c.sourceOpen = r.msg == MSG_OPENDS;
  // Event polling is noise; the data source answers it itself anyway. A
  // memory transfer's strips are summed into the image's line unless the
  // log asks for each.
  const bool strip = r.dat == DAT_IMAGEMEMXFER && (a.rc == TWRC_SUCCESS || a.rc == TWRC_XFERDONE);
  if (r.dat != DAT_EVENT && (!strip || c.traceStrips))
    TraceOperation(*c.trace, {r.dg, r.dat, r.msg, a.rc, condition, &a.details,
                              (NowMicros() - start) / 1000.0});
  if (c.image.finishedBy) TraceFinishedImage(*c.trace, c.image);
  return WriteResponse(response, a);
}

}  // namespace companion
