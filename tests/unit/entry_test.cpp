// DS_Entry's routing: which triplets are answered here, refused, held as bad
// protocol or forwarded, with which request and which write-back, and the
// module state each call leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ds/crash_report.hpp"
#include "ds/entry.hpp"
#include "ds/source_state.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;

// The caller's structure sits at the start of a buffer longer than any TWAIN
// structure (the longest, TW_PALETTE8, has 1028 bytes), so a write past the
// structure lands where the test sees it.
constexpr size_t kCallerBytes = 1100;

// Patterns without zero bytes that differ from each other at every position.
Bytes Pattern(uint32_t seed, size_t size = kCallerBytes) {
  // Values run from 1 to 251 and then repeat. Position 0 holds 1 for seed 0 and 101 for seed 100,
  // and the distance stays the same modulo 251 further on, so two patterns never meet at one
  // position unless their seeds are equal modulo 251.
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(1 + (seed + i) % 251);
  return bytes;
}
// The caller's bytes and the answer's bytes use different seeds, so each byte of the caller's
// buffer shows whether it was overwritten or left alone.
Bytes CallerPattern() { return Pattern(0); }
Bytes AnswerPattern() { return Pattern(100); }

// Copies through memcpy because a byte vector is not a TW_IDENTITY object. The vector must hold at
// least sizeof(TW_IDENTITY) bytes, which is why the callers ask Pattern for 156.
TW_IDENTITY IdentityFrom(const Bytes& bytes) {
  TW_IDENTITY identity;
  std::memcpy(&identity, bytes.data(), sizeof identity);
  return identity;
}
// Identities are compared as raw bytes, so fixed-length strings count in full, including whatever
// stands after their terminating zero.
Bytes BytesOf(const TW_IDENTITY& identity) {
  const auto* first = reinterpret_cast<const uint8_t*>(&identity);
  return Bytes(first, first + sizeof identity);
}
// Vector comparison includes the length, so matching this also pins TW_IDENTITY to 156 bytes.
const Bytes kZeroIdentity(156, 0);

// Low 16 bits: TWRC_CHECKSTATUS; the whole code is not 0, so no identity is
// kept by any row of the table.
constexpr uint32_t kAnswerCode = 0x5A5A0002;

// Two distinct marker addresses. The tests compare them and never dereference them; one is in the
// module before the call and the other comes in the caller's structure, so a kept window can be
// told from a newly taken one.
void* const kEarlierParent = reinterpret_cast<void*>(uintptr_t(0x0BAD0BAD0BAD));
void* const kCallerParent = reinterpret_cast<void*>(uintptr_t(0x12345678ABCD));

// TW_CAPABILITY as it lies in memory here: the capability at 0, the container type at 2 and an
// 8-byte handle at 4. The handle follows directly without padding, which gives the 12 bytes used
// throughout the table.
Bytes CapabilityPrefix(TW_UINT16 cap, uint64_t container) {
  Bytes bytes(12, 0);
  protocol::StoreU16(bytes.data(), cap);
  protocol::StoreU16(bytes.data() + 2, TWON_ONEVALUE);
  protocol::StoreU64(bytes.data() + 4, container);
  return bytes;
}

// Same packing as the capability: two 16-bit flags, then the 8-byte parent handle at offset 4. The
// second flag, ModalUI, stays 0.
Bytes UserInterfacePrefix() {
  Bytes bytes(12, 0);
  protocol::StoreU16(bytes.data(), 1);  // ShowUI
  protocol::StoreU64(bytes.data() + 4, uint64_t(uintptr_t(kCallerParent)));
  return bytes;
}

// The copy includes the terminating zero, so "scan.tif" gives 9 bytes and the pattern bytes after
// it in the caller's buffer do not become part of the name.
Bytes NamePrefix(const std::string& name) { return Bytes(name.begin(), name.end() + 1); }

// ---- The routing table, one case per rule ------------------------------------

enum class Kind {
  Refused,      // TWRC_FAILURE, nothing sent, nothing changed
  BadProtocol,  // TWRC_FAILURE, nothing sent, TWCC_BADPROTOCOL held
  Local,        // answered here with `result`, `written` at `writtenAt`
  Forwarded,    // header alone or a body taken from the caller's structure
  OtherBody,    // forwarded with a body built by a marshal module
};
// What a forwarded request must carry after its header: nothing, the caller's bytes unchanged, or
// the file structure with its name made absolute.
enum class Body { None, Fixed, AbsoluteName };
// What the module's parent window must be after the call: the one set before it, the one in the
// caller's structure, or null.
enum class Parent { Kept, FromCaller, Cleared };

// One row of the table: the triplet and the state before the call, together with what the test
// expects afterwards. The functions below fill in the fields that belong to each kind, and the
// chained members adjust copies of a row.
struct RouteCase {
  std::string name;
  TW_UINT32 dg = 0;
  TW_UINT16 dat = 0;
  TW_UINT16 msg = 0;
  Kind kind = Kind::Refused;
  Body body = Body::None;
  // Length of the body expected after the 176-byte header. It is read only when `body` is not
  // None.
  uint32_t bodyBytes = 0;
  // Answer bytes that the default copy writes over the caller's structure;
  // none when a marshal module decodes the answer.
  std::optional<uint32_t> writeBack;
  // Compared only for Local rows; the other kinds have their expected code in the test itself.
  TW_UINT16 result = TWRC_FAILURE;
  uint32_t writtenAt = 0;
  Bytes written;
  Bytes prefix;       // the first bytes of the caller's structure
  bool held = false;  // a condition code is held before the call
  // The condition held after the body's decoder refused the bodiless answer.
  std::optional<TW_UINT16> heldByAnswer;
  Parent parent = Parent::Kept;

  // Replaces the whole prefix, it does not merge. A row made by OtherBody starts with a zeroed
  // structure, and the bytes given here take its place. Returning a copy lets these calls be
  // chained on the temporary that a row function returns.
  RouteCase With(Bytes bytes) const {
    RouteCase copy = *this;
    copy.prefix = std::move(bytes);
    return copy;
  }
  // The test then starts with TWCC_OPERATIONERROR held, where it otherwise starts with no code.
  RouteCase Holding() const {
    RouteCase copy = *this;
    copy.held = true;
    return copy;
  }
  // Besides the held code, this makes the test expect TWRC_FAILURE from the call.
  RouteCase AnswerHolds(TW_UINT16 condition) const {
    RouteCase copy = *this;
    copy.heldByAnswer = condition;
    return copy;
  }
  // Rows that do not call this expect the earlier window to survive, so a triplet that touches the
  // window by mistake fails its row.
  RouteCase Setting(Parent after) const {
    RouteCase copy = *this;
    copy.parent = after;
    return copy;
  }
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure; without it the object would be shown as raw bytes.
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

RouteCase Case(std::string name, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, Kind kind) {
  RouteCase c;
  c.name = std::move(name);
  c.dg = dg;
  c.dat = dat;
  c.msg = msg;
  c.kind = kind;
  return c;
}
RouteCase Refused(std::string name, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  return Case(std::move(name), dg, dat, msg, Kind::Refused);
}
RouteCase BadProtocol(std::string name, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  return Case(std::move(name), dg, dat, msg, Kind::BadProtocol);
}
// With no `written` bytes the row expects the caller's buffer to come back unchanged, as for the
// capability rows. The event rows pass two zero bytes at offset 8.
RouteCase Local(std::string name, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 result,
                uint32_t at = 0, Bytes written = {}) {
  RouteCase c = Case(std::move(name), dg, dat, msg, Kind::Local);
  c.result = result;
  c.writtenAt = at;
  c.written = std::move(written);
  return c;
}
// Forwarded as the header alone; the answer is copied over `structure` bytes.
RouteCase Header(std::string name, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, uint32_t structure) {
  RouteCase c = Case(std::move(name), dg, dat, msg, Kind::Forwarded);
  // A structure of 0 bytes still sets the optional. The peer then answers with a body and the
  // return code is checked, but no byte may reach the caller; the file transfer row relies on
  // this.
  c.writeBack = structure;
  return c;
}
// Forwarded as the header alone; a marshal module decodes the answer.
RouteCase HeaderDecodedElsewhere(std::string name, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                 uint32_t structure) {
  // `writeBack` stays empty, so the peer's answer has no body and the test leaves the return code
  // unchecked. The zeroed prefix keeps pattern bytes from being taken for a handle or a count.
  RouteCase c = Case(std::move(name), dg, dat, msg, Kind::Forwarded);
  c.prefix = Bytes(structure, 0);
  return c;
}
// Forwarded with the whole structure as the body, and copied back over it.
RouteCase Fixed(std::string name, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, uint32_t structure) {
  // Body and write-back have the same length here: the peer returns 1100 bytes, of which just the
  // first `structure` may be copied over the caller's.
  RouteCase c = Case(std::move(name), dg, dat, msg, Kind::Forwarded);
  c.body = Body::Fixed;
  c.bodyBytes = structure;
  c.writeBack = structure;
  return c;
}
// Body and answer belong to a marshal module; the structure starts zeroed so
// that no builder takes a pattern for a handle, a count or a length.
RouteCase OtherBody(std::string name, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                    uint32_t structure) {
  // The row leaves the request's body unchecked. The test looks at the header if something was
  // sent, at the held code and at the parent window.
  RouteCase c = Case(std::move(name), dg, dat, msg, Kind::OtherBody);
  c.prefix = Bytes(structure, 0);
  return c;
}

constexpr TW_UINT32 C = DG_CONTROL;
constexpr TW_UINT32 I = DG_IMAGE;

std::vector<RouteCase> RouteCases() {
  // Built ahead of the table because its body kind has to be changed after Fixed has set it. The
  // length stays 260 and the write-back still covers the whole structure, so only the expected
  // body differs from other Fixed rows.
  RouteCase fileNameSet = Fixed("SetupFileXferSet", C, DAT_SETUPFILEXFER, MSG_SET, 260)
                              .With(NamePrefix("scan.tif"));
  fileNameSet.body = Body::AbsoluteName;
  return {
      // DAT_CAPABILITY
      // An answer to these that brings no container fails, with TWCC_BUMMER held.
      OtherBody("CapabilityGet", C, DAT_CAPABILITY, MSG_GET, 12).AnswerHolds(TWCC_BUMMER),
      OtherBody("CapabilityGetCurrent", C, DAT_CAPABILITY, MSG_GETCURRENT, 12).AnswerHolds(TWCC_BUMMER),
      OtherBody("CapabilityGetDefault", C, DAT_CAPABILITY, MSG_GETDEFAULT, 12).AnswerHolds(TWCC_BUMMER),
      OtherBody("CapabilityReset", C, DAT_CAPABILITY, MSG_RESET, 12).AnswerHolds(TWCC_BUMMER),
      OtherBody("CapabilityQuerySupport", C, DAT_CAPABILITY, MSG_QUERYSUPPORT, 12).AnswerHolds(TWCC_BUMMER),
      OtherBody("CapabilityResetAll", C, DAT_CAPABILITY, MSG_RESETALL, 12),
      Local("CapabilitySet806ENoContainer", C, DAT_CAPABILITY, MSG_SET, TWRC_SUCCESS)
          .With(CapabilityPrefix(0x806E, 0)),
      Local("CapabilitySet806FNoContainer", C, DAT_CAPABILITY, MSG_SET, TWRC_SUCCESS)
          .With(CapabilityPrefix(0x806F, 0)),
      Local("CapabilitySet8071NoContainer", C, DAT_CAPABILITY, MSG_SET, TWRC_SUCCESS)
          .With(CapabilityPrefix(0x8071, 0)),
      Local("CapabilitySet8073NoContainer", C, DAT_CAPABILITY, MSG_SET, TWRC_SUCCESS)
          .With(CapabilityPrefix(0x8073, 0)),
      OtherBody("CapabilitySet8070NoContainer", C, DAT_CAPABILITY, MSG_SET, 12)
          .With(CapabilityPrefix(0x8070, 0)),
      OtherBody("CapabilitySet8072NoContainer", C, DAT_CAPABILITY, MSG_SET, 12)
          .With(CapabilityPrefix(0x8072, 0)),
      OtherBody("CapabilitySetXResolutionNoContainer", C, DAT_CAPABILITY, MSG_SET, 12)
          .With(CapabilityPrefix(ICAP_XRESOLUTION, 0)),
      OtherBody("CapabilitySet8071WithContainer", C, DAT_CAPABILITY, MSG_SET, 12)
          .With(CapabilityPrefix(0x8071, 1)),
      Refused("CapabilityGetFirst", C, DAT_CAPABILITY, MSG_GETFIRST),
      Refused("CapabilityGetNext", C, DAT_CAPABILITY, MSG_GETNEXT),
      Refused("CapabilityMsgNull", C, DAT_CAPABILITY, MSG_NULL),
      Refused("CapabilitySetConstraint", C, DAT_CAPABILITY, MSG_SETCONSTRAINT),
      Refused("CapabilityGetHelp", C, DAT_CAPABILITY, MSG_GETHELP),
      Refused("CapabilityGetLabel", C, DAT_CAPABILITY, MSG_GETLABEL),
      // DAT_EVENT: TWMessage at offset 8 becomes MSG_NULL
      Local("EventProcessEvent", C, DAT_EVENT, MSG_PROCESSEVENT, TWRC_NOTDSEVENT, 8, {0, 0}),
      Local("EventMsgNull", C, DAT_EVENT, MSG_NULL, TWRC_NOTDSEVENT, 8, {0, 0}),
      Local("EventGet", C, DAT_EVENT, MSG_GET, TWRC_NOTDSEVENT, 8, {0, 0}),
      // DAT_IDENTITY
      Header("IdentityGet", C, DAT_IDENTITY, MSG_GET, 156),
      Fixed("IdentityOpenDs", C, DAT_IDENTITY, MSG_OPENDS, 156),
      Fixed("IdentityCloseDs", C, DAT_IDENTITY, MSG_CLOSEDS, 156),
      Fixed("IdentityUserSelect", C, DAT_IDENTITY, MSG_USERSELECT, 156),
      Fixed("IdentityMsgNull", C, DAT_IDENTITY, MSG_NULL, 156),
      // DAT_PARENT
      Refused("ParentOpenDsm", C, DAT_PARENT, MSG_OPENDSM),
      Refused("ParentCloseDsm", C, DAT_PARENT, MSG_CLOSEDSM),
      // DAT_PENDINGXFERS
      Header("PendingXfersGet", C, DAT_PENDINGXFERS, MSG_GET, 6),
      Header("PendingXfersEndXfer", C, DAT_PENDINGXFERS, MSG_ENDXFER, 6),
      Header("PendingXfersReset", C, DAT_PENDINGXFERS, MSG_RESET, 6),
      Header("PendingXfersStopFeeder", C, DAT_PENDINGXFERS, MSG_STOPFEEDER, 6),
      // DAT_SETUPMEMXFER
      Header("SetupMemXferGet", C, DAT_SETUPMEMXFER, MSG_GET, 12),
      BadProtocol("SetupMemXferSet", C, DAT_SETUPMEMXFER, MSG_SET),
      BadProtocol("SetupMemXferGetDefault", C, DAT_SETUPMEMXFER, MSG_GETDEFAULT),
      BadProtocol("SetupMemXferReset", C, DAT_SETUPMEMXFER, MSG_RESET),
      // DAT_SETUPFILEXFER
      fileNameSet,
      Header("SetupFileXferGet", C, DAT_SETUPFILEXFER, MSG_GET, 260),
      Header("SetupFileXferGetDefault", C, DAT_SETUPFILEXFER, MSG_GETDEFAULT, 260),
      Header("SetupFileXferReset", C, DAT_SETUPFILEXFER, MSG_RESET, 260),
      // DAT_STATUS: the held code (5 here) comes back as ConditionCode, Data 0
      Local("StatusGetWhileHeld", C, DAT_STATUS, MSG_GET, TWRC_SUCCESS, 0, {5, 0, 0, 0}).Holding(),
      Header("StatusGet", C, DAT_STATUS, MSG_GET, 4),
      BadProtocol("StatusSet", C, DAT_STATUS, MSG_SET),
      BadProtocol("StatusGetCurrent", C, DAT_STATUS, MSG_GETCURRENT),
      BadProtocol("StatusSetWhileHeld", C, DAT_STATUS, MSG_SET).Holding(),
      // DAT_USERINTERFACE
      Fixed("UserInterfaceEnableDs", C, DAT_USERINTERFACE, MSG_ENABLEDS, 12)
          .With(UserInterfacePrefix())
          .Setting(Parent::FromCaller),
      Fixed("UserInterfaceEnableDsUiOnly", C, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, 12)
          .With(UserInterfacePrefix())
          .Setting(Parent::FromCaller),
      Fixed("UserInterfaceGet", C, DAT_USERINTERFACE, MSG_GET, 12)
          .With(UserInterfacePrefix())
          .Setting(Parent::FromCaller),
      Fixed("UserInterfaceDisableDs", C, DAT_USERINTERFACE, MSG_DISABLEDS, 12)
          .With(UserInterfacePrefix())
          .Setting(Parent::Cleared),
      // DAT_XFERGROUP
      Header("XferGroupGet", C, DAT_XFERGROUP, MSG_GET, 4),
      Fixed("XferGroupSet", C, DAT_XFERGROUP, MSG_SET, 4),
      Refused("XferGroupGetCurrent", C, DAT_XFERGROUP, MSG_GETCURRENT),
      Refused("XferGroupReset", C, DAT_XFERGROUP, MSG_RESET),
      // DAT_TWUNKIDENTITY
      Refused("TwunkIdentityGet", C, DAT_TWUNKIDENTITY, MSG_GET),
      Refused("TwunkIdentityOpenDs", C, DAT_TWUNKIDENTITY, MSG_OPENDS),
      // DAT_CUSTOMDSDATA
      HeaderDecodedElsewhere("CustomDsDataGet", C, DAT_CUSTOMDSDATA, MSG_GET, 12),
      OtherBody("CustomDsDataSet", C, DAT_CUSTOMDSDATA, MSG_SET, 12),
      Refused("CustomDsDataReset", C, DAT_CUSTOMDSDATA, MSG_RESET),
      Refused("CustomDsDataGetCurrent", C, DAT_CUSTOMDSDATA, MSG_GETCURRENT),
      // DAT 0x0102 under DG_CONTROL
      BadProtocol("Control0102Get", C, 0x0102, MSG_GET),
      Refused("Control0102Set", C, 0x0102, MSG_SET),
      Refused("Control0102GetDefault", C, 0x0102, MSG_GETDEFAULT),
      Refused("Control0102Reset", C, 0x0102, MSG_RESET),
      // DAT_ENTRYPOINT
      Fixed("EntryPointSet", C, DAT_ENTRYPOINT, MSG_SET, 44),
      Refused("EntryPointGet", C, DAT_ENTRYPOINT, MSG_GET),
      // everything else under DG_CONTROL
      Refused("NullXferReady", C, DAT_NULL, MSG_XFERREADY),
      Refused("NullCloseDsReq", C, DAT_NULL, MSG_CLOSEDSREQ),
      Refused("DeviceEventGet", C, DAT_DEVICEEVENT, MSG_GET),
      Refused("FileSystemGetFirst", C, DAT_FILESYSTEM, MSG_GETFIRST),
      Refused("PassThru", C, DAT_PASSTHRU, MSG_PASSTHRU),
      Refused("CallbackRegister", C, DAT_CALLBACK, MSG_REGISTER_CALLBACK),
      Refused("StatusUtf8Get", C, DAT_STATUSUTF8, MSG_GET),
      Refused("Callback2Register", C, DAT_CALLBACK2, MSG_REGISTER_CALLBACK),
      Refused("Control0013Get", C, 0x0013, MSG_GET),
      Refused("ControlImageInfoGet", C, DAT_IMAGEINFO, MSG_GET),
      Refused("ControlImageNativeXferGet", C, DAT_IMAGENATIVEXFER, MSG_GET),
      // DG_IMAGE
      Header("ImageInfoGet", I, DAT_IMAGEINFO, MSG_GET, 42),
      BadProtocol("ImageInfoSet", I, DAT_IMAGEINFO, MSG_SET),
      BadProtocol("ImageInfoGetCurrent", I, DAT_IMAGEINFO, MSG_GETCURRENT),
      Header("ImageLayoutGet", I, DAT_IMAGELAYOUT, MSG_GET, 28),
      Header("ImageLayoutGetDefault", I, DAT_IMAGELAYOUT, MSG_GETDEFAULT, 28),
      Header("ImageLayoutReset", I, DAT_IMAGELAYOUT, MSG_RESET, 28),
      Fixed("ImageLayoutSet", I, DAT_IMAGELAYOUT, MSG_SET, 28),
      Refused("ImageLayoutGetCurrent", I, DAT_IMAGELAYOUT, MSG_GETCURRENT),
      Refused("ImageLayoutMsgNull", I, DAT_IMAGELAYOUT, MSG_NULL),
      Refused("ImageLayoutResetAll", I, DAT_IMAGELAYOUT, MSG_RESETALL),
      OtherBody("ImageMemXferGet", I, DAT_IMAGEMEMXFER, MSG_GET, 42),
      BadProtocol("ImageMemXferSet", I, DAT_IMAGEMEMXFER, MSG_SET),
      BadProtocol("ImageMemXferGetDefault", I, DAT_IMAGEMEMXFER, MSG_GETDEFAULT),
      HeaderDecodedElsewhere("ImageNativeXferGet", I, DAT_IMAGENATIVEXFER, MSG_GET, 8),
      BadProtocol("ImageNativeXferSet", I, DAT_IMAGENATIVEXFER, MSG_SET),
      Header("ImageFileXferGet", I, DAT_IMAGEFILEXFER, MSG_GET, 0),
      BadProtocol("ImageFileXferSet", I, DAT_IMAGEFILEXFER, MSG_SET),
      Refused("CieColorGet", I, DAT_CIECOLOR, MSG_GET),
      Refused("GrayResponseSet", I, DAT_GRAYRESPONSE, MSG_SET),
      Refused("RgbResponseReset", I, DAT_RGBRESPONSE, MSG_RESET),
      Refused("JpegCompressionGetDefault", I, DAT_JPEGCOMPRESSION, MSG_GETDEFAULT),
      Fixed("Palette8Set", I, DAT_PALETTE8, MSG_SET, 1028),
      Header("Palette8Get", I, DAT_PALETTE8, MSG_GET, 1028),
      Header("Palette8GetDefault", I, DAT_PALETTE8, MSG_GETDEFAULT, 1028),
      Header("Palette8Reset", I, DAT_PALETTE8, MSG_RESET, 1028),
      OtherBody("ExtImageInfoGet", I, DAT_EXTIMAGEINFO, MSG_GET, 4),
      Refused("ExtImageInfoSet", I, DAT_EXTIMAGEINFO, MSG_SET),
      Refused("FilterGet", I, DAT_FILTER, MSG_GET),
      Refused("IccProfileGet", I, DAT_ICCPROFILE, MSG_GET),
      Refused("ImageMemFileXferGet", I, DAT_IMAGEMEMFILEXFER, MSG_GET),
      Refused("ImageIdentityGet", I, DAT_IDENTITY, MSG_GET),
      Refused("ImagePendingXfersGet", I, DAT_PENDINGXFERS, MSG_GET),
      Refused("ImageEventProcessEvent", I, DAT_EVENT, MSG_PROCESSEVENT),
      // DG_AUDIO and groups that are neither DG_CONTROL nor DG_IMAGE
      Refused("AudioInfoGet", DG_AUDIO, DAT_AUDIOINFO, MSG_GET),
      Refused("AudioNativeXferGet", DG_AUDIO, DAT_AUDIONATIVEXFER, MSG_GET),
      Refused("AudioFileXferGet", DG_AUDIO, DAT_AUDIOFILEXFER, MSG_GET),
      Refused("AudioPendingXfersGet", DG_AUDIO, DAT_PENDINGXFERS, MSG_GET),
      Refused("Group0IdentityGet", 0, DAT_IDENTITY, MSG_GET),
      Refused("Group3ImageInfoGet", DG_CONTROL | DG_IMAGE, DAT_IMAGEINFO, MSG_GET),
      Refused("Group8IdentityGet", 8, DAT_IDENTITY, MSG_GET),
      Refused("Group0x0101PendingXfersGet", 0x0101, DAT_PENDINGXFERS, MSG_GET),
      Refused("Group0x8001IdentityGet", 0x8001, DAT_IDENTITY, MSG_GET),
      // Bits of DG above bit 15 take no part in routing but travel in the header
      Header("HighBitsPendingXfersGet", 0x10001, DAT_PENDINGXFERS, MSG_GET, 6),
      Fixed("HighBitsIdentityOpenDs", 0x10001, DAT_IDENTITY, MSG_OPENDS, 156),
      Fixed("DualFlagImageLayoutSet", DF_DS2 | DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, 28),
      BadProtocol("HighBitsSetupMemXferSet", 0x10001, DAT_SETUPMEMXFER, MSG_SET),
      Local("HighBitsEvent", 0x10001, DAT_EVENT, MSG_PROCESSEVENT, TWRC_NOTDSEVENT, 8, {0, 0}),
      Refused("HighBitsParent", 0xFFFF0001, DAT_PARENT, MSG_OPENDSM),
      Refused("HighBitsAudioInfoGet", 0x10004, DAT_AUDIOINFO, MSG_GET),
  };
}

// The body of a SETUPFILEXFER / MSG_SET: the caller's 260 bytes with the
// name resolved against the current directory, zero after its end.
Bytes AbsoluteNameBody(const Bytes& caller, const std::string& absolute) {
  // The name takes the first 256 bytes; the format and the volume number in the last 4 stay as the
  // caller wrote them. `absolute` must have at most 255 characters, or the name would lose its
  // zero.
  Bytes body(caller.begin(), caller.begin() + 260);
  // Clearing comes before the copy, so no remains of the caller's pattern are expected behind the
  // shorter name.
  std::memset(body.data(), 0, 256);
  std::memcpy(body.data(), absolute.c_str(), absolute.size());
  return body;
}

void ExpectHeaderOf(const peer::Request& request, const RouteCase& c, const TW_IDENTITY& origin) {
  // The length stored in the header must cover the request as it was really sent, body included.
  EXPECT_EQ(request.Length(), request.bytes.size());
  EXPECT_EQ(request.Magic(), "Qent");
  EXPECT_EQ(request.Origin(), BytesOf(origin));
  // Compared over all 32 bits: a row with DG 0x10001 is routed like DG_CONTROL, but the companion
  // must still receive 0x10001.
  EXPECT_EQ(request.Dg(), c.dg);
  EXPECT_EQ(request.Dat(), c.dat);
  EXPECT_EQ(request.Msg(), c.msg);
}

class Routing : public ::testing::TestWithParam<RouteCase> {};

// Runs each row through the same steps: set the module's state, fill the caller's buffer, prepare
// the peer, call DS_Entry once, then compare result, request, buffer and state with what the row's
// kind demands.
TEST_P(Routing, OutcomeRequestWriteBackAndState) {
  const RouteCase& c = GetParam();
  // DS_Entry works on the global ds::Module, so the state of the row before has to go first. The
  // assignments below must come after this reset.
  peer::ResetModule();
  native::SetCurrentDirectory("C:\\scans\\");
  // Starting from a window that is not null lets the test tell "left alone" from "cleared".
  ds::Module.source.parentWindow = kEarlierParent;
  // TWCC_OPERATIONERROR is 5, the value that the StatusGetWhileHeld row expects back in its first
  // byte.
  const ds::HeldStatus heldBefore =
      c.held ? ds::HeldStatus{true, TWCC_OPERATIONERROR} : ds::HeldStatus{};
  ds::Module.source.held = heldBefore;

  Bytes caller = CallerPattern();
  // The prefix covers just the start of the buffer; the pattern stays behind it and shows a write
  // that goes too far.
  std::copy(c.prefix.begin(), c.prefix.end(), caller.begin());
  // Taken after the prefix is in place, because this is what the caller really passed and what an
  // untouched buffer must still equal.
  const Bytes before = caller;
  const Bytes answer = AnswerPattern();
  // Rows without a write-back get an answer with no body. That is the bodiless answer which the
  // capability rows marked with AnswerHolds must turn into a failure.
  peer::AnswerAlways(c.writeBack ? peer::Response(kAnswerCode, answer)
                                 : peer::Response(kAnswerCode));
  const TW_IDENTITY origin = IdentityFrom(Pattern(7, 156));

  // The cast is there because DS_Entry takes a plain pointer; `origin` is compared with the
  // request's header afterwards.
  const TW_UINT16 result = DS_Entry(const_cast<TW_IDENTITY*>(&origin), c.dg, c.dat, c.msg,
                                    caller.data());

  const std::vector<Bytes>& sent = native::SentRequests();
  // Starts as the state before the call, so a kind that says nothing about the held code expects
  // it unchanged.
  ds::HeldStatus heldAfter = heldBefore;
  switch (c.kind) {
    // Both kinds must leave the pipe and the caller's buffer alone. They differ in the held code:
    // a refusal leaves it as it was, while bad protocol replaces even a code already held, as
    // StatusSetWhileHeld checks.
    case Kind::Refused:
    case Kind::BadProtocol:
      EXPECT_EQ(result, TWRC_FAILURE);
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(native::ReadsMade(), 0u);
      EXPECT_EQ(caller, before);
      if (c.kind == Kind::BadProtocol) heldAfter = {true, TWCC_BADPROTOCOL};
      break;
    case Kind::Local: {
      EXPECT_EQ(result, c.result);
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(native::ReadsMade(), 0u);
      Bytes expected = before;
      // Only the bytes named by the row may change. For an event that is bytes 8 and 9, and the
      // other 1098 bytes must still be the caller's.
      std::copy(c.written.begin(), c.written.end(), expected.begin() + c.writtenAt);
      EXPECT_EQ(caller, expected);
      // The one Local row with a code held is the status query, and asking for the code uses it
      // up.
      if (c.held) heldAfter = {};
      break;
    }
    case Kind::Forwarded: {
      // ASSERT rather than EXPECT, because the next line reads sent[0].
      ASSERT_EQ(sent.size(), 1u);
      const peer::Request request{sent[0]};
      ExpectHeaderOf(request, c, origin);
      switch (c.body) {
        case Body::None:
          // A request without a body is the bare header of 176 bytes, and its data offset is 0.
          // When a body is present it starts right behind the header, so the offset becomes 176.
          EXPECT_EQ(request.bytes.size(), 176u);
          EXPECT_EQ(request.DataOffset(), 0u);
          break;
        case Body::Fixed:
          EXPECT_EQ(request.bytes.size(), 176u + c.bodyBytes);
          EXPECT_EQ(request.DataOffset(), 176u);
          // Compared with the bytes from before the call: by now `caller` already holds the
          // answer.
          EXPECT_EQ(request.Body(), Bytes(before.begin(), before.begin() + c.bodyBytes));
          break;
        case Body::AbsoluteName:
          EXPECT_EQ(request.bytes.size(), 176u + c.bodyBytes);
          EXPECT_EQ(request.DataOffset(), 176u);
          // "scan.tif" from the row's prefix joined to the directory set above.
          EXPECT_EQ(request.Body(), AbsoluteNameBody(before, "C:\\scans\\scan.tif"));
          break;
      }
      if (c.writeBack) {
        // The return code is the low half of the companion's 32-bit code: 0x5A5A0002 gives 2,
        // TWRC_CHECKSTATUS. The copy back must happen for this code too, not just for success.
        EXPECT_EQ(result, TWRC_CHECKSTATUS);
        Bytes expected = before;
        // The answer is longer than the structure on purpose. For DAT_STATUS, 4 of its 1100 bytes
        // are expected in the buffer and the caller's pattern from byte 4 on.
        std::copy(answer.begin(), answer.begin() + *c.writeBack, expected.begin());
        EXPECT_EQ(caller, expected);
      }
      break;
    }
    case Kind::OtherBody:
      // Never answered here: either the companion saw the triplet or the
      // body's builder refused it.
      if (sent.empty())
        EXPECT_EQ(result, TWRC_FAILURE);
      else
        ExpectHeaderOf(peer::Request{sent.back()}, c, origin);
      // Applies to the capability queries that must return a container. The companion's low code
      // is CHECKSTATUS, yet the call must fail, because the answer brought nothing to decode.
      if (c.heldByAnswer) {
        EXPECT_EQ(result, TWRC_FAILURE);
        heldAfter = {true, *c.heldByAnswer};
      }
      break;
  }

  EXPECT_EQ(ds::Module.source.held.flag, heldAfter.flag);
  // The code has a meaning only while the flag is set, so it is not compared otherwise.
  if (heldAfter.flag) EXPECT_EQ(ds::Module.source.held.code, heldAfter.code);
  switch (c.parent) {
    case Parent::Kept: EXPECT_EQ(ds::Module.source.parentWindow, kEarlierParent); break;
    case Parent::FromCaller: EXPECT_EQ(ds::Module.source.parentWindow, kCallerParent); break;
    // The disable row's structure still carries a window, so null proves that the message decides
    // and not the caller's field.
    case Parent::Cleared: EXPECT_EQ(ds::Module.source.parentWindow, nullptr); break;
  }
  // Holds for the open row too: its answer's whole code is not 0, so neither identity may be
  // stored.
  EXPECT_EQ(BytesOf(ds::Module.source.app), kZeroIdentity);
  EXPECT_EQ(BytesOf(ds::Module.source.source), kZeroIdentity);
}

INSTANTIATE_TEST_SUITE_P(Table, Routing, ::testing::ValuesIn(RouteCases()),
                         [](const ::testing::TestParamInfo<RouteCase>& info) {
                           // GoogleTest builds the test's name from this, so row names must be
                           // unique and made of letters, digits and underscores.
                           return info.param.name;
                         });

// ---- A NULL pData where a structure is read or written ---------------------

struct Triplet {
  const char* name;
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
};

TEST(NullData, IsRefusedUnsentWhereTheTripletHasAStructure) {
  const Triplet triplets[] = {
      {"CapabilityGet", C, DAT_CAPABILITY, MSG_GET},
      {"CapabilitySet", C, DAT_CAPABILITY, MSG_SET},
      {"EventProcessEvent", C, DAT_EVENT, MSG_PROCESSEVENT},
      {"IdentityGet", C, DAT_IDENTITY, MSG_GET},
      {"IdentityOpenDs", C, DAT_IDENTITY, MSG_OPENDS},
      {"PendingXfersEndXfer", C, DAT_PENDINGXFERS, MSG_ENDXFER},
      {"SetupMemXferGet", C, DAT_SETUPMEMXFER, MSG_GET},
      {"SetupFileXferSet", C, DAT_SETUPFILEXFER, MSG_SET},
      {"SetupFileXferGet", C, DAT_SETUPFILEXFER, MSG_GET},
      {"StatusGet", C, DAT_STATUS, MSG_GET},
      {"UserInterfaceEnableDs", C, DAT_USERINTERFACE, MSG_ENABLEDS},
      {"UserInterfaceDisableDs", C, DAT_USERINTERFACE, MSG_DISABLEDS},
      {"XferGroupGet", C, DAT_XFERGROUP, MSG_GET},
      {"XferGroupSet", C, DAT_XFERGROUP, MSG_SET},
      {"CustomDsDataGet", C, DAT_CUSTOMDSDATA, MSG_GET},
      {"CustomDsDataSet", C, DAT_CUSTOMDSDATA, MSG_SET},
      {"EntryPointSet", C, DAT_ENTRYPOINT, MSG_SET},
      {"ImageInfoGet", I, DAT_IMAGEINFO, MSG_GET},
      {"ImageLayoutSet", I, DAT_IMAGELAYOUT, MSG_SET},
      {"ImageLayoutReset", I, DAT_IMAGELAYOUT, MSG_RESET},
      {"ImageMemXferGet", I, DAT_IMAGEMEMXFER, MSG_GET},
      {"ImageNativeXferGet", I, DAT_IMAGENATIVEXFER, MSG_GET},
      {"Palette8Get", I, DAT_PALETTE8, MSG_GET},
      {"ExtImageInfoGet", I, DAT_EXTIMAGEINFO, MSG_GET},
  };
  // The second pass shows that a null pointer neither uses up nor replaces a held code. That
  // matters most for StatusGet, which would otherwise answer from that code without sending
  // anything.
  for (const bool held : {false, true}) {
    for (const Triplet& t : triplets) {
      SCOPED_TRACE(std::string(t.name) + (held ? ", code held" : ""));
      peer::ResetModule();
      // The peer would answer with success, so a request sent by mistake would show in the result
      // as well as in the list of requests.
      peer::AnswerAlways(peer::Response(0));
      ds::Module.source.parentWindow = kEarlierParent;
      if (held) ds::Module.source.held = {true, TWCC_OPERATIONERROR};
      TW_IDENTITY origin{};
      EXPECT_EQ(DS_Entry(&origin, t.dg, t.dat, t.msg, nullptr), TWRC_FAILURE);
      EXPECT_TRUE(native::SentRequests().empty());
      EXPECT_EQ(ds::Module.source.held.flag, held);
      if (held) EXPECT_EQ(ds::Module.source.held.code, TWCC_OPERATIONERROR);
      // The enable and disable rows must be refused before they touch the window, although with a
      // structure they would change it.
      EXPECT_EQ(ds::Module.source.parentWindow, kEarlierParent);
    }
  }
}

TEST(NullData, IsForwardedForAFileTransferAndHeldForBadProtocol) {
  peer::ResetModule();
  // The answer carries 16 bytes although the caller gave no structure. They have to be ignored,
  // since this triplet has nothing to write back.
  peer::AnswerAlways(peer::Response(TWRC_XFERDONE, Pattern(3, 16)));
  EXPECT_EQ(DS_Entry(nullptr, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
  ASSERT_EQ(native::SentRequests().size(), 1u);
  EXPECT_EQ(peer::LastRequest().bytes.size(), 176u);

  // The message is judged before the pointer here: a null pointer still counts as bad protocol and
  // leaves its code, unlike the refusals in the test above.
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_SETUPMEMXFER, MSG_SET, nullptr), TWRC_FAILURE);
  EXPECT_TRUE(ds::Module.source.held.flag);
  EXPECT_EQ(ds::Module.source.held.code, TWCC_BADPROTOCOL);
  // Still the one request from the file transfer, so the bad-protocol call sent nothing.
  EXPECT_EQ(native::SentRequests().size(), 1u);
}

// ---- The file name of DAT_SETUPFILEXFER / MSG_SET --------------------------

TEST(SetupFileName, GoesOutAbsoluteWhenItFitsAndAsWrittenOtherwise) {
  // The name field has 256 bytes including its zero. With 9 characters of directory, a name of 246
  // makes 255 and fits; one of 247 makes 256 and leaves no room for the zero.
  const std::string directory = "C:\\scans\\";  // 9 characters
  // Fills the whole name field, so the bytes that follow it belong to the format and not to a
  // terminator.
  const std::string unterminated(256, 'n');
  struct Case {
    const char* name;
    Bytes field;                        // the caller's FileName bytes
    std::optional<std::string> sent;    // the name sent; none: as the caller wrote it
  } cases[] = {
      {"relative", NamePrefix("scan.tif"), directory + "scan.tif"},
      {"in a subfolder", NamePrefix("out\\p1.bmp"), directory + "out\\p1.bmp"},
      {"already absolute", NamePrefix("D:\\out\\page.bmp"), "D:\\out\\page.bmp"},
      {"255 characters once absolute", NamePrefix(std::string(246, 'a')),
       directory + std::string(246, 'a')},
      {"256 characters once absolute", NamePrefix(std::string(247, 'a')), std::nullopt},
      {"absolute and 255 long", NamePrefix("D:\\" + std::string(252, 'b')),
       "D:\\" + std::string(252, 'b')},
      {"no terminating zero", Bytes(unterminated.begin(), unterminated.end()), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    native::SetCurrentDirectory(directory);
    peer::AnswerAlways(peer::Response(0));
    Bytes caller = Pattern(11, 260);
    std::copy(c.field.begin(), c.field.end(), caller.begin());
    // Distinct values in the last 4 bytes show that they travel unchanged beside the rewritten
    // name.
    protocol::StoreU16(caller.data() + 256, TWFF_BMP);
    protocol::StoreU16(caller.data() + 258, 0xFFFE);
    const Bytes before = caller;
    ASSERT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, caller.data()),
              TWRC_SUCCESS);
    ASSERT_EQ(native::SentRequests().size(), 1u);
    const Bytes body = peer::LastRequest().Body();
    // Where no absolute name is expected, the body must equal the caller's 260 bytes, including
    // the pattern behind the name's zero. Where one is, the rest of the name field is zeroed.
    EXPECT_EQ(body, c.sent ? AbsoluteNameBody(before, *c.sent) : before);
    EXPECT_EQ(caller, before);  // the caller's own name is never rewritten
  }
}

// ---- The parent window ------------------------------------------------------------

// The window follows the call before anything is sent, so a failed exchange
// leaves it as the call set it. A pipe that fails means the companion has
// gone: the disable then succeeds here.
TEST(ParentWindow, FollowsTheUserInterfaceCallWhateverTheExchangeGives) {
  struct Exchange {
    const char* name;
    // Sets up how the exchange goes. It runs after ResetModule in the loop below, so the call
    // meets the peer or the failure that its case arranged.
    std::function<void()> arrange;
    // The first value is for the two enables, the second for the disable. They differ in the two
    // cases where the pipe itself fails; after a malformed answer the disable fails like the
    // enables.
    TW_UINT16 result, disableResult;
  } exchanges[] = {
      {"answered", [] { peer::AnswerAlways(peer::Response(TWRC_SUCCESS)); }, TWRC_SUCCESS, TWRC_SUCCESS},
      {"companion fails", [] { peer::AnswerAlways(peer::Response(TWRC_FAILURE)); }, TWRC_FAILURE,
       TWRC_FAILURE},
      {"write fails", [] { native::FailCall(1); }, TWRC_FAILURE, TWRC_SUCCESS},
      {"read fails", [] { native::SetPeer([](const Bytes&) { return native::PeerReply{{}, true}; }); },
       TWRC_FAILURE, TWRC_SUCCESS},
      {"malformed answer", [] { peer::AnswerAlways(Bytes(200, 0)); }, TWRC_FAILURE, TWRC_FAILURE},
  };
  // The window expected after each message, whatever the exchange gave.
  struct Call {
    TW_UINT16 msg;
    void* after;
  } calls[] = {
      {MSG_ENABLEDS, kCallerParent},
      {MSG_ENABLEDSUIONLY, kCallerParent},
      {MSG_DISABLEDS, nullptr},
  };
  for (const Exchange& exchange : exchanges) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(exchange.name) + ", MSG " + std::to_string(call.msg));
      peer::ResetModule();
      ds::Module.source.parentWindow = kEarlierParent;
      exchange.arrange();
      // Built anew for each call because an answer may be written over it. The disable also passes
      // the caller's window, which must not end up in the module.
      Bytes ui = UserInterfacePrefix();
      EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_USERINTERFACE, call.msg, ui.data()),
                call.msg == MSG_DISABLEDS ? exchange.disableResult : exchange.result);
      EXPECT_EQ(ds::Module.source.parentWindow, call.after);
    }
  }
}

// ---- The held condition code -------------------------------------------------

TW_STATUS AskStatus(TW_UINT16& result) {
  // Filled with 0xEEEE so that a status which was never written cannot pass for a condition code
  // or for Data 0.
  TW_STATUS status{0xEEEE, 0xEEEE};
  result = DS_Entry(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  return status;
}

// The companion's own status: ConditionCode 7, Data 42.
const Bytes kCompanionStatus = {7, 0, 42, 0};

// Follows a held code through its whole life: set by the refused call, given out once without a
// request, then gone, so that later queries reach the companion.
TEST(HeldStatus, BadProtocolIsAnsweredOnceHereThenTheCompanionAnswers) {
  peer::ResetModule();
  // The companion's status differs from the held one in both fields, so each answer shows where it
  // came from.
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS, kCompanionStatus));
  TW_SETUPMEMXFER setup{1, 2, 3};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_SETUPMEMXFER, MSG_SET, &setup), TWRC_FAILURE);
  EXPECT_TRUE(native::SentRequests().empty());

  TW_UINT16 result;
  TW_STATUS status = AskStatus(result);
  EXPECT_EQ(result, TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_BADPROTOCOL);
  EXPECT_EQ(status.Data, 0);
  EXPECT_TRUE(native::SentRequests().empty());
  EXPECT_FALSE(ds::Module.source.held.flag);

  // Asking twice shows that the companion's answer is not kept: the number of requests grows by
  // one with each query.
  for (size_t asked = 1; asked <= 2; ++asked) {
    status = AskStatus(result);
    EXPECT_EQ(result, TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, 7);
    EXPECT_EQ(status.Data, 42);
    EXPECT_EQ(native::SentRequests().size(), asked);
    EXPECT_FALSE(ds::Module.source.held.flag);
  }
}

TEST(HeldStatus, ALaterBadProtocolOverwritesTheHeldCode) {
  peer::ResetModule();
  // A code different from the expected one is put there first, so the later answer can only come
  // from the overwriting.
  ds::Module.source.held = {true, TWCC_OPERATIONERROR};
  TW_IMAGEINFO info{};
  EXPECT_EQ(DS_Entry(nullptr, DG_IMAGE, DAT_IMAGEINFO, MSG_SET, &info), TWRC_FAILURE);
  TW_UINT16 result;
  EXPECT_EQ(AskStatus(result).ConditionCode, TWCC_BADPROTOCOL);
  EXPECT_EQ(result, TWRC_SUCCESS);
}

// Calls between the bad-protocol call and DAT_STATUS leave the code alone,
// whatever their outcome.
TEST(HeldStatus, SurvivesOtherCallsUntilAsked) {
  peer::ResetModule();
  TW_IMAGEINFO info{};
  ASSERT_EQ(DS_Entry(nullptr, DG_IMAGE, DAT_IMAGEINFO, MSG_SET, &info), TWRC_FAILURE);

  TW_PENDINGXFERS pending{};
  TW_EVENT event{};
  // The calls that follow give one outcome each: forwarded with success, refused, answered
  // locally, failed by a malformed answer, and a status query with a null pointer. None of them
  // may use up the code.
  peer::AnswerAlways(peer::Response(TWRC_SUCCESS, Bytes(6, 0)));
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &pending), TWRC_FAILURE);
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  peer::AnswerAlways(Bytes(171, 0));
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);

  // Counted just before the query, because some of the calls above did send requests. The held
  // code must be answered without adding another.
  const size_t sentBefore = native::SentRequests().size();
  TW_UINT16 result;
  EXPECT_EQ(AskStatus(result).ConditionCode, TWCC_BADPROTOCOL);
  EXPECT_EQ(result, TWRC_SUCCESS);
  EXPECT_EQ(native::SentRequests().size(), sentBefore);
}

// Only bad protocol and a lost companion leave a code: after any other
// failure DAT_STATUS goes to the companion, which reports its own status.
TEST(HeldStatus, OtherFailuresLeaveNoCode) {
  struct Case {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    native::PeerReply reply;
  } cases[] = {
      {"unsupported triplet", DG_CONTROL, DAT_FILESYSTEM, MSG_GET, {peer::Response(0)}},
      {"audio", DG_AUDIO, DAT_AUDIOINFO, MSG_GET, {peer::Response(0)}},
      {"refused MSG", DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETCURRENT, {peer::Response(0)}},
      {"malformed answer", DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, {Bytes(171, 0)}},
      {"companion fails", DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, {peer::Response(TWRC_FAILURE)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    TW_IMAGELAYOUT layout{};
    // The lambda refers to the loop's `c`. The AnswerAlways call below replaces it before the loop
    // moves on to the next case.
    native::SetPeer([&](const Bytes&) { return c.reply; });
    // One layout structure serves all rows: the triplets that do not match it are refused, and the
    // others ask for exactly this structure.
    EXPECT_EQ(DS_Entry(nullptr, c.dg, c.dat, c.msg, &layout), TWRC_FAILURE);
    EXPECT_FALSE(ds::Module.source.held.flag);

    peer::AnswerAlways(peer::Response(TWRC_SUCCESS, kCompanionStatus));
    const size_t sentBefore = native::SentRequests().size();
    TW_UINT16 result;
    EXPECT_EQ(AskStatus(result).ConditionCode, 7);
    EXPECT_EQ(result, TWRC_SUCCESS);
    // One more request than before shows that the status came from the companion and not from a
    // code left by the failure.
    EXPECT_EQ(native::SentRequests().size(), sentBefore + 1);
  }
}

// A call whose pipe fails has lost its companion (a driver that crashed or
// hung inside it, a companion the user ended). It is answered as a call
// made after the end: a disable or close succeeds, so that the DSM lets
// the source go and a new open works; anything else fails, and the
// DAT_STATUS the DSM asks at once after a failed open says why without a
// word to a new companion.
TEST(LostCall, IsAnsweredAsAfterTheCompanionsEnd) {
  struct Case {
    const char* name;
    TW_UINT16 dat, msg;
    // What the application gets although no answer arrives: success for the two calls that let go
    // of the source, failure for the other two.
    TW_UINT16 result;
    bool held;
  } cases[] = {
      {"open", DAT_IDENTITY, MSG_OPENDS, TWRC_FAILURE, true},
      {"disable", DAT_USERINTERFACE, MSG_DISABLEDS, TWRC_SUCCESS, false},
      {"close", DAT_IDENTITY, MSG_CLOSEDS, TWRC_SUCCESS, false},
      {"end of transfer", DAT_PENDINGXFERS, MSG_ENDXFER, TWRC_FAILURE, true},
  };
  for (const Case& c : cases) {
    for (const bool writeFails : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (writeFails ? ", write fails" : ", read fails"));
      peer::ResetModule();
      // Puts the module into a state that suits the call: closed before an open, open before the
      // others, and enabled just before the disable.
      ds::Module.source.open = c.msg == MSG_OPENDS ? 0u : 1u;
      ds::Module.source.enabled = c.msg == MSG_DISABLEDS ? 1u : 0u;
      if (writeFails)
        native::FailCall(1);
      else
        native::SetPeer([](const Bytes&) { return native::PeerReply{{}, true}; });
      // Large enough for the identity, the largest of the three structures these triplets use.
      uint8_t data[sizeof(TW_IDENTITY)] = {};
      EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, c.dat, c.msg, data), c.result);
      EXPECT_TRUE(ds::SessionEnded(ds::Module.session));
      // The two calls that succeed leave no held code, yet the status below is still
      // TWCC_OPERATIONERROR. It must therefore come from the ended session and not from the held
      // code alone.
      EXPECT_EQ(ds::Module.source.held.flag, c.held);
      // Success is not enough: the module's own state must follow, or the source would count as
      // open with nobody behind it.
      if (c.msg == MSG_CLOSEDS) EXPECT_FALSE(ds::SourceOpen(ds::Module.source));
      if (c.msg == MSG_DISABLEDS) EXPECT_FALSE(ds::SourceEnabled(ds::Module.source));

      const size_t sentBefore = native::SentRequests().size();
      TW_UINT16 result;
      EXPECT_EQ(AskStatus(result).ConditionCode, TWCC_OPERATIONERROR);
      EXPECT_EQ(result, TWRC_SUCCESS);
      EXPECT_EQ(native::SentRequests().size(), sentBefore) << "the status is the old session's";
      EXPECT_FALSE(ds::Module.source.held.flag);
    }
  }
}

// A fault that ended the companion as it served a call comes back as a
// FAILURE whose notes name it. The call counts as lost (a close in flight
// still succeeds), DAT_STATUS says TWCC_OPERATIONERROR, and DAT_STATUSUTF8
// for that condition gives the fault in words in a block the application
// owns; for any other condition, or without a fault, it fails. A companion
// that ended without a word leaves its exit code, when an exception's.
TEST(CrashReport, TheFaultThatEndedTheCompanionIsToldInWords) {
  // Asks for the words of one condition and hands back the return code. `text` is written only on
  // success, so after a failed query it still holds what it had before.
  const auto StatusWords = [](TW_UINT16 condition, std::string& text) {
    // Size and handle start empty; both are results of the call.
    TW_STATUSUTF8 words{{condition, 0}, 0, nullptr};
    const TW_UINT16 rc = DS_Entry(nullptr, DG_CONTROL, DAT_STATUSUTF8, MSG_GET, &words);
    if (rc == TWRC_SUCCESS) {
      // The string comes back as a handle, not as a pointer. It has to be locked to be read, then
      // unlocked and freed, since the block now belongs to the caller.
      const char* bytes = static_cast<const char*>(platform::BlockLock(words.UTF8string));
      EXPECT_NE(bytes, nullptr);
      // Takes exactly Size bytes instead of stopping at a zero, so that the comparison below also
      // covers the terminator.
      if (bytes) text.assign(bytes, words.Size);
      platform::BlockUnlock(words.UTF8string);
      platform::BlockFree(words.UTF8string);
    }
    return rc;
  };
  peer::ResetModule();
  // The source is open but not enabled, the state in which an application closes it.
  ds::Module.source.open = 1;
  ds::Module.source.enabled = 0;
  Bytes faulted = peer::Response(TWRC_FAILURE);
  // The notes are what sets this answer apart from an ordinary TWRC_FAILURE. In the tests above a
  // plain failure is passed on to the caller and does not end the session.
  protocol::response::StoreNotes(faulted.data(), 0, "exception 0xC0000005 in Driver.ds+0x1a2b");
  peer::AnswerAlways(faulted);
  std::string text;
  EXPECT_EQ(StatusWords(TWCC_OPERATIONERROR, text), TWRC_FAILURE) << "no crash yet";
  TW_IDENTITY source{};
  // The answer says FAILURE, but the close succeeds, because the notes show that the companion is
  // gone.
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
  EXPECT_TRUE(ds::SessionEnded(ds::Module.session));
  TW_UINT16 result;
  EXPECT_EQ(AskStatus(result).ConditionCode, TWCC_OPERATIONERROR);
  EXPECT_EQ(StatusWords(TWCC_BUMMER, text), TWRC_FAILURE);
  ASSERT_EQ(StatusWords(TWCC_OPERATIONERROR, text), TWRC_SUCCESS);
  const char kWords[] = "the driver crashed (exception 0xC0000005 in Driver.ds+0x1a2b); see the log";
  // sizeof counts the zero at the end of the literal, so the expected string is one byte longer
  // than the visible words.
  EXPECT_EQ(text, std::string(kWords, sizeof kWords)) << "the words with their terminating zero";
  TW_STATUSUTF8 words{{TWCC_OPERATIONERROR, 0}, 0, nullptr};
  // Asked while the words are available, so the message is the reason for the refusal and not a
  // missing crash.
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_STATUSUTF8, MSG_SET, &words), TWRC_FAILURE);

  // From here there are no notes: the module starts afresh and the exit code is the only source
  // for the words. The text then has the code but no module or offset.
  peer::ResetModule();
  ds::NoteCompanionExit(ds::Module.session.crash, 0);
  EXPECT_EQ(StatusWords(TWCC_OPERATIONERROR, text), TWRC_FAILURE) << "an ordinary end";
  ds::NoteCompanionExit(ds::Module.session.crash, 0xC00000FD);
  ASSERT_EQ(StatusWords(TWCC_OPERATIONERROR, text), TWRC_SUCCESS);
  const char kExitWords[] = "the driver crashed (exception 0xC00000FD); see the log";
  EXPECT_EQ(text, std::string(kExitWords, sizeof kExitWords));
}

// ---- The identities kept at MSG_OPENDS -------------------------------------

class Identities : public ::testing::Test {
 protected:
  void SetUp() override { peer::ResetModule(); }

  // Opens with `origin` and the caller's identity `data`; the companion
  // answers `returnCode`, with `answer` as the body when it is not empty.
  TW_UINT16 Open(TW_UINT32 dg, TW_UINT16 msg, TW_IDENTITY* origin, uint32_t returnCode,
                 const Bytes& answer) {
    // Installed at each call, so one test can open several times with different answers.
    peer::AnswerAlways(peer::Response(returnCode, answer));
    return DS_Entry(origin, dg, DAT_IDENTITY, msg, &data);
  }

  // Three seeds for the origin, the caller's structure and the answer: if the wrong one were
  // stored, the comparison would show it. The fixture is built anew for each test, so `data`
  // starts as the caller's pattern again.
  TW_IDENTITY app = IdentityFrom(Pattern(1, 156));
  TW_IDENTITY data = IdentityFrom(Pattern(2, 156));
  const Bytes answer = Pattern(3, 156);
};

TEST_F(Identities, AreKeptFromTheOriginAndTheAnsweredStructure) {
  EXPECT_EQ(Open(DG_CONTROL, MSG_OPENDS, &app, 0, answer), TWRC_SUCCESS);
  EXPECT_EQ(BytesOf(ds::Module.source.app), BytesOf(app));
  EXPECT_EQ(BytesOf(ds::Module.source.source), answer);
  // The answer must reach both places: the caller's own structure and the module's copy.
  EXPECT_EQ(BytesOf(data), answer);
}

TEST_F(Identities, AnAnswerWithoutBodyKeepsTheCallersStructure) {
  // Taken before the call, because `data` is the structure that the call may write to.
  const Bytes written = BytesOf(data);
  EXPECT_EQ(Open(DG_CONTROL, MSG_OPENDS, &app, 0, {}), TWRC_SUCCESS);
  EXPECT_EQ(BytesOf(ds::Module.source.source), written);
  EXPECT_EQ(BytesOf(ds::Module.source.app), BytesOf(app));
}

TEST_F(Identities, ANullOriginIsKeptAsZeros) {
  // A nonzero identity from before shows that the zeros are really stored, and are not just what
  // the reset left.
  ds::Module.source.app = IdentityFrom(Pattern(4, 156));
  EXPECT_EQ(Open(DG_CONTROL, MSG_OPENDS, nullptr, 0, answer), TWRC_SUCCESS);
  EXPECT_EQ(BytesOf(ds::Module.source.app), kZeroIdentity);
  EXPECT_EQ(BytesOf(ds::Module.source.source), answer);
}

// The identities of an earlier open stay through every call that is not a
// whole-zero MSG_OPENDS under DG_CONTROL itself.
TEST_F(Identities, StayUnlessAnOpenSucceedsWithAWholeZeroCode) {
  // The first two codes have low halves of 0, so the application sees success, but the whole
  // 32-bit code is not 0 and nothing may be kept. The rows with extra DG bits are forwarded as an
  // open and succeed, yet DG is not exactly DG_CONTROL.
  struct Case {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 msg;
    uint32_t returnCode;
    TW_UINT16 result;
  } cases[] = {
      {"return code 0x10000", DG_CONTROL, MSG_OPENDS, 0x10000, TWRC_SUCCESS},
      {"return code 0x80000000", DG_CONTROL, MSG_OPENDS, 0x80000000, TWRC_SUCCESS},
      {"open fails", DG_CONTROL, MSG_OPENDS, TWRC_FAILURE, TWRC_FAILURE},
      {"open checks status", DG_CONTROL, MSG_OPENDS, TWRC_CHECKSTATUS, TWRC_CHECKSTATUS},
      {"DG 0x10001", 0x10001, MSG_OPENDS, 0, TWRC_SUCCESS},
      {"DG with DF_APP2", DF_APP2 | DG_CONTROL, MSG_OPENDS, 0, TWRC_SUCCESS},
      {"close", DG_CONTROL, MSG_CLOSEDS, 0, TWRC_SUCCESS},
      {"get", DG_CONTROL, MSG_GET, 0, TWRC_SUCCESS},
      {"user select", DG_CONTROL, MSG_USERSELECT, 0, TWRC_SUCCESS},
  };
  // These differ from the patterns of the origin, the caller and the answer, so a replaced
  // identity cannot look like the earlier one.
  const TW_IDENTITY earlierApp = IdentityFrom(Pattern(5, 156));
  const TW_IDENTITY earlierSource = IdentityFrom(Pattern(6, 156));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer::ResetModule();
    ds::Module.source.app = earlierApp;
    ds::Module.source.source = earlierSource;
    EXPECT_EQ(Open(c.dg, c.msg, &app, c.returnCode, answer), c.result);
    // Shows that the identities stayed although the call really went out; ASSERT because
    // LastRequest needs a request to read.
    ASSERT_EQ(native::SentRequests().size(), 1u);
    EXPECT_EQ(peer::LastRequest().Dg(), c.dg);
    EXPECT_EQ(BytesOf(ds::Module.source.app), BytesOf(earlierApp));
    EXPECT_EQ(BytesOf(ds::Module.source.source), BytesOf(earlierSource));
  }
}

}  // namespace
