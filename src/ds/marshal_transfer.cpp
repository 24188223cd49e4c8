// Placeholder until image transfers go through sections: refused without
// sending anything.
#include "ds/marshal.hpp"

namespace ds {

bool BuildMemXferRequest(const ForwardCall&, RequestMessage&, CallResources&) { return false; }
TW_UINT16 ApplyMemXferAnswer(const ForwardCall&, const ResponseMessage&, CallResources&) {
  return TWRC_FAILURE;
}
TW_UINT16 ApplyNativeXferAnswer(const ForwardCall&, const ResponseMessage&, CallResources&) {
  return TWRC_FAILURE;
}
void ReleaseCallResources(CallResources&) {}

}  // namespace ds
