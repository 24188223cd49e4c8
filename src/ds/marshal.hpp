// Request bodies and answer decoders of the forwarded triplets. Entry's
// routing table names one builder and one applier per row; the fixed-size
// bodies and the default copy live in entry, the special formats in
// marshal_*.cpp, and the sizes in protocol/dat_bodies.hpp.
#pragma once

#include <cstdint>

#include "ds/platform.hpp"
#include "ds/wire.hpp"
#include "twain/twain.hpp"

namespace ds {

// One forwarded DS_Entry call, as the routing table resolved it.
struct ForwardCall {
  const TW_IDENTITY* origin;
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  void* pData;
  // The caller's structure (protocol::body::kDatBodies): a fixed body copies
  // it whole, the default copy writes no further.
  uint32_t structureSize;
};

// What a call holds across its exchange; entry releases it on every path.
// `heldCondition`, when an applier sets it, is the condition code its
// failure leaves for the next DAT_STATUS: entry holds it (HoldStatus).
struct CallResources {
  platform::Handle transferSection;
  void* transferView;
  TW_UINT16 heldCondition;
};

// Builders fill `request` (BeginRequest, then the body). False refuses the
// call: TWRC_FAILURE, nothing sent, nothing changed.
using BodyBuilder = bool (*)(const ForwardCall&, RequestMessage&, CallResources&);
// Appliers take a validated response and give the call's result.
using AnswerApplier = TW_UINT16 (*)(const ForwardCall&, const ResponseMessage&, CallResources&);

// Capabilities and custom data (containers and data blocks travel as bytes).
bool BuildCapabilityRequest(const ForwardCall&, RequestMessage&, CallResources&);
TW_UINT16 ApplyCapabilityAnswer(const ForwardCall&, const ResponseMessage&, CallResources&);
bool BuildCustomDataRequest(const ForwardCall&, RequestMessage&, CallResources&);
TW_UINT16 ApplyCustomDataAnswer(const ForwardCall&, const ResponseMessage&, CallResources&);

// Image transfers through shared sections.
bool BuildMemXferRequest(const ForwardCall&, RequestMessage&, CallResources&);
TW_UINT16 ApplyMemXferAnswer(const ForwardCall&, const ResponseMessage&, CallResources&);
TW_UINT16 ApplyNativeXferAnswer(const ForwardCall&, const ResponseMessage&, CallResources&);
void ReleaseCallResources(CallResources&);

// Extended image information.
bool BuildExtImageInfoRequest(const ForwardCall&, RequestMessage&, CallResources&);
TW_UINT16 ApplyExtImageInfoAnswer(const ForwardCall&, const ResponseMessage&, CallResources&);

}  // namespace ds
