#include "ds/entry.hpp"

#include <cstring>
#include <iterator>

#include "ds/calls.hpp"
#include "ds/crash_report.hpp"
#include "ds/dialog.hpp"
#include "ds/marshal.hpp"
#include "ds/relay.hpp"
#include "ds/session.hpp"
#include "ds/source_state.hpp"
#include "ds/wire.hpp"
#include "protocol/bytes.hpp"
#include "protocol/dat_bodies.hpp"

namespace ds {

ModuleState Module;

SessionParts SessionPartsOf(ModuleState& module) {
  return {module.session, module.relay, module.exchange, module.calls, RelayThread};
}

uint32_t RelayThread(void*) {
  return RelayNotifications({Module.relay, Module.session, Module.exchange, Module.source});
}

namespace {

using protocol::body::Key;
using protocol::body::StructureSize;

// ---- Local answers -------------------------------------------------------------

TW_UINT16 AnswerEvent(ModuleState&, void* pData) {
  protocol::StoreU16(static_cast<uint8_t*>(pData) + offsetof(TW_EVENT, TWMessage), MSG_NULL);
  return TWRC_NOTDSEVENT;
}

TW_UINT16 AnswerStatusUtf8(ModuleState& module, void* pData) {
  return AnswerStatusUtf8(module.session.crash, pData);
}

// Shortcuts run before a forwarded row is sent; true means answered here.
using Shortcut = bool (*)(SourceState& source, void* pData, TW_UINT16& result);

// Custom capabilities (0x8000 and above) that applications set with no
// container and count on TWRC_SUCCESS for: answered here, never reaching
// the companion, so that such applications keep working whatever the
// source. 0x8070 and 0x8072 between them are forwarded like any other.
constexpr TW_UINT16 kCustomCapabilitiesSetWithoutContainer[] = {0x806E, 0x806F, 0x8071, 0x8073};

bool AcceptCustomCapabilityWithoutContainer(SourceState&, void* pData, TW_UINT16& result) {
  TW_CAPABILITY cap;
  std::memcpy(&cap, pData, sizeof cap);
  if (cap.hContainer != nullptr) return false;
  for (const TW_UINT16 custom : kCustomCapabilitiesSetWithoutContainer) {
    if (cap.Cap != custom) continue;
    result = TWRC_SUCCESS;
    return true;
  }
  return false;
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

// Every DAT_USERINTERFACE call, whatever its outcome, names the parent
// window the relay flashes and the thread it wakes after each
// notification. Builders are handed no state: this one, entry's own,
// reaches the module's parts through the instance.
bool BuildUserInterface(const ForwardCall& call, RequestMessage& request, CallResources& resources) {
  TW_USERINTERFACE ui;
  std::memcpy(&ui, call.pData, sizeof ui);
  FollowUserInterface(Module.source, call.msg, ui.hParent);
  WakeAfterNotifications(Module.relay, platform::CurrentThreadId());
  DialogBeforeUserInterface(call.msg, ui, Module.session.proxyProcess);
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

using LocalAnswer = TW_UINT16 (*)(ModuleState& module, void* pData);
// What a forwarded triplet answers once the session has ended, also when
// it was in flight as the companion ended; NULL: TWRC_FAILURE.
using AfterEnd = TW_UINT16 (*)(SourceState& source, void* pData);

struct Route {
  TW_UINT32 key;
  TW_UINT16 msg;
  bool anyMsg;
  Outcome outcome;
  LocalAnswer local;
  Shortcut shortcut;
  BodyBuilder build;
  AnswerApplier apply;
  AfterEnd afterEnd;
};

constexpr Route FailAny(TW_UINT32 key) {
  return {key, 0, true, Outcome::Fail, nullptr, nullptr, nullptr, nullptr, nullptr};
}
constexpr Route BadProtocol(TW_UINT32 key, TW_UINT16 msg) {
  return {key, msg, false, Outcome::BadProtocol, nullptr, nullptr, nullptr, nullptr, nullptr};
}
constexpr Route BadProtocolAny(TW_UINT32 key) {
  return {key, 0, true, Outcome::BadProtocol, nullptr, nullptr, nullptr, nullptr, nullptr};
}
constexpr Route LocalAny(TW_UINT32 key, LocalAnswer answer) {
  return {key, 0, true, Outcome::Local, answer, nullptr, nullptr, nullptr, nullptr};
}
constexpr Route Local(TW_UINT32 key, TW_UINT16 msg, LocalAnswer answer) {
  return {key, msg, false, Outcome::Local, answer, nullptr, nullptr, nullptr, nullptr};
}
constexpr Route Forward(TW_UINT32 key, TW_UINT16 msg, BodyBuilder build = BuildNoBody,
                        AnswerApplier apply = ApplyDefault, Shortcut shortcut = nullptr,
                        AfterEnd afterEnd = nullptr) {
  return {key, msg, false, Outcome::Forward, nullptr, shortcut, build, apply, afterEnd};
}
constexpr Route ForwardAny(TW_UINT32 key, BodyBuilder build = BuildNoBody) {
  return {key, 0, true, Outcome::Forward, nullptr, nullptr, build, ApplyDefault, nullptr};
}
constexpr Route Fixed(TW_UINT32 key, TW_UINT16 msg) {
  return Forward(key, msg, BuildFixedBody, ApplyDefault);
}

constexpr TW_UINT32 kCapability = Key(DG_CONTROL, DAT_CAPABILITY);
constexpr TW_UINT32 kCustomData = Key(DG_CONTROL, DAT_CUSTOMDSDATA);
constexpr TW_UINT32 kIdentity = Key(DG_CONTROL, DAT_IDENTITY);
constexpr TW_UINT32 kSetupFileXfer = Key(DG_CONTROL, DAT_SETUPFILEXFER);
constexpr TW_UINT32 kStatus = Key(DG_CONTROL, DAT_STATUS);
constexpr TW_UINT32 kUserInterface = Key(DG_CONTROL, DAT_USERINTERFACE);
constexpr TW_UINT32 kImageLayout = Key(DG_IMAGE, DAT_IMAGELAYOUT);

// First matching row wins: rows for one MSG come before the row for any
// MSG of the same triplet. A triplet without a row fails. Once the
// session has ended, a forwarded row answers with its afterEnd (the last
// argument) when it has one, and fails otherwise.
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
    Forward(kIdentity, MSG_CLOSEDS, BuildFixedBody, ApplyDefault, nullptr, CloseWithoutCompanion),
    ForwardAny(kIdentity, BuildFixedBody),
    FailAny(Key(DG_CONTROL, DAT_PARENT)),
    ForwardAny(Key(DG_CONTROL, DAT_PENDINGXFERS)),
    Forward(Key(DG_CONTROL, DAT_SETUPMEMXFER), MSG_GET),
    BadProtocolAny(Key(DG_CONTROL, DAT_SETUPMEMXFER)),
    Forward(kSetupFileXfer, MSG_SET, BuildSetupFileXfer),
    ForwardAny(kSetupFileXfer),
    Forward(kStatus, MSG_GET, BuildNoBody, ApplyDefault, AnswerHeldStatus, ReportCompanionGone),
    BadProtocolAny(kStatus),
    // The words for a status, which only a crash of the companion's gives.
    Local(Key(DG_CONTROL, DAT_STATUSUTF8), MSG_GET, AnswerStatusUtf8),
    FailAny(Key(DG_CONTROL, DAT_STATUSUTF8)),
    Forward(kUserInterface, MSG_DISABLEDS, BuildUserInterface, ApplyDefault, nullptr,
            DisableWithoutCompanion),
    ForwardAny(kUserInterface, BuildUserInterface),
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
    // Only what would have gone to the companion is answered after its end.
    if (route.outcome != Outcome::Forward && route.afterEnd) return false;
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

// `lost` tells a request that went out and got no valid answer from one
// that never went out; `raisedThrough` is the number of the last
// notification the source raised while it served the call.
TW_UINT16 ForwardToCompanion(ModuleState& module, const Route& route, const ForwardCall& call, bool& lost,
                             uint16_t& raisedThrough) {
  RequestMessage request;
  ResponseMessage response;
  CallResources resources{};
  TW_UINT16 result = TWRC_FAILURE;
  if (route.build(call, request, resources)) {
    if (ExchangeWithProxy(module.exchange, module.session, request, call.origin, call.dg, call.dat,
                          call.msg, response)) {
      result = route.apply(call, response, resources);
      if (resources.heldCondition != 0) HoldStatus(module.source, resources.heldCondition);
      CaptureIdentities(module.source, call.origin, call.dg, call.dat, call.msg, call.pData,
                        response.returnCode);
      raisedThrough = response.raisedThrough;
    } else {
      lost = true;
    }
  }
  ReleaseCallResources(resources);
  return result;
}

TW_UINT16 AnswerAfterEnd(ModuleState& module, const Route& route, void* pData) {
  return route.afterEnd ? route.afterEnd(module.source, pData) : TW_UINT16(TWRC_FAILURE);
}

// For a forwarded triplet. While the session runs, false: forward it. Once
// it has ended, a source that is not open gets a new session (false again,
// when it starts), except for DAT_STATUS; an open source, or one whose new
// session does not start, is answered after the end and true is returned
// with `result`.
bool AnswerWithoutSession(ModuleState& module, const Route& route, void* pData, TW_UINT16& result) {
  if (!SessionEnded(module.session)) return false;
  // Nothing of the old session is in the application's hands. Its status
  // is the old session's to tell: a new companion would know nothing of it.
  const bool status = route.key == kStatus;
  if (!SourceOpen(module.source) && !status && RestartSession(SessionPartsOf(module))) return false;
  result = AnswerAfterEnd(module, route, pData);
  return true;
}

// DS_Entry's routing, without the release that follows every call.
TW_UINT16 Dispatch(ModuleState& module, TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                   TW_MEMREF pData) {
  const TW_UINT32 key = Key(DG, DAT);
  const Route* route = FindRoute(key, MSG);
  if (!route || route->outcome == Outcome::Fail) return TWRC_FAILURE;
  if (route->outcome == Outcome::BadProtocol) {
    HoldStatus(module.source, TWCC_BADPROTOCOL);
    return TWRC_FAILURE;
  }
  const uint32_t structureSize = StructureSize(key);
  if (structureSize != 0 && pData == nullptr) return TWRC_FAILURE;
  if (route->outcome == Outcome::Local) return route->local(module, pData);

  TW_UINT16 result;
  if (route->shortcut && route->shortcut(module.source, pData, result)) return result;
  if (AnswerWithoutSession(module, *route, pData, result)) return result;
  const ForwardCall call{pOrigin, DG, DAT, MSG, pData, structureSize};
  bool lost = false;
  uint16_t raisedThrough = 0;
  result = ForwardToCompanion(module, *route, call, lost, raisedThrough);
  // A call in flight as the companion ended is answered as one made after
  // the end, so that a disable or close still lets the source go.
  if (lost && SessionEnded(module.session)) {
    result = AnswerAfterEnd(module, *route, pData);
    // The DSM asks for the status right after a failed open: it hears why
    // at once, without a new session.
    if (result != TWRC_SUCCESS) HoldStatus(module.source, TWCC_OPERATIONERROR);
  }
  NoteSourceAnswer(module.source, DG, DAT, MSG, result);
  // After the state the answer brings, as a source in process calls back
  // inside the call.
  if (raisedThrough != 0) AwaitDelivery(module.relay, module.session, raisedThrough);
  return result;
}

}  // namespace
}  // namespace ds

extern "C" TW_UINT16 TW_CALLINGSTYLE DS_Entry(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                              TW_UINT16 MSG, TW_MEMREF pData) {
  // Recorded, so that an unload meanwhile waits for this call to return.
  ds::ModuleState& module = ds::Module;
  const uint32_t ticket = ds::EnterCall(module.calls);
  const TW_UINT16 result = ds::CallsClosed(module.calls) ? TW_UINT16(TWRC_FAILURE)
                                                         : ds::Dispatch(module, pOrigin, DG, DAT, MSG, pData);
  if (DG == DG_CONTROL && DAT == DAT_USERINTERFACE) ds::DialogAfterUserInterface(MSG, result);
  ds::LeaveCall(module.calls, ticket);
  return result;
}
