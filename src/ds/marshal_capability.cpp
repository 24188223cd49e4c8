// Capability containers and custom data: the application's block travels
// as bytes in the request, and an answer's bytes come back as a new block
// that the application owns. A request is refused before anything is sent
// when it would not fit one message or its block cannot be read; an answer
// changes the caller's structure only once its new block holds the bytes.
#include <cstring>

#include "ds/marshal.hpp"
#include "ds/marshal_blocks.hpp"
#include "protocol/capability_body.hpp"

namespace ds {

namespace {

using protocol::ByteView;

// The box shows the total; one beyond 32 bits is shown as the largest
// value the text can carry.
uint32_t ShownLength(uint64_t length) { return length > UINT32_MAX ? UINT32_MAX : uint32_t(length); }

ByteView AnswerBody(const ResponseMessage& response) {
  return {response.Body(), response.BodyLength()};
}

}  // namespace

bool BuildCapabilityRequest(const ForwardCall& call, RequestMessage& request, CallResources&) {
  TW_CAPABILITY cap;
  std::memcpy(&cap, call.pData, sizeof cap);
  // MSG_SET carries the container block whole; a NULL one counts as empty.
  const size_t containerBytes = call.msg == MSG_SET ? platform::BlockSize(cap.hContainer) : 0;
  const uint64_t length = protocol::capability::RequestLengthWithContainer(containerBytes);
  if (length > protocol::kMessageLimit) {
    ReportBufferTooSmall("set caps", "Set cap", ShownLength(length));
    return false;
  }
  BeginRequest(request, true);
  uint8_t* body = request.Body();
  if (!CopyFromBlock(cap.hContainer, containerBytes, body + protocol::capability::kContainer))
    return false;
  protocol::StoreU16(body + protocol::capability::kCap, cap.Cap);
  protocol::StoreU16(body + protocol::capability::kConType, cap.ConType);
  request.length = uint32_t(length);
  return true;
}

// An answer that promised a container and brought none fails here, with
// the structure as it was: the application would read hContainer after a
// success.
TW_UINT16 ApplyCapabilityAnswer(const ForwardCall& call, const ResponseMessage& response,
                                CallResources& resources) {
  protocol::capability::CapabilityBody answer;
  if (!response.HasBody() ||
      !protocol::capability::AnswerCarriesContainer(response.BodyLength()) ||
      !protocol::capability::DecodeCapabilityBody(AnswerBody(response), answer)) {
    if (response.Result() == TWRC_FAILURE ||
        !protocol::capability::AnswerPromisesContainer(call.msg))
      return response.Result();
    resources.heldCondition = TWCC_BUMMER;
    return TWRC_FAILURE;
  }
  platform::Block container = NewBlockWith(answer.container);
  if (!container) return TWRC_FAILURE;
  // The handle that stood in hContainer (for MSG_SET, the application's own
  // block) stays the application's.
  const TW_CAPABILITY updated{answer.cap, answer.conType, container};
  std::memcpy(call.pData, &updated, sizeof updated);
  return response.Result();
}

bool BuildCustomDataRequest(const ForwardCall& call, RequestMessage& request, CallResources&) {
  TW_CUSTOMDSDATA data;
  std::memcpy(&data, call.pData, sizeof data);
  const uint64_t length = protocol::RequestLength(data.InfoLength);
  if (length > protocol::kMessageLimit) {
    ReportBufferTooSmall("set cusdata", "Set custom data", ShownLength(length));
    return false;
  }
  // The block must hold InfoLength bytes; it is not needed for none.
  if (data.InfoLength != 0 && platform::BlockSize(data.hData) < data.InfoLength) return false;
  BeginRequest(request, true);
  if (!CopyFromBlock(data.hData, data.InfoLength, request.Body())) return false;
  request.length = uint32_t(length);
  return true;
}

TW_UINT16 ApplyCustomDataAnswer(const ForwardCall& call, const ResponseMessage& response,
                                CallResources&) {
  if (!response.HasBody()) return response.Result();
  platform::Block block = NewBlockWith(AnswerBody(response));
  if (!block) return TWRC_FAILURE;
  const TW_CUSTOMDSDATA updated{response.BodyLength(), block};
  std::memcpy(call.pData, &updated, sizeof updated);
  return response.Result();
}

}  // namespace ds
