/*
 * Checks a request's header, then copies its fields into the form the exchanges take.
 */
#include "companion/server/request.hpp"

#include <cstring>

#include "protocol/header.hpp"

namespace companion {

const char* ParseRequest(const uint8_t* bytes, uint32_t length, Request& out) {
  protocol::RequestView header;
  // On a fault `out` stays untouched, and the returned text becomes the reason in the trace.
  if (const char* fault = protocol::VerifyRequest({bytes, length}, header)) return fault;
  out.message = {bytes, length};
  std::memcpy(&out.origin, header.origin, sizeof out.origin);
  out.hasOrigin = header.hasOrigin;
  out.dg = header.dg;
  out.dat = header.dat;
  out.msg = header.msg;
  out.body = header.body;
  return nullptr;
}

}  // namespace companion
