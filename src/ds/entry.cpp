#include "ds/entry.hpp"

#include <cstring>
#include <iterator>

#include "ds/calls.hpp"
#include "ds/crash_report.hpp"
#include "ds/dialog.hpp"
#include "ds/marshal.hpp"
#include "ds/orphan.hpp"
#include "ds/relay.hpp"
#include "ds/session.hpp"
#include "ds/wire.hpp"
#include "protocol/bytes.hpp"
#include "protocol/dat_bodies.hpp"

namespace ds {

PendingStatusState PendingStatus;
TW_IDENTITY AppIdentity;
TW_IDENTITY SourceIdentity;
void* ParentWindow;

namespace {

using protocol::body::Key;
using protocol::body::StructureSize;

// ---- Local answers -------------------------------------------------------------

TW_UINT16 AnswerEvent(void* pData) {
  protocol::StoreU16(static_cast<uint8_t*>(pData) + offsetof(TW_EVENT, TWMessage), MSG_NULL);
  return TWRC_NOTDSEVENT;
}

// Shortcuts run before a forwarded row is sent; true means answered here.
using Shortcut = bool (*)(void* pData, TW_UINT16& result);

// Four custom capabilities are accepted without a container and never
// reach the companion.
bool AcceptCustomCapabilityWithoutContainer(void* pData, TW_UINT16& result) {
  TW_CAPABILITY cap;
  std::memcpy(&cap, pData, sizeof cap);
  if (cap.hContainer != nullptr) return false;
  switch (cap.Cap) {
    case 0x806E: case 0x806F: case 0x8071: case 0x8073:
      result = TWRC_SUCCESS;
      return true;
    default:
      return false;
  }
}

bool AnswerHeldStatus(void* pData, TW_UINT16& result) {
  if (!PendingStatus.flag) return false;
  const TW_STATUS status{PendingStatus.code, 0};
  std::memcpy(pData, &status, sizeof status);
  PendingStatus = {};
  result = TWRC_SUCCESS;
  return true;
}

// ---- Fixed bodies ------------------------------------------------------------

bool BuildNoBody(const ForwardCall&, RequestMessage& request, CallResources&) {
  BeginRequest(request, false);
  return true;
}

// A fixed body is the caller's whole structure.
bool BuildFixedBody(const ForwardCall& call, RequestMessage& request, CallResources&) {
  BeginRequest(request, true);
  std::memcpy(request.Body(), call.pData, call.structureSize);
  request.length += call.structureSize;
  return true;
}

// The companion runs in the application's current directory only by accident of
// its start, so the file name goes out absolute. A name that does not fit
// the field stays as the caller wrote it.
bool BuildSetupFileXfer(const ForwardCall& call, RequestMessage& request, CallResources& resources) {
  BuildFixedBody(call, request, resources);
  char name[sizeof(TW_STR255) + 1];
  std::memcpy(name, request.Body(), sizeof(TW_STR255));
  name[sizeof(TW_STR255)] = '\0';
  char absolute[sizeof(TW_STR255)] = {};
  const uint32_t needed = platform::FullPathA(name, sizeof absolute, absolute);
  if (needed != 0 && needed < sizeof absolute) {
    std::memset(request.Body(), 0, sizeof(TW_STR255));
    std::memcpy(request.Body(), absolute, needed);
  }
  return true;
}

// The parent window follows every DAT_USERINTERFACE call, whatever its
// outcome, so the relay knows which window to flash.
bool BuildUserInterface(const ForwardCall& call, RequestMessage& request, CallResources& resources) {
  TW_USERINTERFACE ui;
  std::memcpy(&ui, call.pData, sizeof ui);
  ParentWindow = call.msg == MSG_DISABLEDS ? nullptr : ui.hParent;
  UserInterfaceThreadId = platform::CurrentThreadId();  // woken after each notification
  DialogBeforeUserInterface(call.msg, ui);
  return BuildFixedBody(call, request, resources);
}

TW_UINT16 ApplyDefault(const ForwardCall& call, const ResponseMessage& response, CallResources&) {
  ApplyDefaultBody(response, call.pData, call.structureSize);
  return response.Result();
}

// ---- The routing table ---------------------------------------------------------

enum class Outcome : uint8_t {
  Fail,         // TWRC_FAILURE, nothing sent, nothing changed
  BadProtocol,  // TWRC_FAILURE and TWCC_BADPROTOCOL held for DAT_STATUS
  Local,        // answered here
  Forward,      // sent to the companion
};

struct Route {
  TW_UINT32 key;
  TW_UINT16 msg;
  bool anyMsg;
  Outcome outcome;
  TW_UINT16 (*local)(void* pData);
  Shortcut shortcut;
  BodyBuilder build;
  AnswerApplier apply;
};

constexpr Route FailAny(TW_UINT32 key) {
  return {key, 0, true, Outcome::Fail, nullptr, nullptr, nullptr, nullptr};
}
constexpr Route BadProtocol(TW_UINT32 key, TW_UINT16 msg) {
  return {key, msg, false, Outcome::BadProtocol, nullptr, nullptr, nullptr, nullptr};
}
constexpr Route BadProtocolAny(TW_UINT32 key) {
  return {key, 0, true, Outcome::BadProtocol, nullptr, nullptr, nullptr, nullptr};
}
constexpr Route LocalAny(TW_UINT32 key, TW_UINT16 (*answer)(void* pData)) {
  return {key, 0, true, Outcome::Local, answer, nullptr, nullptr, nullptr};
}
constexpr Route Local(TW_UINT32 key, TW_UINT16 msg, TW_UINT16 (*answer)(void* pData)) {
  return {key, msg, false, Outcome::Local, answer, nullptr, nullptr, nullptr};
}
constexpr Route Forward(TW_UINT32 key, TW_UINT16 msg, BodyBuilder build = BuildNoBody,
                        AnswerApplier apply = ApplyDefault, Shortcut shortcut = nullptr) {
  return {key, msg, false, Outcome::Forward, nullptr, shortcut, build, apply};
}
constexpr Route ForwardAny(TW_UINT32 key, BodyBuilder build = BuildNoBody) {
  return {key, 0, true, Outcome::Forward, nullptr, nullptr, build, ApplyDefault};
}
constexpr Route Fixed(TW_UINT32 key, TW_UINT16 msg) {
  return Forward(key, msg, BuildFixedBody, ApplyDefault);
}

constexpr TW_UINT32 kCapability = Key(DG_CONTROL, DAT_CAPABILITY);
constexpr TW_UINT32 kCustomData = Key(DG_CONTROL, DAT_CUSTOMDSDATA);
constexpr TW_UINT32 kIdentity = Key(DG_CONTROL, DAT_IDENTITY);
constexpr TW_UINT32 kSetupFileXfer = Key(DG_CONTROL, DAT_SETUPFILEXFER);
constexpr TW_UINT32 kStatus = Key(DG_CONTROL, DAT_STATUS);
constexpr TW_UINT32 kImageLayout = Key(DG_IMAGE, DAT_IMAGELAYOUT);

// First matching row wins: rows for one MSG come before the row for any
// MSG of the same triplet. A triplet without a row fails.
constexpr Route kRoutes[] = {
    Forward(kCapability, MSG_GET, BuildCapabilityRequest, ApplyCapabilityAnswer),
    Forward(kCapability, MSG_GETCURRENT, BuildCapabilityRequest, ApplyCapabilityAnswer),
    Forward(kCapability, MSG_GETDEFAULT, BuildCapabilityRequest, ApplyCapabilityAnswer),
    Forward(kCapability, MSG_RESET, BuildCapabilityRequest, ApplyCapabilityAnswer),
    Forward(kCapability, MSG_QUERYSUPPORT, BuildCapabilityRequest, ApplyCapabilityAnswer),
    Forward(kCapability, MSG_RESETALL, BuildCapabilityRequest, ApplyCapabilityAnswer),
    Forward(kCapability, MSG_SET, BuildCapabilityRequest, ApplyCapabilityAnswer,
            AcceptCustomCapabilityWithoutContainer),
    FailAny(kCapability),
    LocalAny(Key(DG_CONTROL, DAT_EVENT), AnswerEvent),
    Forward(kIdentity, MSG_GET),
    ForwardAny(kIdentity, BuildFixedBody),
    FailAny(Key(DG_CONTROL, DAT_PARENT)),
    ForwardAny(Key(DG_CONTROL, DAT_PENDINGXFERS)),
    Forward(Key(DG_CONTROL, DAT_SETUPMEMXFER), MSG_GET),
    BadProtocolAny(Key(DG_CONTROL, DAT_SETUPMEMXFER)),
    Forward(kSetupFileXfer, MSG_SET, BuildSetupFileXfer),
    ForwardAny(kSetupFileXfer),
    Forward(kStatus, MSG_GET, BuildNoBody, ApplyDefault, AnswerHeldStatus),
    BadProtocolAny(kStatus),
    // The words for a status, which only a crash of the companion's gives.
    Local(Key(DG_CONTROL, DAT_STATUSUTF8), MSG_GET, AnswerStatusUtf8),
    FailAny(Key(DG_CONTROL, DAT_STATUSUTF8)),
    ForwardAny(Key(DG_CONTROL, DAT_USERINTERFACE), BuildUserInterface),
    Forward(Key(DG_CONTROL, DAT_XFERGROUP), MSG_GET),
    Fixed(Key(DG_CONTROL, DAT_XFERGROUP), MSG_SET),
    FailAny(Key(DG_CONTROL, DAT_XFERGROUP)),
    Forward(kCustomData, MSG_GET, BuildNoBody, ApplyCustomDataAnswer),
    Forward(kCustomData, MSG_SET, BuildCustomDataRequest, ApplyCustomDataAnswer),
    FailAny(kCustomData),
    // DAT_IMAGELAYOUT's value under DG_CONTROL has no structure of its own;
    // no MSG of it is forwarded.
    BadProtocol(Key(DG_CONTROL, DAT_IMAGELAYOUT), MSG_GET),
    FailAny(Key(DG_CONTROL, DAT_IMAGELAYOUT)),
    Fixed(Key(DG_CONTROL, DAT_ENTRYPOINT), MSG_SET),
    FailAny(Key(DG_CONTROL, DAT_ENTRYPOINT)),
    Forward(Key(DG_IMAGE, DAT_IMAGEINFO), MSG_GET),
    BadProtocolAny(Key(DG_IMAGE, DAT_IMAGEINFO)),
    Forward(kImageLayout, MSG_GET),
    Forward(kImageLayout, MSG_GETDEFAULT),
    Forward(kImageLayout, MSG_RESET),
    Fixed(kImageLayout, MSG_SET),
    FailAny(kImageLayout),
    Forward(Key(DG_IMAGE, DAT_IMAGEMEMXFER), MSG_GET, BuildMemXferRequest, ApplyMemXferAnswer),
    BadProtocolAny(Key(DG_IMAGE, DAT_IMAGEMEMXFER)),
    Forward(Key(DG_IMAGE, DAT_IMAGENATIVEXFER), MSG_GET, BuildNoBody, ApplyNativeXferAnswer),
    BadProtocolAny(Key(DG_IMAGE, DAT_IMAGENATIVEXFER)),
    Forward(Key(DG_IMAGE, DAT_IMAGEFILEXFER), MSG_GET),
    BadProtocolAny(Key(DG_IMAGE, DAT_IMAGEFILEXFER)),
    Fixed(Key(DG_IMAGE, DAT_PALETTE8), MSG_SET),
    ForwardAny(Key(DG_IMAGE, DAT_PALETTE8)),
    Forward(Key(DG_IMAGE, DAT_EXTIMAGEINFO), MSG_GET, BuildExtImageInfoRequest,
            ApplyExtImageInfoAnswer),
    FailAny(Key(DG_IMAGE, DAT_EXTIMAGEINFO)),
};

// A row that an earlier row of the same triplet already matches would never
// be reached.
constexpr bool EveryRowReachable() {
  for (size_t i = 0; i < std::size(kRoutes); ++i)
    for (size_t j = 0; j < i; ++j)
      if (kRoutes[j].key == kRoutes[i].key &&
          (kRoutes[j].anyMsg || (!kRoutes[i].anyMsg && kRoutes[j].msg == kRoutes[i].msg)))
        return false;
  return true;
}
static_assert(EveryRowReachable(), "a routing row is shadowed by an earlier one");

// Each DAT's bodies are those of its row in protocol::body::kDatBodies,
// which the companion reads too: a forwarded triplet has a row there, a
// fixed body copies a structure that exists, and the answer's decoder is
// the one of the row's kind, whatever the MSG.
constexpr AnswerApplier ApplierFor(protocol::body::Kind kind) {
  using protocol::body::Kind;
  switch (kind) {
    case Kind::Capability: return ApplyCapabilityAnswer;
    case Kind::CustomData: return ApplyCustomDataAnswer;
    case Kind::MemXfer: return ApplyMemXferAnswer;
    case Kind::NativeXfer: return ApplyNativeXferAnswer;
    case Kind::ExtImageInfo: return ApplyExtImageInfoAnswer;
    default: return ApplyDefault;
  }
}
constexpr bool ForwardedRowsMatchTheirBodies() {
  for (const Route& route : kRoutes) {
    const protocol::body::DatBody* body = protocol::body::Find(route.key);
    if (route.outcome == Outcome::Local && (!body || body->kind != protocol::body::Kind::Local))
      return false;
    if (route.outcome != Outcome::Forward) continue;
    if (!body || body->kind == protocol::body::Kind::Local) return false;
    if (route.apply != ApplierFor(body->kind)) return false;
    const bool fixed = route.build == BuildFixedBody || route.build == BuildSetupFileXfer ||
                       route.build == BuildUserInterface;
    if (fixed && body->structure == 0) return false;
  }
  return true;
}
static_assert(ForwardedRowsMatchTheirBodies(), "a routing row disagrees with its DAT's bodies");

const Route* FindRoute(TW_UINT32 key, TW_UINT16 msg) {
  for (const Route& route : kRoutes)
    if (route.key == key && (route.anyMsg || route.msg == msg)) return &route;
  return nullptr;
}

// The identities are kept only after an open that the companion answered
// with a whole-zero return code.
void CaptureIdentities(const TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                       const void* pData, uint32_t returnCode) {
  if (dg != DG_CONTROL || dat != DAT_IDENTITY || msg != MSG_OPENDS || returnCode != 0) return;
  std::memcpy(&SourceIdentity, pData, sizeof SourceIdentity);
  if (origin)
    std::memcpy(&AppIdentity, origin, sizeof AppIdentity);
  else
    AppIdentity = {};
}

// `lost` tells a request that went out and got no valid answer from one
// that never went out; `raisedThrough` is the number of the last
// notification the source raised while it served the call.
TW_UINT16 ForwardToProxy(const Route& route, const ForwardCall& call, bool& lost, uint16_t& raisedThrough) {
  RequestMessage request;
  ResponseMessage response;
  CallResources resources{};
  TW_UINT16 result = TWRC_FAILURE;
  if (route.build(call, request, resources)) {
    if (ExchangeWithProxy(request, call.origin, call.dg, call.dat, call.msg, response)) {
      result = route.apply(call, response, resources);
      CaptureIdentities(call.origin, call.dg, call.dat, call.msg, call.pData, response.returnCode);
      raisedThrough = response.raisedThrough;
    } else {
      lost = true;
    }
  }
  ReleaseCallResources(resources);
  return result;
}

// DS_Entry's routing, without the release that follows every call.
TW_UINT16 Dispatch(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  const TW_UINT32 key = Key(DG, DAT);
  const Route* route = FindRoute(key, MSG);
  if (!route || route->outcome == Outcome::Fail) return TWRC_FAILURE;
  if (route->outcome == Outcome::BadProtocol) {
    PendingStatus = {true, TWCC_BADPROTOCOL};
    return TWRC_FAILURE;
  }
  const uint32_t structureSize = StructureSize(key);
  if (structureSize != 0 && pData == nullptr) return TWRC_FAILURE;
  if (route->outcome == Outcome::Local) return route->local(pData);

  TW_UINT16 result;
  if (route->shortcut && route->shortcut(pData, result)) return result;
  if (AnswerWithoutSession(DG, DAT, MSG, pData, result)) return result;
  const ForwardCall call{pOrigin, DG, DAT, MSG, pData, structureSize};
  bool lost = false;
  uint16_t raisedThrough = 0;
  result = ForwardToProxy(*route, call, lost, raisedThrough);
  // A call in flight as the companion ended is answered as one made after
  // the end, so that a disable or close still lets the source go.
  if (lost && SessionEnded()) {
    result = AnswerAfterEnd(DG, DAT, MSG, pData);
    // The DSM asks for the status right after a failed open: it hears why
    // at once, without a new session.
    if (result != TWRC_SUCCESS) PendingStatus = {true, TWCC_OPERATIONERROR};
  }
  NoteSourceAnswer(DG, DAT, MSG, result);
  // After the state the answer brings, as a source in process calls back
  // inside the call.
  if (raisedThrough != 0) AwaitDelivery(raisedThrough);
  return result;
}

}  // namespace
}  // namespace ds

extern "C" TW_UINT16 TW_CALLINGSTYLE DS_Entry(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                              TW_UINT16 MSG, TW_MEMREF pData) {
  // Recorded, so that an unload meanwhile waits for this call to return.
  const uint32_t ticket = ds::EnterCall();
  const TW_UINT16 result = ds::CallsClosed() ? TW_UINT16(TWRC_FAILURE) : ds::Dispatch(pOrigin, DG, DAT, MSG, pData);
  if (DG == DG_CONTROL && DAT == DAT_USERINTERFACE) ds::DialogAfterUserInterface(MSG, result);
  ds::LeaveCall(ticket);
  return result;
}
