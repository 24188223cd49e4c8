// One request's exchange with the backend, one function per DAT: the
// request's body unpacked into native TWAIN structures in this process's
// memory, the backend called (on the TWAIN thread), its results packed
// into the answer. Blocks the backend hands back are freed once packed.
// Nothing here knows the pointer width of the build: the wire formats are
// fixed, the structures native.
#pragma once

#include <cstdint>
#include <cstring>

#include "companion/exchanges/companion.hpp"
#include "companion/exchanges/entry_point.hpp"
#include "companion/trace/details.hpp"
#include "protocol/bytes.hpp"
#include "protocol/dat_bodies.hpp"
#include "protocol/messages.hpp"
#include "twain/twain.hpp"

namespace companion {

// A request that holds together (ParseRequest, server/request.cpp).
struct Request {
  protocol::ByteView message;
  TW_IDENTITY origin;
  bool hasOrigin;
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  protocol::ByteView body;  // empty when the request has none
};

// What an exchange answers; the server writes it (WriteResponse,
// server/response.cpp).
struct Answer {
  TW_UINT16 rc = TWRC_FAILURE;
  uint8_t* body = nullptr;  // the response's body area, kBodyCapacity bytes
  uint32_t bodyLength = 0;
  bool hasBody = false;
  TW_UINT16 localCondition = TWCC_SUCCESS;  // a failure of the companion itself
  Details details;
  const char* malformed = nullptr;

  void Body(const void* bytes, uint32_t count) {
    std::memcpy(body, bytes, count);
    bodyLength = count;
    hasBody = true;
  }
  TW_UINT16 FailHere(TW_UINT16 condition) {
    localCondition = condition;
    rc = TWRC_FAILURE;
    return rc;
  }
};

constexpr uint32_t kBodyCapacity = protocol::kMessageLimit - protocol::response::kHeaderSize;

struct Route;
using Exchange = void (*)(Companion&, const Route&, const Request&, Answer&);
using Describe = void (*)(const void* structure, Details&);

// The handling of one DAT; what its bodies hold is its row of
// protocol::body::kDatBodies.
struct Route {
  TW_UINT32 key;  // DG << 16 | DAT
  Exchange exchange;
  Describe describe;
  const protocol::body::DatBody* body;
};

// The triplet of `r` to the backend, on `pData`.
TW_UINT16 Call(Companion& c, const Request& r, void* pData);
// A triplet of the companion's own to the backend, for the request `r`.
TW_UINT16 CallFor(Companion& c, const Request& r, TW_UINT16 dat, TW_UINT16 msg, void* pData);

// ---- The exchanges, by DAT (server/routes.cpp routes each to its own) -------------------------
// Fixed structures, the same bytes on both widths (structures.cpp).
void ExchangeStructure(Companion&, const Route&, const Request&, Answer&);
void ExchangeSetupFileXfer(Companion&, const Route&, const Request&, Answer&);
void ExchangeUserInterface(Companion&, const Route&, const Request&, Answer&);
void ExchangeEntryPoint(Companion&, const Route&, const Request&, Answer&);
// The largest structure ExchangeStructure carries.
constexpr uint32_t kLargestStructure = sizeof(TW_PALETTE8);
// DAT_STATUS, and the condition each failure leaves for it (status.cpp).
void ExchangeStatus(Companion&, const Route&, const Request&, Answer&);
// After a failed triplet other than DAT_STATUS: holds the answer's own
// condition, or else the backend's, and returns it.
TW_UINT16 HoldFailure(Companion& c, const Request& r, const Answer& a);
// After a request that does not hold together: TWCC_BADPROTOCOL.
void HoldMalformed(Companion& c);
// Capabilities and custom data (capability.cpp).
void ExchangeCapability(Companion&, const Route&, const Request&, Answer&);
void ExchangeCustomData(Companion&, const Route&, const Request&, Answer&);
// The three transfers and the pending transfers that end them (transfers.cpp).
void ExchangeMemXfer(Companion&, const Route&, const Request&, Answer&);
void ExchangeNativeXfer(Companion&, const Route&, const Request&, Answer&);
void ExchangeFileXfer(Companion&, const Route&, const Request&, Answer&);
void ExchangePendingXfers(Companion&, const Route&, const Request&, Answer&);
// Extended image information (ext_image_info.cpp).
void ExchangeExtImageInfo(Companion&, const Route&, const Request&, Answer&);

}  // namespace companion
