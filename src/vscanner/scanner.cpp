/*
 * Runs the scanner as a state machine driven by triplets. Entry finds the triplet in kTriplets,
 * checks the state and the data pointer, and calls the handler, which works on the shared Scanner.
 * Opening loads the environment and the default settings; enabling either requests the dialog or
 * calls StartSession, which counts the images and queues or defers the first notification. Queued
 * notifications leave through DAT_EVENT or the DSM's entry point, and handing out MSG_XFERREADY is
 * what moves Enabled to Ready. No lock is taken here; the delayed workers hold the shared lock
 * around RaiseDeferred.
 */
#include "vscanner/scanner.hpp"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "movable/movable.hpp"
#include "version/version.h"
#include "vscanner/handlers.hpp"

namespace vscanner {

namespace {

// ---- States ---------------------------------------------------------------------
using StateMask = uint8_t;
// State 3 maps to bit 0 and state 7 to bit 4, so the five states fit in a byte.
constexpr StateMask Bit(State s) { return StateMask(1u << (uint8_t(s) - 3)); }
constexpr StateMask S3 = Bit(State::Loaded), S4 = Bit(State::Open), S5 = Bit(State::Enabled),
                    S6 = Bit(State::Ready), S7 = Bit(State::Transferring);
constexpr StateMask kAnyState = S3 | S4 | S5 | S6 | S7;
constexpr StateMask kOpen = S4 | S5 | S6 | S7;

// ---- Control handlers --------------------------------------------------------------
void ForgetDeferred(Scanner& s) {
  // A worker that is already sleeping cannot be recalled. The new number makes its RaiseDeferred
  // call a no-op when it wakes.
  ++s.session;
  s.deferred = MSG_NULL;
  s.deferredToStart = false;
}

// Copies at most capacity - 1 characters into a zeroed field, so the result is terminated even
// when the text is cut.
void CopyString(char* out, size_t capacity, const char* text) {
  std::memset(out, 0, capacity);
  std::strncpy(out, text, capacity - 1);
}

// The personality a DSM sees now: the session's once open, else the
// environment's, which the DSM reads before it opens the source.
bool Twain1(const Scanner& s) {
  // The choice made at MSG_OPENDS holds until the close, so a change of the environment in
  // mid-session has no effect.
  if (s.state != State::Loaded) return s.twain1;
  return s.ownSource && Twain1Wanted(std::getenv("ORVALE_VSCANNER_TWAIN"));
}

// The protocol version and DF_DS2 must change together: 1.9 goes without the flag, 2.4 with it,
// since a DSM recognises a TWAIN 2 source by it.
TW_IDENTITY OwnIdentity(TW_UINT32 id, bool twain1) {
  TW_IDENTITY identity{};
  identity.Id = id;
  identity.Version.MajorNum = ORVALE_VERSION_MAJOR;
  identity.Version.MinorNum = ORVALE_VERSION_MINOR;
  identity.Version.Language = TWLG_ENGLISH_USA;
  identity.Version.Country = TWCY_USA;
  CopyString(identity.Version.Info, sizeof identity.Version.Info, ORVALE_VERSION_TEXT " virtual test charts");
  identity.ProtocolMajor = twain1 ? 1 : 2;
  identity.ProtocolMinor = twain1 ? 9 : 4;
  identity.SupportedGroups = (twain1 ? 0 : DF_DS2) | DG_CONTROL | DG_IMAGE;
  CopyString(identity.Manufacturer, sizeof identity.Manufacturer, kManufacturer);
  CopyString(identity.ProductFamily, sizeof identity.ProductFamily, kProductFamily);
  CopyString(identity.ProductName, sizeof identity.ProductName, kProductName);
  return identity;
}

TW_UINT16 HandleIdentity(Scanner& s, const Call& call) {
  auto* identity = static_cast<TW_IDENTITY*>(call.pData);
  switch (call.msg) {
    // Before the open no identity is stored, so the caller's Id is handed back unchanged;
    // afterwards the one received at MSG_OPENDS is used.
    case MSG_GET:
      *identity = OwnIdentity(s.state == State::Loaded ? identity->Id : s.identity.Id, Twain1(s));
      return TWRC_SUCCESS;
    case MSG_OPENDS:
      // Read at every open, so each session can be given other pages, faults or delays.
      s.environment = ReadEnvironment(std::getenv("ORVALE_VSCANNER_PAGES"),
                                      std::getenv("ORVALE_VSCANNER_FAULT"),
                                      std::getenv("ORVALE_VSCANNER_NOTIFY_DELAY"));
      // A session set up by a value that means nothing would quietly not be
      // the one asked for.
      if (!s.environment.valid) return Fail(s, TWCC_BADVALUE);
      // Must come before the state changes: only in Loaded does Twain1 look at the environment,
      // later it returns this very field.
      s.twain1 = Twain1(s);
      s.identity = OwnIdentity(identity->Id, s.twain1);
      *identity = s.identity;
      if (call.origin) s.app = *call.origin;  // the DSM's copy may live on its stack
      s.settings = DefaultSettings();
      CopyString(s.fileName, sizeof s.fileName, "TWAIN.TMP");
      s.queuedCount = 0;
      // Set last, so an open refused for a bad environment leaves the source Loaded and able to be
      // opened again.
      s.state = State::Open;
      return TWRC_SUCCESS;
    default:  // MSG_CLOSEDS
      // The entry point in s.dsm is not reset here; DAT_ENTRYPOINT is accepted in state 3 as well,
      // ahead of an open.
      s.queuedCount = 0;
      s.dialog = DialogKind::None;
      s.dialogToShow = false;
      ForgetDeferred(s);
      s.state = State::Loaded;
      return TWRC_SUCCESS;
  }
}

// A TWAIN 1.x source knows no DAT_ENTRYPOINT.
TW_UINT16 HandleEntryPoint(Scanner& s, const Call& call) {
  if (Twain1(s)) return Fail(s, TWCC_BADPROTOCOL);
  // Checked in a local copy, so a rejected entry point leaves the one already in use untouched.
  TW_ENTRYPOINT entry;
  std::memcpy(&entry, call.pData, sizeof entry);
  if (entry.Size != sizeof(TW_ENTRYPOINT) || !entry.DSM_Entry) return Fail(s, TWCC_BADVALUE);
  s.dsm = entry;
  return TWRC_SUCCESS;
}

// Under a TWAIN 2 DSM notifications go out through its DSM_Entry only: an
// application that registered a callback ignores what DAT_EVENT returns,
// so one handed back here would be lost to it. Under a 1.x DSM (no entry
// point) DAT_EVENT is the only way out.
TW_UINT16 HandleEvent(Scanner& s, const Call& call) {
  auto* event = static_cast<TW_EVENT*>(call.pData);
  // MSG_NULL with TWRC_NOTDSEVENT tells the application to process the window message itself.
  if (s.dsm.DSM_Entry || s.state == State::Open || s.queuedCount == 0) {
    event->TWMessage = MSG_NULL;
    return TWRC_NOTDSEVENT;
  }
  const TW_UINT16 message = s.queued[0];
  // Moves the rest up to keep first-in, first-out order. The count is at least 1 here, so the
  // subtraction cannot wrap; with 3 queued, 2 move.
  std::memmove(s.queued, s.queued + 1, (s.queuedCount - 1) * sizeof s.queued[0]);
  --s.queuedCount;
  // The state follows the hand-out, not the queueing: the transfer triplets of state 6 become
  // legal only once the application has been told.
  if (message == MSG_XFERREADY && s.state == State::Enabled) s.state = State::Ready;
  event->TWMessage = message;
  return TWRC_DSEVENT;
}

TW_UINT16 HandleStatus(Scanner& s, const Call& call) {
  auto* status = static_cast<TW_STATUS*>(call.pData);
  // Reading the condition also clears it, so a second DAT_STATUS returns TWCC_SUCCESS. Entry
  // leaves the value alone for this triplet, or it would be lost before it got here.
  status->ConditionCode = s.condition;
  status->Data = 0;
  s.condition = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

// With ShowUI (and an owner that can show the dialog) the enable opens the
// dialog and the session starts when its Scan is pressed; otherwise it
// scans at once. MSG_ENABLEDSUIONLY opens the dialog with OK, or, without
// one, answers as if OK had been pressed.
TW_UINT16 HandleUserInterface(Scanner& s, const Call& call) {
  const auto* ui = static_cast<const TW_USERINTERFACE*>(call.pData);
  switch (call.msg) {
    case MSG_ENABLEDS:
      s.state = State::Enabled;
      // Every enable starts again at the first row of the first image, whatever the previous
      // session left behind.
      s.jammed = false;
      s.imageIndex = 0;
      s.nextRow = 0;
      s.chartReady = false;
      // Must precede StartSession, which may store a new deferred notification that this call
      // would wipe.
      ForgetDeferred(s);
      if (ui->ShowUI && s.dialogs) {
        // No images are pending until StartSession counts them, which allows for settings changed
        // in the dialog.
        s.pendingCount = 0;
        s.dialog = DialogKind::Scan;
        s.dialogToShow = true;
        return TWRC_SUCCESS;
      }
      StartSession(s, true);
      return TWRC_SUCCESS;
    case MSG_ENABLEDSUIONLY:
      s.state = State::Enabled;
      // No scan follows from this message, so nothing is pending and the image position is left as
      // it is.
      s.pendingCount = 0;
      if (s.dialogs) {
        s.dialog = DialogKind::SettingsOnly;
        s.dialogToShow = true;
      } else {
        Queue(s, MSG_CLOSEDSOK);
      }
      return TWRC_SUCCESS;
    default:  // MSG_DISABLEDS
      // Dropping the queue and the deferred notification keeps a late MSG_XFERREADY from reaching
      // an application that has already disabled the source.
      s.state = State::Open;
      s.pendingCount = 0;
      s.queuedCount = 0;
      s.dialog = DialogKind::None;
      s.dialogToShow = false;
      ForgetDeferred(s);
      return TWRC_SUCCESS;
  }
}

TW_UINT16 HandleXferGroup(Scanner& s, const Call& call) {
  auto* group = static_cast<TW_UINT32*>(call.pData);
  if (call.msg == MSG_GET) {
    *group = DG_IMAGE;
    return TWRC_SUCCESS;
  }
  // Images are the one group on offer, so a set only confirms the value and stores nothing.
  return *group == DG_IMAGE ? TWRC_SUCCESS : Fail(s, TWCC_BADVALUE);
}

TW_UINT16 HandleCustomData(Scanner& s, const Call& call) {
  auto* data = static_cast<TW_CUSTOMDSDATA*>(call.pData);
  if (call.msg == MSG_GET) {
    // `block` owns the memory until release() passes it to the application, so the early return
    // leaks nothing. `bytes` is declared after it and is therefore unlocked first.
    movable::Owned block(movable::Alloc(kSavedSettingsSize));
    movable::Locked bytes(block.get());
    if (!bytes) return Fail(s, TWCC_LOWMEMORY);
    SaveSettings(s.settings, bytes.bytes());
    data->InfoLength = kSavedSettingsSize;
    data->hData = block.release();
    return TWRC_SUCCESS;
  }
  // InfoLength comes from the application; a length above the block's real size would let
  // RestoreSettings read past its end.
  if (data->InfoLength > movable::Size(data->hData)) return Fail(s, TWCC_BADVALUE);
  movable::Locked bytes(data->hData);
  if (!bytes) return Fail(s, TWCC_BADVALUE);
  return RestoreSettings(bytes.bytes(), data->InfoLength, s.settings) ? TWRC_SUCCESS
                                                                      : Fail(s, TWCC_BADVALUE);
}

// ---- The triplet table ----------------------------------------------------------------
struct Triplet {
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  // The states in which the triplet is legal; in others Entry answers TWCC_SEQERROR without
  // calling the handler.
  StateMask states;
  // Where this is false the handler can be called with a null pData and must not depend on it.
  bool needsData;
  Handler handler;
};

// A triplet without a row is answered with TWCC_BADPROTOCOL. HandleIdentity and
// HandleUserInterface treat any message they don't name as the close or the disable, so a new row
// for either needs its own case there.
constexpr Triplet kTriplets[] = {
    {DG_CONTROL, DAT_CAPABILITY, MSG_GET, kOpen, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, kOpen, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETDEFAULT, kOpen, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_QUERYSUPPORT, kOpen, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETHELP, kOpen, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETLABEL, kOpen, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETLABELENUM, kOpen, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_SET, S4, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_SETCONSTRAINT, S4, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_RESET, S4, true, HandleCapability},
    {DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, S4, false, HandleCapability},
    {DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, S3 | S4, true, HandleEntryPoint},
    {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, kOpen, true, HandleEvent},
    {DG_CONTROL, DAT_IDENTITY, MSG_GET, kAnyState, true, HandleIdentity},
    {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, S3, true, HandleIdentity},
    {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, S4, false, HandleIdentity},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, kOpen, true, HandlePendingXfers},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, S6 | S7, false, HandlePendingXfers},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, S6, false, HandlePendingXfers},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_STOPFEEDER, S6, false, HandlePendingXfers},
    {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, S4 | S5 | S6, true, HandleSetupMemXfer},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, S4 | S5 | S6, true, HandleSetupFileXfer},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GETDEFAULT, S4 | S5 | S6, true, HandleSetupFileXfer},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, S4 | S5 | S6, true, HandleSetupFileXfer},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_RESET, S4, true, HandleSetupFileXfer},
    {DG_CONTROL, DAT_STATUS, MSG_GET, kAnyState, true, HandleStatus},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, S4, true, HandleUserInterface},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, S4, true, HandleUserInterface},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, S5, false, HandleUserInterface},
    {DG_CONTROL, DAT_XFERGROUP, MSG_GET, S4 | S5 | S6, true, HandleXferGroup},
    {DG_CONTROL, DAT_XFERGROUP, MSG_SET, S4, true, HandleXferGroup},
    {DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, S4, true, HandleCustomData},
    {DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, S4, true, HandleCustomData},
    {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, S6 | S7, true, HandleImageInfo},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, S4 | S5 | S6, true, HandleImageLayout},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, S4 | S5 | S6, true, HandleImageLayout},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, S4, true, HandleImageLayout},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, S4, true, HandleImageLayout},
    {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, S6 | S7, true, HandleImageMemXfer},
    {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, S6, true, HandleImageNativeXfer},
    {DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, S6, false, HandleImageFileXfer},
    {DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, S7, true, HandleExtImageInfo},
};

// Evaluated at compile time. Entry keeps the last row that matches, so a duplicate would silently
// override the earlier row's states and handler.
constexpr bool TripletsUnique() {
  for (size_t i = 0; i < std::size(kTriplets); ++i)
    for (size_t j = i + 1; j < std::size(kTriplets); ++j)
      if (kTriplets[i].dg == kTriplets[j].dg && kTriplets[i].dat == kTriplets[j].dat &&
          kTriplets[i].msg == kTriplets[j].msg)
        return false;
  return true;
}
static_assert(TripletsUnique(), "one row per triplet");

}  // namespace

uint32_t SupportedDats(TW_UINT32* out, uint32_t capacity) {
  uint32_t count = 0;
  for (const Triplet& t : kTriplets) {
    // The group goes in the upper 16 bits: DG_CONTROL (1) with DAT_CAPABILITY (1) gives
    // 0x00010001.
    const TW_UINT32 key = t.dg << 16 | t.dat;
    bool seen = false;
    // One DAT has a row per message, so the keys already written are searched to list it once.
    for (uint32_t i = 0; i < count; ++i) seen = seen || out[i] == key;
    if (!seen && count < capacity) out[count++] = key;
  }
  return count;
}

// When the queue is full the new notification is dropped and the older ones stay.
void Queue(Scanner& s, TW_UINT16 notification) {
  if (s.queuedCount < kMaxQueuedNotifications) s.queued[s.queuedCount++] = notification;
}

void StartSession(Scanner& s, bool mayDefer) {
  const uint32_t available = ImagesAvailable(s);
  // A negative count asks for all images. With 6 available, -1 gives 6, 2 gives 2 and 10 gives 6.
  const uint32_t wanted = s.settings.xferCount < 0 ? available : uint32_t(s.settings.xferCount);
  s.pendingCount = uint16_t(wanted < available ? wanted : available);
  // A cancel at image 1 asks the application to close before anything is transferred, in place of
  // announcing an image.
  const TW_UINT16 notification = s.environment.cancelAt == 1 ? MSG_CLOSEDSREQ : MSG_XFERREADY;
  if (mayDefer && s.environment.notifyDelayMs) {
    // Only recorded here. TakeDeferred passes the delay on, and RaiseDeferred queues the
    // notification when the delay is over.
    s.deferred = notification;
    s.deferredToStart = true;
  } else {
    Queue(s, notification);
  }
  if (s.environment.cancelAt == 1) s.pendingCount = 0;
}

// Tests the same conditions as TakeNotification, without taking anything. Without an entry point
// it is false even with a full queue, which then empties through HandleEvent.
bool HasNotifications(const Scanner& s) { return s.queuedCount != 0 && s.dsm.DSM_Entry; }

bool TakeNotification(Scanner& s, TW_UINT16& message) {
  if (s.queuedCount == 0 || !s.dsm.DSM_Entry) return false;
  message = s.queued[0];
  std::memmove(s.queued, s.queued + 1, (s.queuedCount - 1) * sizeof s.queued[0]);
  --s.queuedCount;
  // Done before the caller delivers the message, so an application that starts its transfer from
  // inside the callback already finds the scanner in Ready.
  if (message == MSG_XFERREADY && s.state == State::Enabled) s.state = State::Ready;
  return true;
}

void DeliverNotifications(Scanner& s) {
  TW_UINT16 message;
  // Each message leaves the queue before the call, and the queue is read afresh on each round, so
  // a callback that re-enters the scanner and disables it ends the loop.
  while (TakeNotification(s, message))
    s.dsm.DSM_Entry(&s.identity, &s.app, DG_CONTROL, DAT_NULL, message, nullptr);
}

bool TakeDeferred(Scanner& s, uint32_t& delayMs, uint32_t& session) {
  if (!s.deferredToStart) return false;
  // Cleared on the first call, so one session start yields one delay. s.deferred stays set for
  // RaiseDeferred to use.
  s.deferredToStart = false;
  delayMs = s.environment.notifyDelayMs;
  session = s.session;
  return true;
}

bool RaiseDeferred(Scanner& s, uint32_t session) {
  // A worker started for session 4 finds 5 after a disable and raises nothing. The state check
  // also stops a notification that would arrive outside Enabled.
  if (session != s.session || s.deferred == MSG_NULL || s.state != State::Enabled) return false;
  Queue(s, s.deferred);
  s.deferred = MSG_NULL;
  return true;
}

TW_UINT16 Entry(Scanner& s, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                TW_MEMREF pData) {
  const Triplet* row = nullptr;
  bool knownDat = false;
  for (const Triplet& t : kTriplets) {
    if (t.dg != dg || t.dat != dat) continue;
    knownDat = true;
    if (t.msg == msg) row = &t;
  }
  if (!knownDat || !row) return Fail(s, TWCC_BADPROTOCOL);
  // The state is checked before the data, so a call out of sequence with a null pData reports
  // TWCC_SEQERROR.
  if (!(row->states & Bit(s.state))) return Fail(s, TWCC_SEQERROR);
  if (row->needsData && !pData) return Fail(s, TWCC_BADVALUE);
  // Event polling must not clear the condition a failure left for DAT_STATUS.
  if (dat != DAT_STATUS && dat != DAT_EVENT) s.condition = TWCC_SUCCESS;
  return row->handler(s, Call{origin, msg, pData});
}

Environment ReadEnvironment(const char* pages, const char* faults, const char* notifyDelay) {
  // The parser refuses 0, so a field still at 0, such as notifyDelayMs, means that nothing was
  // asked for.
  Environment env{1, 0, 0, 0, 0, 0, true};
  // A whole number from 1 to 32767 up to `stop` (or the end); anything
  // else marks the environment invalid and leaves the default.
  auto number = [&env](const char* text, uint32_t& out, char stop = '\0') {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // strtoul accepts signs and stops quietly at the first other character, hence the extra tests:
    // "12" passes, "+12", "12x" and "0" do not. A number too large for it comes back as its
    // maximum and fails the range test.
    if (end == text || *text == '-' || *text == '+' || (*end != '\0' && *end != stop) || value == 0 ||
        value > 32767)
      return void(env.valid = false);
    out = uint32_t(value);
  };
  if (pages && *pages) number(pages, env.sheets);
  // Walks a comma-separated list: "jam:2,cancel:5" sets jamAt to 2 and cancelAt to 5. An unknown
  // entry marks the whole environment invalid but the walk goes on; a comma at the very end is
  // accepted.
  for (const char* at = faults; at && *at;) {
    if (std::strncmp(at, "jam:", 4) == 0) number(at + 4, env.jamAt, ',');
    else if (std::strncmp(at, "cancel:", 7) == 0) number(at + 7, env.cancelAt, ',');
    else if (std::strncmp(at, "hang:", 5) == 0) number(at + 5, env.hangAt, ',');
    else if (std::strncmp(at, "crash:", 6) == 0) number(at + 6, env.crashAt, ',');
    else env.valid = false;
    at = std::strchr(at, ',');
    if (at) ++at;
  }
  if (notifyDelay && *notifyDelay) number(notifyDelay, env.notifyDelayMs);
  return env;
}

// Only the exact text "1" counts; an unset variable or a value such as "1.9" leaves the TWAIN 2
// personality.
bool Twain1Wanted(const char* value) { return value && std::strcmp(value, "1") == 0; }

// `index` counts from 0, sheets from 1. With duplex on, images 0 and 1 are sheet 1 and image 4 is
// sheet 3; otherwise each image is a sheet of its own.
uint32_t SheetOf(const Scanner& s, uint32_t index) {
  return s.settings.duplexEnabled ? index / 2 + 1 : index + 1;
}
// With duplex on, even indexes are side 1 and odd ones side 2.
uint32_t SideOf(const Scanner& s, uint32_t index) {
  return s.settings.duplexEnabled ? index % 2 + 1 : 1;
}

}  // namespace vscanner
