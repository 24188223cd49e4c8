// Placeholder until capability containers and custom data travel: these
// triplets are refused without sending anything.
#include "ds/marshal.hpp"

namespace ds {

bool BuildCapabilityRequest(const ForwardCall&, RequestMessage&, CallResources&) { return false; }
TW_UINT16 ApplyCapabilityAnswer(const ForwardCall&, const ResponseMessage&, CallResources&) {
  return TWRC_FAILURE;
}
bool BuildCustomDataRequest(const ForwardCall&, RequestMessage&, CallResources&) { return false; }
TW_UINT16 ApplyCustomDataAnswer(const ForwardCall&, const ResponseMessage&, CallResources&) {
  return TWRC_FAILURE;
}

}  // namespace ds
