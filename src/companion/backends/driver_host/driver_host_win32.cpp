#include "companion/backends/driver_host/driver_host_win32.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include <psapi.h>

#include "companion/backends/driver_host/ferrox_ini_win32.hpp"
#include "companion/backends/driver_host/gdi_bitmap_win32.hpp"
#include "companion/backends/driver_host/identity_map.hpp"
#include "companion/backends/driver_host/identity_query_win32.hpp"
#include "companion/backends/driver_host/system_folders_win32.hpp"
#include "companion/exchanges/entry_point.hpp"
#include "twain/names.hpp"
#include "twain/notifications.hpp"
#include "twapp/dsm_win32.hpp"
#include "twapp/identity.hpp"
#include "twapp/source_win32.hpp"
#include "twapp/system_error_win32.hpp"
#include "version/file_names.h"
#include "version/version.h"

namespace companion {

namespace {

using twain::Kind;
using twain::ShortName;

// A companion started by a bridge that a driver host's DSM loads while it
// lists its sources sees this variable: it must not open a DSM of its own
// to learn an identity, or each level would start the next.
constexpr wchar_t kHostingVariable[] = L"ORVALE_DRIVER_HOST";

// A 64-bit driver is listed by the application's 64-bit DSM as well; the
// drivers of the other bitness are not.
constexpr bool kDriverListedBesideBridge = sizeof(void*) == 8;

// How long a driver file gets to say who it is: a hang guard, as long as
// the setup tool gives, since a child process may be slow to start.
constexpr DWORD kIdentifyTimeoutMs = 30000;

const char* Named(Kind kind, uint32_t code) {
  const char* name = ShortName(kind, code);
  return name ? name : "?";
}

double MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<HMODULE> LoadedModules() {
  std::vector<HMODULE> modules(256);
  for (;;) {
    DWORD needed = 0;
    const DWORD capacity = DWORD(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), capacity, &needed)) return {};
    if (needed <= capacity) {
      modules.resize(needed / sizeof(HMODULE));
      return modules;
    }
    modules.resize(needed / sizeof(HMODULE) + 16);  // more were loaded meanwhile
  }
}

std::wstring ModuleFile(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  return length && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

bool EndsWithDs(const std::wstring& path) {
  return path.size() > 3 && _wcsicmp(path.c_str() + path.size() - 3, L".ds") == 0;
}

class DriverHost final : public Backend, private twapp::Sink {
 public:
  explicit DriverHost(DriverHostSetup setup)
      : setup_(std::move(setup)),
        name_("driver host for \"" + setup_.driver.product + "\""),
        twainThread_(GetCurrentThreadId()),
        nested_(GetEnvironmentVariableW(kHostingVariable, nullptr, 0) != 0) {}
  ~DriverHost() override { Close(); }

  const char* Name() const override { return name_.c_str(); }
  bool SectionBlocks() const override { return false; }  // drivers lock blocks their own way

  TW_UINT16 Identify(TW_IDENTITY& source) override;
  TW_UINT16 Open(const TW_IDENTITY& app, TW_IDENTITY& source) override;
  TW_UINT16 Close() override;
  TW_UINT16 Call(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                 TW_MEMREF data) override;
  bool OfferMessage(void* windowsMessage) override;

 private:
  void OnSourceMessage(TW_UINT32 sourceId, TW_UINT16 msg) override;

  TW_UINT16 Fail(TW_UINT16 condition) {
    condition_ = condition;
    return TWRC_FAILURE;
  }
  bool OpenDsm(std::string& error);
  void CloseDsm();
  bool LearnIdentity(TW_IDENTITY& out);
  bool AskDriverFile(TW_IDENTITY& out);
  bool FindDriver(TW_IDENTITY& wanted);
  void Adopt(const TW_IDENTITY& identity);
  void LetGoOfRefusedDriver();
  void TraceDriver(const std::vector<HMODULE>& before);
  void TakeBitmapImage(TW_HANDLE& image);

  DriverHostSetup setup_;
  std::string name_;
  DWORD twainThread_;
  bool nested_;  // started by a bridge inside another driver host
  twapp::Dsm dsm_;
  std::unique_ptr<twapp::Source> source_;
  IdentityMap map_;
  std::atomic<twapp::Delivery> delivery_{twapp::Delivery::None};
  // Between MSG_ENABLEDS and MSG_DISABLEDS: states 5 to 7, where every
  // message of the loop goes through DAT_EVENT when there is no callback.
  bool enabled_ = false;
  // A condition of the host's own or of the DSM's, for the next DAT_STATUS.
  TW_UINT16 condition_ = TWCC_SUCCESS;
  // Notifications are taken from any thread while the driver is open.
  std::atomic<bool> listening_{false};
  // The driver refused its last MSG_CLOSEDS and is still open.
  bool closeRefused_ = false;
};

// ---- Enumeration ---------------------------------------------------------------------------
TW_UINT16 DriverHost::Identify(TW_IDENTITY& source) {
  if (source_) {
    source = map_.ToApp(source_->Identity());
    return TWRC_SUCCESS;
  }
  if (!setup_.driver.identity) {
    TW_IDENTITY learnt{};
    if (!LearnIdentity(learnt)) return Fail(TWCC_NODS);
    Adopt(learnt);
    if (!setup_.driver.identity) return Fail(TWCC_NODS);
  }
  source = PresentedIdentity(*setup_.driver.identity, source.Id, kDriverListedBesideBridge, setup_.driver.name);
  return TWRC_SUCCESS;
}

// Once, when Ferrox.ini has no [identity]: from the driver's file when it
// names one (whatever name the file gives: the bridge is the file's), else
// from the DSM's list.
bool DriverHost::LearnIdentity(TW_IDENTITY& out) {
  if (!setup_.driver.file.empty()) return AskDriverFile(out);
  if (nested_) {
    setup_.trace->Line("identity of \"%s\" not cached, and this companion runs inside a driver host: "
                       "not asked", setup_.driver.product.c_str());
    return false;
  }
  std::string error;
  if (!dsm_.IsOpen() && !OpenDsm(error)) {
    setup_.trace->Line("identity of \"%s\" cannot be asked: %s", setup_.driver.product.c_str(),
                       error.c_str());
    return false;
  }
  const bool found = dsm_.Find(setup_.driver.product, out);
  if (!found)
    setup_.trace->Line("driver \"%s\" is not installed: the DSM lists no source of that name",
                       setup_.driver.product.c_str());
  out.Id = 0;
  return found;
}

// The identity the file named by Ferrox.ini gives now, asked of a child
// process in the companion's identify mode.
bool DriverHost::AskDriverFile(TW_IDENTITY& out) {
  const std::wstring path = DriverPath(Wide(setup_.driver.file));
  const std::string shown = NativeName(path);
  if (!FileExists(path)) {
    setup_.trace->Line("driver file %s is missing", shown.c_str());
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  const IdentityAnswer answer = AskIdentityInChild(OwnProgramFile(), path, kIdentifyTimeoutMs);
  if (!answer.identity) {
    setup_.trace->Line("driver file %s cannot be asked for its identity: %s", shown.c_str(),
                       answer.error.c_str());
    return false;
  }
  out = *answer.identity;
  setup_.trace->Line("driver file %s is \"%s\" (asked in %.2f ms)", shown.c_str(),
                     twapp::Text(out.ProductName).c_str(), MillisSince(start));
  return true;
}

// The identity the driver gives now becomes the bridge's: in memory, and
// in Ferrox.ini when it may be written.
// A nameless one is not taken: Ferrox.ini without a product is no bridge.
void DriverHost::Adopt(const TW_IDENTITY& identity) {
  if (twapp::Text(identity.ProductName).empty()) return;
  TW_IDENTITY cached = identity;
  cached.Id = 0;
  setup_.driver.identity = cached;
  setup_.driver.product = twapp::Text(cached.ProductName);
  const char* product = setup_.driver.product.c_str();
  if (ini::WriteIdentity(setup_.settingFile, cached))
    setup_.trace->Line("identity of \"%s\" cached in " ORVALE_NAME_SETTINGS, product);
  else
    setup_.trace->Line("identity of \"%s\" cannot be cached: " ORVALE_NAME_SETTINGS
                       " cannot be written: %s", product, twapp::SystemErrorText(GetLastError()).c_str());
}

// ---- The host's own DSM session ------------------------------------------------------------
bool DriverHost::OpenDsm(std::string& error) {
  bool fellBack = false;
  const std::wstring path = SystemDsmPath(fellBack);
  SetEnvironmentVariableW(kHostingVariable, L"1");
  if (!dsm_.Load(path.c_str(), error)) return false;
  setup_.trace->Line("DSM %s, version %s%s", NativeName(path).c_str(), ModuleVersion(dsm_.Module()).c_str(),
                     fellBack ? " (the system folder has no " TW_DSM_FILE ")" : "");
  const TW_IDENTITY app =
      twapp::ProjectAppIdentity("Bridge", "Ferrox driver host", "Ferrox " ORVALE_VERSION_TEXT, 5);
  const auto start = std::chrono::steady_clock::now();
  const bool opened = dsm_.Open(app, setup_.window, error);
  setup_.trace->Line("DSM CONTROL/PARENT/OPENDSM -> %s %.2f ms, %s", opened ? "SUCCESS" : "FAILURE",
                     MillisSince(start), dsm_.IsTwain2() ? "TWAIN 2 (DF_DSM2)" : "TWAIN 1.x");
  if (!opened) dsm_.Close();
  return opened;
}

void DriverHost::CloseDsm() {
  if (!dsm_.Module()) return;
  const auto start = std::chrono::steady_clock::now();
  dsm_.Close();
  setup_.trace->Line("DSM CONTROL/PARENT/CLOSEDSM %.2f ms", MillisSince(start));
}

// ---- Open and close ------------------------------------------------------------------------
// The DSM is opened once (at the first MSG_OPENDS, or a listing that asks
// it) and kept for the companion's life: a DSM or a driver that leaks per
// load would otherwise be reloaded, and every driver listed again, at each
// open of a session.
TW_UINT16 DriverHost::Open(const TW_IDENTITY&, TW_IDENTITY& source) {
  if (source_ && !closeRefused_) return Fail(TWCC_SEQERROR);
  condition_ = TWCC_SUCCESS;
  if (source_) LetGoOfRefusedDriver();
  const char* product = setup_.driver.product.c_str();
  if (!setup_.driver.file.empty()) {
    const std::wstring path = DriverPath(Wide(setup_.driver.file));
    if (!FileExists(path)) {
      setup_.trace->Line("driver \"%s\" is missing: its file %s is not there", product,
                         NativeName(path).c_str());
      return Fail(TWCC_NODS);
    }
  }
  std::string error;
  if (!dsm_.IsOpen() && !OpenDsm(error)) {
    setup_.trace->Line("driver \"%s\" cannot be opened: %s", product, error.c_str());
    return Fail(TWCC_NODS);
  }
  TW_IDENTITY wanted{};
  if (!FindDriver(wanted)) return Fail(TWCC_NODS);
  product = setup_.driver.product.c_str();  // the name the driver gives now
  const std::vector<HMODULE> before = LoadedModules();
  auto opening = std::make_unique<twapp::Source>(dsm_);
  const auto start = std::chrono::steady_clock::now();
  const TW_UINT16 rc = opening->Open(wanted);
  const double millis = MillisSince(start);
  if (rc != TWRC_SUCCESS) {
    TW_STATUS status{};
    const TW_UINT16 condition =
        dsm_.Condition(nullptr, status) && status.ConditionCode ? status.ConditionCode : TWCC_OPERATIONERROR;
    setup_.trace->Line("DSM CONTROL/IDENTITY/OPENDS \"%s\" -> FAILURE/%s %.2f ms", product,
                       Named(Kind::Condition, condition), millis);
    return Fail(condition);
  }
  source_ = std::move(opening);
  const TW_IDENTITY& driver = source_->Identity();
  setup_.trace->Line("DSM CONTROL/IDENTITY/OPENDS \"%s\" id %u -> SUCCESS %.2f ms", product,
                     unsigned(driver.Id), millis);
  TraceDriver(before);
  map_.Bind(source.Id, kDriverListedBesideBridge, setup_.driver.name);
  listening_ = true;
  delivery_ = source_->Listen(*this, true);
  setup_.trace->Line("notifications by %s", delivery_ == twapp::Delivery::Callback
                                                ? "callback (the DSM calls the host)"
                                                : "DAT_EVENT (every message of the host's loop)");
  if (!setup_.driver.identity) Adopt(driver);
  source = map_.ToApp(driver);
  return TWRC_SUCCESS;
}

// The driver in the DSM's list, by the name it was last known by. A driver
// may name itself after the device attached to it, so when the DSM lists
// no such name and Ferrox.ini names the driver's file, that file is asked
// who it is now, and the bridge takes the name it gives.
bool DriverHost::FindDriver(TW_IDENTITY& wanted) {
  const std::string known = setup_.driver.product;
  if (dsm_.Find(known, wanted)) return true;
  if (setup_.driver.file.empty()) {
    setup_.trace->Line("driver \"%s\" is not installed: the DSM lists no source of that name",
                       known.c_str());
    return false;
  }
  setup_.trace->Line("the DSM lists no \"%s\": its file is asked for its name now", known.c_str());
  TW_IDENTITY now{};
  if (!AskDriverFile(now)) return false;
  const std::string name = twapp::Text(now.ProductName);
  if (!dsm_.Find(name, wanted)) {
    setup_.trace->Line("driver file %s is \"%s\", which the DSM does not list either",
                       NativeName(DriverPath(Wide(setup_.driver.file))).c_str(), name.c_str());
    return false;
  }
  if (name != known) Adopt(now);
  return true;
}

// A driver that refused MSG_CLOSEDS is still open at our DSM. A new
// MSG_OPENDS means the application let go of it (a DSM never opens a
// source twice): it is asked to close once more, and if it still refuses,
// our DSM session ends, which closes and unloads it the DSM's way, so that
// the open starts afresh with a DSM of its own.
void DriverHost::LetGoOfRefusedDriver() {
  setup_.trace->Line("driver still open after a refused CLOSEDS: asked to close again");
  if (Close() == TWRC_SUCCESS) return;
  setup_.trace->Line("driver refuses again: the DSM session ends with it, and a new one begins");
  listening_ = false;
  CloseDsm();
  source_->Forget();
  source_.reset();
  closeRefused_ = false;
  map_.Clear();
  enabled_ = false;
  delivery_ = twapp::Delivery::None;
  condition_ = TWCC_SUCCESS;
}

// The driver's file (the new .ds module the open brought in, or the one
// Ferrox.ini names), identity and protocol.
void DriverHost::TraceDriver(const std::vector<HMODULE>& before) {
  std::wstring file;
  HMODULE driver = nullptr;
  for (HMODULE module : LoadedModules()) {
    if (std::find(before.begin(), before.end(), module) != before.end()) continue;
    const std::wstring path = ModuleFile(module);
    if (EndsWithDs(path)) file = path, driver = module;
  }
  const TW_IDENTITY& d = source_->Identity();
  if (driver)
    setup_.trace->Line("driver file %s, version %s", Narrow(file).c_str(), ModuleVersion(driver).c_str());
  else
    setup_.trace->Line("driver file unknown: the open loaded no new .ds module");
  setup_.trace->Line("driver identity \"%s\" / \"%s\" / \"%s\" %u.%u \"%s\", protocol %u.%u, groups 0x%08X",
                     twapp::Text(d.Manufacturer).c_str(), twapp::Text(d.ProductFamily).c_str(),
                     twapp::Text(d.ProductName).c_str(), unsigned(d.Version.MajorNum),
                     unsigned(d.Version.MinorNum), twapp::Text(d.Version.Info).c_str(),
                     unsigned(d.ProtocolMajor), unsigned(d.ProtocolMinor), unsigned(d.SupportedGroups));
}

// The driver's own answer, as in process. One that refuses stays open at
// the DSM, as it would in process, still notifying and ready to be asked
// again; the application reads its reason with DAT_STATUS.
TW_UINT16 DriverHost::Close() {
  if (!source_) return TWRC_SUCCESS;
  listening_ = false;
  const auto start = std::chrono::steady_clock::now();
  const TW_UINT16 rc = source_->Close();
  setup_.trace->Line("DSM CONTROL/IDENTITY/CLOSEDS -> %s %.2f ms", Named(Kind::ReturnCode, rc),
                     MillisSince(start));
  closeRefused_ = source_->IsOpen();
  if (closeRefused_) {
    delivery_ = source_->Listen(*this, true);
    listening_ = true;
    return rc;
  }
  source_.reset();
  map_.Clear();
  enabled_ = false;
  delivery_ = twapp::Delivery::None;
  return rc;
}

// ---- Triplets --------------------------------------------------------------------------------
TW_UINT16 DriverHost::Call(TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  // The host's own condition (or the DSM's) comes first, once.
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET && condition_ != TWCC_SUCCESS) {
    *static_cast<TW_STATUS*>(data) = TW_STATUS{condition_, 0};
    condition_ = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (!source_) return Fail(TWCC_SEQERROR);
  if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
    // The driver's windows belong to a window of the companion's (the
    // stand-in over the application's, or the TWAIN thread's), never to a
    // window of the application's process.
    auto* ui = static_cast<TW_USERINTERFACE*>(data);
    if (!ui->hParent) ui->hParent = setup_.window;
  }
  const TW_UINT16 rc = source_->Call(dg, dat, msg, data);
  if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && rc == TWRC_XFERDONE)
    TakeBitmapImage(*static_cast<TW_HANDLE*>(data));
  if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && rc != TWRC_FAILURE) {
    enabled_ = msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY;
    // A driver that ran a modal loop inside the enable may have taken the
    // DSM's wake-up for a notification it raised there; one message of our
    // own makes the loop ask DAT_EVENT at least once now.
    if (enabled_ && delivery_ == twapp::Delivery::Event) PostMessageW(setup_.window, WM_NULL, 0, 0);
  }
  if (rc == TWRC_FAILURE && dat != DAT_STATUS) {
    // A failure of the DSM's own (the driver never saw the call) is read
    // from the DSM now; the driver keeps its own for DAT_STATUS.
    TW_STATUS status{};
    if (dsm_.Condition(nullptr, status) && status.ConditionCode != TWCC_SUCCESS)
      condition_ = status.ConditionCode;
  }
  return rc;
}

// A native image some drivers hand over as a GDI bitmap becomes the DIB
// TWAIN asks for; one that cannot leaves no image, which the loop fails.
void DriverHost::TakeBitmapImage(TW_HANDLE& image) {
  if (!IsGdiBitmap(image)) return;
  std::string fault;
  const auto start = std::chrono::steady_clock::now();
  image = PackedDibFromBitmap(image, fault);
  if (image)
    setup_.trace->Line("driver's native image is a GDI bitmap: made a DIB of %u bytes, %.2f ms",
                       unsigned(BlockSize(image)), MillisSince(start));
  else
    setup_.trace->Line("driver's native image is a GDI bitmap that makes no DIB: %s", fault.c_str());
}

bool DriverHost::OfferMessage(void* windowsMessage) {
  if (!source_ || !enabled_ || delivery_ != twapp::Delivery::Event) return false;
  return source_->ProcessEvent(*static_cast<MSG*>(windowsMessage));
}

// Any thread: the DSM's callback runs on the thread the driver notified
// from, DAT_EVENT on the TWAIN thread. Only hands the message on.
void DriverHost::OnSourceMessage(TW_UINT32, TW_UINT16 msg) {
  if (!listening_ || !twain::IsNotification(msg)) return;
  const DWORD thread = GetCurrentThreadId();
  char origin[64];
  if (thread == twainThread_) std::snprintf(origin, sizeof origin, "the TWAIN thread");
  else std::snprintf(origin, sizeof origin, "thread %lu", thread);
  setup_.trace->Line("driver notification %s by %s on %s", Named(Kind::Msg, msg),
                     delivery_ == twapp::Delivery::Callback ? "callback" : "DAT_EVENT", origin);
  setup_.sink->Notify(msg);
}

}  // namespace

std::unique_ptr<Backend> MakeDriverHost(DriverHostSetup setup) {
  return std::make_unique<DriverHost>(std::move(setup));
}

}  // namespace companion
