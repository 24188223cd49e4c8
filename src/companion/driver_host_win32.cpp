#include "companion/driver_host_win32.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include <psapi.h>

#include "companion/ferrox_ini_win32.hpp"
#include "companion/host_system_win32.hpp"
#include "companion/identity_map.hpp"
#include "twain/names.hpp"
#include "twapp/dsm.hpp"
#include "twapp/identity.hpp"
#include "twapp/source.hpp"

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

bool IsNotification(TW_UINT16 msg) {
  return msg == MSG_XFERREADY || msg == MSG_CLOSEDSREQ || msg == MSG_CLOSEDSOK ||
         msg == MSG_DEVICEEVENT;
}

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
  bool AskDriverFile(const std::wstring& path, TW_IDENTITY& out);
  void CacheIdentity(const TW_IDENTITY& identity);
  void TraceDriver(const std::vector<HMODULE>& before);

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
    setup_.driver.identity = learnt;
    CacheIdentity(learnt);
  }
  source = PresentedIdentity(*setup_.driver.identity, source.Id, kDriverListedBesideBridge, setup_.driver.name);
  return TWRC_SUCCESS;
}

// Once, when Ferrox.ini has no [identity]: from the driver's file when it
// names one (the way a DSM asks, nothing else loaded), else from the DSM's
// list.
bool DriverHost::LearnIdentity(TW_IDENTITY& out) {
  if (!setup_.driver.file.empty()) return AskDriverFile(DriverPath(Wide(setup_.driver.file)), out);
  if (nested_) {
    setup_.trace->Line("identity of \"%s\" not cached, and this companion runs inside a driver host: "
                       "not asked", setup_.driver.product.c_str());
    return false;
  }
  std::string error;
  if (!OpenDsm(error)) {
    setup_.trace->Line("identity of \"%s\" cannot be asked: %s", setup_.driver.product.c_str(),
                       error.c_str());
    return false;
  }
  const bool found = dsm_.Find(setup_.driver.product, out);
  CloseDsm();
  if (!found)
    setup_.trace->Line("driver \"%s\" is not installed: the DSM lists no source of that name",
                       setup_.driver.product.c_str());
  return found;
}

bool DriverHost::AskDriverFile(const std::wstring& path, TW_IDENTITY& out) {
  const std::string shown = Narrow(path);
  if (!FileExists(path)) {
    setup_.trace->Line("driver file %s is missing", shown.c_str());
    return false;
  }
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    setup_.trace->Line("driver file %s does not load (Windows error %lu)", shown.c_str(), GetLastError());
    return false;
  }
  const auto entry =
      reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DS_Entry")));
  bool answered = false;
  if (!entry) {
    setup_.trace->Line("driver file %s has no DS_Entry", shown.c_str());
  } else {
    out = {};
    const auto start = std::chrono::steady_clock::now();
    const TW_UINT16 rc = entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &out);
    setup_.trace->Line("driver CONTROL/IDENTITY/GET -> %s %.2f ms", Named(Kind::ReturnCode, rc),
                       MillisSince(start));
    answered = rc == TWRC_SUCCESS;
  }
  FreeLibrary(module);
  if (answered && !twapp::HasProductName(out, setup_.driver.product)) {
    setup_.trace->Line("driver file %s is \"%s\", not \"%s\"", shown.c_str(),
                       twapp::Text(out.ProductName).c_str(), setup_.driver.product.c_str());
    return false;
  }
  out.Id = 0;
  return answered;
}

void DriverHost::CacheIdentity(const TW_IDENTITY& identity) {
  TW_IDENTITY cached = identity;
  cached.Id = 0;
  if (ini::WriteIdentity(setup_.settingFile, cached))
    setup_.trace->Line("identity of \"%s\" cached in Ferrox.ini", setup_.driver.product.c_str());
  else
    setup_.trace->Line("identity of \"%s\" cannot be cached: Ferrox.ini cannot be written (Windows "
                       "error %lu)", setup_.driver.product.c_str(), GetLastError());
}

// ---- The host's own DSM session ------------------------------------------------------------
bool DriverHost::OpenDsm(std::string& error) {
  bool fellBack = false;
  const std::wstring path = SystemDsmPath(fellBack);
  SetEnvironmentVariableW(kHostingVariable, L"1");
  if (!dsm_.Load(path.c_str(), error)) return false;
  setup_.trace->Line("DSM %s, version %s%s", Narrow(path).c_str(), ModuleVersion(dsm_.Module()).c_str(),
                     fellBack ? " (the system folder has no TWAINDSM.dll)" : "");
  const TW_IDENTITY app = twapp::MakeAppIdentity({"Orvale", "Bridge", "Ferrox driver host",
                                                  "Ferrox 1.0", 1, 0, 2, 5});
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
TW_UINT16 DriverHost::Open(const TW_IDENTITY&, TW_IDENTITY& source) {
  if (source_) return Fail(TWCC_SEQERROR);
  condition_ = TWCC_SUCCESS;
  const char* product = setup_.driver.product.c_str();
  if (!setup_.driver.file.empty()) {
    const std::wstring path = DriverPath(Wide(setup_.driver.file));
    if (!FileExists(path)) {
      setup_.trace->Line("driver \"%s\" is missing: its file %s is not there", product,
                         Narrow(path).c_str());
      return Fail(TWCC_NODS);
    }
  }
  std::string error;
  if (!OpenDsm(error)) {
    setup_.trace->Line("driver \"%s\" cannot be opened: %s", product, error.c_str());
    return Fail(TWCC_NODS);
  }
  TW_IDENTITY wanted{};
  if (!dsm_.Find(setup_.driver.product, wanted)) {
    setup_.trace->Line("driver \"%s\" is not installed: the DSM lists no source of that name", product);
    CloseDsm();
    return Fail(TWCC_NODS);
  }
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
    CloseDsm();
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
  if (!setup_.driver.identity) {
    setup_.driver.identity = driver;
    CacheIdentity(driver);
  }
  source = map_.ToApp(driver);
  return TWRC_SUCCESS;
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

// Succeeds whatever the driver says: after a failure that left it
// unusable, the application must still be able to close and open again.
TW_UINT16 DriverHost::Close() {
  if (source_) {
    listening_ = false;
    const auto start = std::chrono::steady_clock::now();
    const TW_UINT16 rc = source_->Close();
    setup_.trace->Line("DSM CONTROL/IDENTITY/CLOSEDS -> %s %.2f ms", Named(Kind::ReturnCode, rc),
                       MillisSince(start));
    source_.reset();
  }
  CloseDsm();
  map_.Clear();
  enabled_ = false;
  delivery_ = twapp::Delivery::None;
  return TWRC_SUCCESS;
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
    // The driver's windows belong to the companion's window, never to a
    // window of the application's process.
    static_cast<TW_USERINTERFACE*>(data)->hParent = setup_.window;
  }
  const TW_UINT16 rc = source_->Call(dg, dat, msg, data);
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

bool DriverHost::OfferMessage(void* windowsMessage) {
  if (!source_ || !enabled_ || delivery_ != twapp::Delivery::Event) return false;
  return source_->ProcessEvent(*static_cast<MSG*>(windowsMessage));
}

// Any thread: the DSM's callback runs on the thread the driver notified
// from, DAT_EVENT on the TWAIN thread. Only hands the message on.
void DriverHost::OnSourceMessage(TW_UINT32, TW_UINT16 msg) {
  if (!listening_ || !IsNotification(msg)) return;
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
