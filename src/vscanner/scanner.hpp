// The virtual scanner: a complete TWAIN 2 data source of our own that
// scans deterministic test charts. One Scanner is one open-able source;
// Entry is its DS_Entry. It never calls the DSM from inside Entry: the
// notifications a triplet raises wait in a queue until the owner of the
// scanner (the standalone .ds or the companion) calls DeliverNotifications
// after the triplet has returned. Given the DSM's entry point (a TWAIN 2
// DSM), it notifies only through that entry's DSM_Entry; without one (a
// TWAIN 1.x DSM) the application's DAT_EVENT takes them from the queue.
#pragma once

#include <cstdint>

#include "vscanner/chart.hpp"
#include "vscanner/settings.hpp"
#include "twain/twain.hpp"

namespace vscanner {

enum class State : uint8_t {
  Loaded = 3,        // not open
  Open = 4,
  Enabled = 5,
  Ready = 6,         // an image is ready to transfer
  Transferring = 7,  // an image transfer has begun
};

// What the environment asks of the scanner (read at MSG_OPENDS):
//   ORVALE_VSCANNER_PAGES  sheets in the feeder at each MSG_ENABLEDS (default 1)
//   ORVALE_VSCANNER_FAULT  comma-separated faults, e.g. "jam:2,cancel:3":
//     jam:N     the transfer of image N of a session fails with TWCC_PAPERJAM
//     cancel:N  the user cancels before image N: MSG_CLOSEDSREQ instead
//     hang:N    the transfer of image N never returns, as a hung driver's
//     crash:N   the transfer of image N dies of an access violation, as a
//               broken driver does (for the driver host's tests)
//   ORVALE_VSCANNER_NOTIFY_DELAY  milliseconds (1 to 32767): MSG_ENABLEDS
//     raises nothing itself; its notification is raised that much later,
//     outside any triplet, by the scanner's owner (see TakeDeferred)
struct Environment {
  uint32_t sheets;
  uint32_t jamAt;     // 0: none
  uint32_t cancelAt;  // 0: none
  uint32_t hangAt;    // 0: none
  uint32_t notifyDelayMs;  // 0: notify as the triplet returns
  uint32_t crashAt;   // 0: none
  bool valid;  // false when a variable is set to what it cannot mean
};
Environment ReadEnvironment(const char* pages, const char* faults, const char* notifyDelay);

constexpr uint32_t kMaxQueuedNotifications = 4;

// ORVALE_VSCANNER_TWAIN=1 gives the scanner the TWAIN 1.x personality of
// most old drivers: protocol 1.9 and no DF_DS2 in its identity, no
// DAT_ENTRYPOINT, notifications only through the application's DAT_EVENT.
// It applies only where the owner lets the application's DAT_EVENT reach the
// scanner (`ownSource`: the standalone source), read whenever the identity
// is asked before MSG_OPENDS and at MSG_OPENDS for the session.
bool Twain1Wanted(const char* value);

// The scanner's dialog (dialog.hpp): which one DAT_USERINTERFACE opened.
enum class DialogKind : uint8_t { None, Scan, SettingsOnly };

struct Scanner {
  bool ownSource = false;  // set by the standalone source
  bool twain1 = false;     // this session's personality
  // Set by an owner that can show the scanner's dialog (dialog.hpp). Without
  // it ShowUI changes nothing and MSG_ENABLEDSUIONLY answers at once.
  bool dialogs = false;
  State state = State::Loaded;
  TW_UINT16 condition = TWCC_SUCCESS;
  TW_IDENTITY identity{};
  TW_IDENTITY app{};
  TW_ENTRYPOINT dsm{};  // from DAT_ENTRYPOINT; Size 0 until then
  Environment environment{};
  Settings settings{};
  TW_STR255 fileName{};

  // The session between MSG_ENABLEDS and MSG_DISABLEDS.
  uint16_t pendingCount = 0;
  uint32_t imageIndex = 0;  // of the image ready or in transfer, from 0
  uint32_t nextRow = 0;     // of a memory transfer in progress
  bool jammed = false;
  bool chartReady = false;
  RowOrder chartOrder = RowOrder::Twain;
  Chart chart{};

  TW_UINT16 queued[kMaxQueuedNotifications]{};
  uint32_t queuedCount = 0;

  // A notification MSG_ENABLEDS left to be raised later, for the session
  // numbered `session`; a later MSG_ENABLEDS, MSG_DISABLEDS or MSG_CLOSEDS
  // starts another number, so a late raise finds nothing to do.
  uint32_t session = 0;
  TW_UINT16 deferred = MSG_NULL;
  bool deferredToStart = false;  // the owner has not been told yet

  // The dialog the enable opened, until one of its buttons answers or the
  // source is disabled; dialogToShow until the owner has taken the request.
  DialogKind dialog = DialogKind::None;
  bool dialogToShow = false;
};

// The identity the scanner reports; ProductName names it to the DSM.
constexpr char kManufacturer[] = "Orvale";
constexpr char kProductFamily[] = "Virtual";
constexpr char kProductName[] = "Virtual Scanner";

TW_UINT16 Entry(Scanner& scanner, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                TW_MEMREF pData);

bool HasNotifications(const Scanner& scanner);
// Takes the oldest queued notification for the DSM entry of DAT_ENTRYPOINT
// (false without one, or with none queued). The scanner counts itself
// ready from then on: the application may transfer inside its callback.
bool TakeNotification(Scanner& scanner, TW_UINT16& message);
// Sends each queued notification through the DSM entry of DAT_ENTRYPOINT.
void DeliverNotifications(Scanner& scanner);

// After a triplet: true once when it left a notification to raise later,
// with the delay and the session to pass to RaiseDeferred.
bool TakeDeferred(Scanner& scanner, uint32_t& delayMs, uint32_t& session);
// Queues the deferred notification when `session` is still the scanner's
// and it is still enabled; true when it did.
bool RaiseDeferred(Scanner& scanner, uint32_t session);

// MSG_ENABLEDS's session: the pending count from the settings and the
// feeder, and MSG_XFERREADY (MSG_CLOSEDSREQ for the cancel fault) queued,
// or left for later when `mayDefer` and a notify delay is set.
void StartSession(Scanner& scanner, bool mayDefer);

// The sheet (from 1) and side (1 front, 2 back) of image `index`.
uint32_t SheetOf(const Scanner& scanner, uint32_t index);
uint32_t SideOf(const Scanner& scanner, uint32_t index);

}  // namespace vscanner
