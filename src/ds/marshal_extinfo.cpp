// Placeholder until extended image information travels: refused without
// sending anything.
#include "ds/marshal.hpp"

namespace ds {

bool BuildExtImageInfoRequest(const ForwardCall&, RequestMessage&, CallResources&) { return false; }
TW_UINT16 ApplyExtImageInfoAnswer(const ForwardCall&, const ResponseMessage&, CallResources&) {
  return TWRC_FAILURE;
}

}  // namespace ds
