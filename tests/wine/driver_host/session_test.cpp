// The hosted driver against the same driver in process, in one
// application: what only a program can compare (custom data, extended
// image information, conditions, the settings-only UI, a notification the
// driver raises on its own thread after MSG_ENABLEDS has returned). Runs in
// the prefix of install-driver-host, with the companion's log on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ext_info_bytes.hpp"
#include "twain/fix32.hpp"
#include "twapp/capability.hpp"
#include "twapp/dsm_win32.hpp"
#include "twapp/identity.hpp"
#include "twapp/memory_win32.hpp"
#include "twapp/source_win32.hpp"
#include "twapp/transfer.hpp"
#include "twapp/wait_win32.hpp"
#include "twapp/window_win32.hpp"
#include "version/file_names.h"

namespace {

constexpr char kDirect[] = "Virtual Scanner";
constexpr char kIsolated[] = "Virtual Scanner (isolated)";
constexpr DWORD kWaitMs = 30000;  // a hang guard only
// The test source of install-driver-host, and its bridge.
constexpr char kMisbehaving[] = "Misbehaving";
constexpr char kMisbehavingIsolated[] = "Misbehaving (isolated)";

std::string LogPath() {
  char profile[MAX_PATH];
  GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH);
  return std::string(profile) + "\\" ORVALE_NAME_LOG;
}

std::string ReadLog() {
  std::ifstream in(LogPath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Passes every message on to a waiter, noting which came while the
// application was still inside a call of its own.
class CallWatch final : public twapp::Sink {
 public:
  explicit CallWatch(twapp::Waiter& waiter) : waiter_(waiter) {}
  void OnSourceMessage(TW_UINT32 sourceId, TW_UINT16 msg) override {
    if (inside_) insideCall_ = msg;
    waiter_.OnSourceMessage(sourceId, msg);
  }
  // The message that came inside `call`, 0 for none.
  template <typename Call>
  TW_UINT16 Inside(Call call) {
    insideCall_ = 0;
    inside_ = true;
    call();
    inside_ = false;
    return insideCall_;
  }

 private:
  twapp::Waiter& waiter_;
  volatile bool inside_ = false;
  volatile TW_UINT16 insideCall_ = 0;
};

class HostedDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"ORVALE_VSCANNER_NOTIFY_DELAY", nullptr);
    SetEnvironmentVariableW(L"ORVALE_TEST_SOURCE_NOTIFY", nullptr);
    Misbehave(nullptr);
    std::ofstream(LogPath(), std::ios::trunc).flush();
    std::string error;
    ASSERT_TRUE(window.Create(L"HostedDriverTest", error)) << error;
    ASSERT_TRUE(dsm.Load(L"TWAINDSM.dll", error)) << error;
    const TW_IDENTITY app = twapp::MakeAppIdentity({"Orvale", "Tests", "host session test", "1.0",
                                                    1, 0, 2, 5});
    ASSERT_TRUE(dsm.Open(app, window.Handle(), error)) << error;
  }
  void TearDown() override {
    direct.Close();
    isolated.Close();
    dsm.Close();
    Misbehave(nullptr);
    SetEnvironmentVariableW(L"ORVALE_TEST_SOURCE_NOTIFY", nullptr);
  }
  // The test source's broken answer (ORVALE_TEST_SOURCE_FAULT): at once in
  // process, for a bridge from the companion its next open starts.
  static void Misbehave(const wchar_t* fault) {
    SetEnvironmentVariableW(L"ORVALE_TEST_SOURCE_FAULT", fault);
  }
  void CloseBoth() {
    direct.Close();
    isolated.Close();
  }
  // Enabled, with the image ready.
  void Ready(twapp::Source& source, twapp::Waiter& waiter) {
    ASSERT_EQ(Enable(source), TWRC_SUCCESS);
    ASSERT_EQ(waiter.Wait(source, kWaitMs), MSG_XFERREADY);
  }
  // A DIB's bytes as far as its header says: header, colour table, rows.
  std::vector<uint8_t> DibBytes(TW_HANDLE image) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(dsm.Mem().Copy(image, bytes));
    if (bytes.size() < sizeof(BITMAPINFOHEADER)) return {};
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes.data(), sizeof header);
    bytes.resize(std::min<size_t>(bytes.size(), 40 + 4 * header.biClrUsed + header.biSizeImage));
    return bytes;
  }
  bool Logged(const std::string& words) { return ReadLog().find(words) != std::string::npos; }
  // Opens the source named `name` into `source`, listening by callback or
  // through DAT_EVENT.
  void Open(twapp::Source& source, const char* name, twapp::Waiter& waiter, bool callback = true) {
    TW_IDENTITY wanted{};
    ASSERT_TRUE(dsm.Find(name, wanted)) << name;
    ASSERT_EQ(source.Open(wanted), TWRC_SUCCESS) << dsm.Describe(name, TWRC_FAILURE, nullptr);
    source.Listen(waiter, callback);
  }
  TW_UINT16 Enable(twapp::Source& source, TW_UINT16 msg = MSG_ENABLEDS) {
    TW_USERINTERFACE ui{};
    ui.ShowUI = FALSE;
    ui.hParent = window.Handle();
    return source.Call(DG_CONTROL, DAT_USERINTERFACE, msg, &ui);
  }
  void Disable(twapp::Source& source) {
    TW_USERINTERFACE ui{};
    ui.hParent = window.Handle();
    source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  }
  TW_UINT16 Condition(twapp::Source& source) {
    TW_STATUS status{};
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    return status.ConditionCode;
  }
  std::vector<uint8_t> CustomData(twapp::Source& source) {
    TW_CUSTOMDSDATA data{};
    EXPECT_EQ(source.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &data), TWRC_SUCCESS);
    twapp::OwnedBlock block(dsm.Mem(), data.hData);
    std::vector<uint8_t> bytes;
    if (data.hData) dsm.Mem().Copy(data.hData, bytes);
    bytes.resize(std::min<size_t>(bytes.size(), data.InfoLength));
    return bytes;
  }
  TW_UINT32 Current(twapp::Source& source, TW_UINT16 cap) {
    TW_UINT16 type = 0;
    std::vector<uint8_t> container;
    EXPECT_EQ(twapp::GetContainer(source, cap, MSG_GETCURRENT, type, container), TWRC_SUCCESS);
    TW_ONEVALUE one{};
    if (type == TWON_ONEVALUE && container.size() >= sizeof one) std::memcpy(&one, container.data(), sizeof one);
    return one.Item;
  }

  twapp::MessageWindow window;
  twapp::Dsm dsm;
  twapp::Source direct{dsm};
  twapp::Source isolated{dsm};
  twapp::Waiter directWaiter, isolatedWaiter;
};

TEST_F(HostedDriver, CustomDataIsTheDriversAndRestoresItsSettings) {
  Open(direct, kDirect, directWaiter);
  Open(isolated, kIsolated, isolatedWaiter);
  for (twapp::Source* s : {&direct, &isolated}) {
    ASSERT_EQ(twapp::SetOneValue(*s, {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY}), TWRC_SUCCESS);
    ASSERT_EQ(twapp::SetOneValue(*s, {ICAP_XRESOLUTION, TWTY_FIX32, twain::fix32::Bits(200)}), TWRC_SUCCESS);
  }
  const std::vector<uint8_t> saved = CustomData(isolated);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved, CustomData(direct)) << "the bytes are the driver's own";

  TW_CAPABILITY all{CAP_SUPPORTEDCAPS, TWON_DONTCARE16, nullptr};
  ASSERT_EQ(isolated.Call(DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, &all), TWRC_SUCCESS);
  ASSERT_EQ(Current(isolated, ICAP_PIXELTYPE), TW_UINT32(TWPT_RGB));
  TW_HANDLE block = dsm.Mem().Allocate(TW_UINT32(saved.size()));
  ASSERT_NE(block, nullptr);
  std::memcpy(dsm.Mem().Lock(block), saved.data(), saved.size());
  dsm.Mem().Unlock(block);
  TW_CUSTOMDSDATA data{TW_UINT32(saved.size()), block};
  EXPECT_EQ(isolated.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &data), TWRC_SUCCESS);
  dsm.Mem().Free(block);
  EXPECT_EQ(Current(isolated, ICAP_PIXELTYPE), TW_UINT32(TWPT_GRAY));
  EXPECT_EQ(Current(isolated, ICAP_XRESOLUTION), twain::fix32::Bits(200));
}

TEST_F(HostedDriver, ConditionsAreTheDriversOrTheDriverHosts) {
  Open(direct, kDirect, directWaiter);
  Open(isolated, kIsolated, isolatedWaiter);
  for (twapp::Source* s : {&direct, &isolated}) {
    EXPECT_EQ(twapp::SetOneValue(*s, {ICAP_PIXELTYPE, TWTY_UINT16, 42}), TWRC_FAILURE);
    EXPECT_EQ(Condition(*s), TWCC_BADVALUE);
    // A value the driver rounds: its own return code, not a failure.
    EXPECT_EQ(twapp::SetOneValue(*s, {ICAP_XRESOLUTION, TWTY_FIX32, twain::fix32::Bits(123)}),
              TWRC_CHECKSTATUS);
    EXPECT_EQ(Condition(*s), TWCC_SUCCESS) << "read once";
    // A transfer in state 4: the driver's sequence error.
    TW_HANDLE image = nullptr;
    EXPECT_EQ(twapp::NativeTransfer(*s, image), TWRC_FAILURE);
    EXPECT_EQ(Condition(*s), TWCC_SEQERROR);
  }
}

// Extended image information of the same page is the same, item by item.
TEST_F(HostedDriver, ExtendedImageInformationIsTheDriversOwn) {
  const TW_UINT16 ids[] = {TWEI_DOCUMENTNUMBER, TWEI_PAGENUMBER, TWEI_PAGESIDE, TWEI_FRAME,
                           TWEI_BARCODECOUNT, TWEI_BARCODETEXT, TWEI_PRINTERTEXT};
  std::vector<std::vector<uint8_t>> answers;
  for (const char* name : {kDirect, kIsolated}) {
    twapp::Source& source = name == kDirect ? direct : isolated;
    twapp::Waiter& waiter = name == kDirect ? directWaiter : isolatedWaiter;
    Open(source, name, waiter);
    twapp::SetOneValue(source, {ICAP_EXTIMAGEINFO, TWTY_BOOL, TRUE});
    ASSERT_EQ(Enable(source), TWRC_SUCCESS);
    ASSERT_EQ(waiter.Wait(source, kWaitMs), MSG_XFERREADY) << name;
    TW_HANDLE image = nullptr;
    ASSERT_EQ(twapp::NativeTransfer(source, image), TWRC_XFERDONE) << name;
    dsm.Mem().Free(image);
    std::vector<uint8_t> storage(4 + std::size(ids) * sizeof(TW_INFO));
    auto* ext = reinterpret_cast<TW_EXTIMAGEINFO*>(storage.data());
    ext->NumInfos = std::size(ids);
    for (size_t i = 0; i < std::size(ids); ++i) {
      TW_INFO info{};
      info.InfoID = ids[i];
      std::memcpy(&ext->Info[i], &info, sizeof info);
    }
    ASSERT_EQ(source.Call(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, ext), TWRC_SUCCESS) << name;
    // The answer with each handle replaced by the bytes it holds.
    unsigned handleItems = 0;
    answers.push_back(ExtInfoBytes(ext, std::size(ids), dsm.Mem(), handleItems));
    TW_UINT16 pending = 0;
    twapp::EndTransfer(source, pending);
    twapp::ResetTransfers(source);
    Disable(source);
  }
  EXPECT_EQ(answers[0], answers[1]);
}

TEST_F(HostedDriver, SettingsOnlyUserInterfaceSaysCloseOk) {
  Open(isolated, kIsolated, isolatedWaiter);
  ASSERT_EQ(Enable(isolated, MSG_ENABLEDSUIONLY), TWRC_SUCCESS);
  EXPECT_EQ(isolatedWaiter.Wait(isolated, kWaitMs), MSG_CLOSEDSOK);
  Disable(isolated);
}

// The driver raises MSG_XFERREADY from a worker of its own, after
// MSG_ENABLEDS has returned: it reaches the application by either path,
// and the driver host's log says where it came from.
TEST_F(HostedDriver, NotificationsRaisedOutsideARequestArrive) {
  SetEnvironmentVariableW(L"ORVALE_VSCANNER_NOTIFY_DELAY", L"300");
  for (bool callback : {true, false}) {
    SCOPED_TRACE(callback ? "callback" : "DAT_EVENT");
    std::ofstream(LogPath(), std::ios::trunc).flush();
    Open(isolated, kIsolated, isolatedWaiter, callback);
    ASSERT_EQ(Enable(isolated), TWRC_SUCCESS);
    EXPECT_EQ(isolatedWaiter.Wait(isolated, kWaitMs), MSG_XFERREADY);
    TW_HANDLE image = nullptr;
    EXPECT_EQ(twapp::NativeTransfer(isolated, image), TWRC_XFERDONE);
    dsm.Mem().Free(image);
    TW_UINT16 pending = 0;
    twapp::EndTransfer(isolated, pending);
    Disable(isolated);
    isolated.Close();
    const std::string log = ReadLog();
    EXPECT_NE(log.find("driver notification XFERREADY by callback on thread"), std::string::npos) << log;
  }
}


// The bridge's data source held by the test as well, so that the DSM's
// unload leaves it loaded: the same companion then takes every later open,
// as it does in an application whose DSM keeps its sources loaded.
class HeldBridge {
 public:
  explicit HeldBridge(const wchar_t* folder)
      : module_(LoadLibraryW(
            (std::wstring(L"C:\\windows\\twain_64\\") + folder + L"\\" ORVALE_NAME_DATA_SOURCE).c_str())) {}
  ~HeldBridge() {
    if (module_) FreeLibrary(module_);
  }
  bool Held() const { return module_ != nullptr; }

 private:
  HMODULE module_;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

constexpr char kClingsDirect[] = "TestSourceClings";
constexpr char kClingsIsolated[] = "TestSourceClings (isolated)";

// A driver that refuses MSG_CLOSEDS: the application hears the driver's own
// answer and reason, the same as in process, at each attempt.
TEST_F(HostedDriver, ARefusedCloseIsTheDriversOwnAnswer) {
  for (const char* name : {kClingsDirect, kClingsIsolated}) {
    SCOPED_TRACE(name);
    twapp::Source& source = name == kClingsDirect ? direct : isolated;
    Open(source, name, name == kClingsDirect ? directWaiter : isolatedWaiter);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(source.Close(), TWRC_FAILURE);
      EXPECT_TRUE(source.IsOpen());
      EXPECT_EQ(Condition(source), TWCC_DENIED);
    }
    // The driver is still there to be used.
    EXPECT_EQ(Current(source, ICAP_PIXELTYPE), TW_UINT32(TWPT_RGB));
  }
  dsm.Close();  // closes them the DSM's way, whatever they answer
  direct.Forget();
  isolated.Forget();
}

// The application gives up on a driver that refuses to close, and opens it
// again in the same load: the open starts afresh, with the same companion
// (its data source kept loaded) or a new one.
TEST_F(HostedDriver, AfterARefusedCloseTheSourceOpensAgain) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "the same companion" : "a new companion");
    std::ofstream(LogPath(), std::ios::trunc).flush();
    std::optional<HeldBridge> bridge;
    if (held) {
      bridge.emplace(L"Clings");
      ASSERT_TRUE(bridge->Held());
    }
    Open(isolated, kClingsIsolated, isolatedWaiter);
    ASSERT_EQ(isolated.Close(), TWRC_FAILURE);
    dsm.Close();
    isolated.Forget();
    std::string error;
    ASSERT_TRUE(dsm.Load(L"TWAINDSM.dll", error)) << error;
    const TW_IDENTITY app = twapp::MakeAppIdentity({"Orvale", "Tests", "host session test", "1.0", 1, 0, 2, 5});
    ASSERT_TRUE(dsm.Open(app, window.Handle(), error)) << error;
    Open(isolated, kClingsIsolated, isolatedWaiter);
    EXPECT_EQ(Current(isolated, ICAP_PIXELTYPE), TW_UINT32(TWPT_RGB));
    EXPECT_EQ(isolated.Close(), TWRC_FAILURE);
    dsm.Close();
    isolated.Forget();
    bridge.reset();
    const std::string log = ReadLog();
    EXPECT_EQ(log.find("driver refuses again: the DSM session ends with it") != std::string::npos, held) << log;
    ASSERT_TRUE(dsm.Load(L"TWAINDSM.dll", error)) << error;
    ASSERT_TRUE(dsm.Open(app, window.Handle(), error)) << error;
  }
}

// One companion, many opens: its DSM is opened once and kept.
TEST_F(HostedDriver, TheDsmIsOpenedOncePerCompanion) {
  HeldBridge bridge(L"Isolated");
  ASSERT_TRUE(bridge.Held());
  std::ofstream(LogPath(), std::ios::trunc).flush();
  for (int round = 0; round < 3; ++round) {
    Open(isolated, kIsolated, isolatedWaiter);
    EXPECT_EQ(Current(isolated, ICAP_PIXELTYPE), TW_UINT32(TWPT_RGB));
    ASSERT_EQ(isolated.Close(), TWRC_SUCCESS);
  }
  const std::string log = ReadLog();
  EXPECT_EQ(Count(log, "DSM CONTROL/PARENT/OPENDSM"), 1u) << log;
  EXPECT_EQ(Count(log, "DSM CONTROL/IDENTITY/OPENDS \"Virtual Scanner\""), 3u) << log;
  EXPECT_EQ(Count(log, "DSM CONTROL/PARENT/CLOSEDSM"), 0u) << log;
}

// ---- A driver's broken answers ---------------------------------------------------------------
// In process the application hears SUCCESS with no container it can read;
// through the bridge the call fails with TWCC_BUMMER, and the log says why.
TEST_F(HostedDriver, ACapabilityWithoutAReadableContainerFails) {
  const struct {
    const wchar_t* fault;
    const char* logged;
  } cases[] = {
      {L"container:none", "ICAP_XFERMECH: the source answered SUCCESS with no container -> FAILURE/BUMMER"},
      {L"container:garbage", "cannot be read -> FAILURE/BUMMER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fault);
    std::ofstream(LogPath(), std::ios::trunc).flush();
    Misbehave(c.fault);
    Open(direct, kMisbehaving, directWaiter);
    Open(isolated, kMisbehavingIsolated, isolatedWaiter);
    TW_CAPABILITY inProcess{ICAP_XFERMECH, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(direct.Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &inProcess), TWRC_SUCCESS);
    TW_CAPABILITY bridged{ICAP_XFERMECH, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(isolated.Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &bridged), TWRC_FAILURE);
    EXPECT_EQ(bridged.hContainer, nullptr);
    EXPECT_EQ(Condition(isolated), TWCC_BUMMER);
    EXPECT_TRUE(Logged(c.logged)) << ReadLog();
    CloseBoth();
  }
}

// A strip whose descriptor lies never reaches the application. It was the
// image's first, so the driver's transfer is ended, and the application's
// MSG_ENDXFER and MSG_DISABLEDS that follow go as after any failed image.
TEST_F(HostedDriver, AMemoryStripThatLiesFailsAndTheSessionEndsCleanly) {
  const struct {
    const wchar_t* fault;
    const char* lie;
  } cases[] = {
      {L"strip:rows", "Rows of BytesPerRow are more than BytesWritten"},
      {L"strip:yoffset", "YOffset and Rows reach past the image's length"},
      {L"strip:bytesperrow", "Rows of BytesPerRow are more than BytesWritten"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fault);
    std::ofstream(LogPath(), std::ios::trunc).flush();
    Misbehave(c.fault);
    for (twapp::Source* s : {&direct, &isolated}) {
      const bool bridged = s == &isolated;
      twapp::Waiter& waiter = bridged ? isolatedWaiter : directWaiter;
      Open(*s, bridged ? kMisbehavingIsolated : kMisbehaving, waiter);
      ASSERT_EQ(twapp::SetOneValue(*s, {ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY}), TWRC_SUCCESS);
      Ready(*s, waiter);
      TW_IMAGEINFO info{};
      ASSERT_EQ(s->Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
      std::vector<uint8_t> buffer(4096, 0xEE);
      TW_IMAGEMEMXFER strip{};
      const TW_UINT16 rc = twapp::MemoryStrip(*s, buffer.data(), TW_UINT32(buffer.size()), strip);
      // In process the lie reaches the application as a strip.
      if (!bridged) {
        EXPECT_EQ(rc, TWRC_SUCCESS);
      } else {
        EXPECT_EQ(rc, TWRC_FAILURE);
        EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0xEE)) << "no byte of the strip was copied";
        EXPECT_EQ(Condition(*s), TWCC_BUMMER);
      }
      TW_UINT16 pending = 0xFFFF;
      EXPECT_EQ(twapp::EndTransfer(*s, pending), TWRC_SUCCESS);
      EXPECT_EQ(pending, 0);
      TW_USERINTERFACE ui{};
      ui.hParent = window.Handle();
      EXPECT_EQ(s->Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    }
    const std::string log = ReadLog();
    EXPECT_NE(log.find(std::string(c.lie) + "; the source's transfer ended, count 0 -> FAILURE/BUMMER"),
              std::string::npos) << log;
    EXPECT_NE(log.find("CONTROL/PENDINGXFERS/ENDXFER count 0, as the source answered when its transfer "
                       "was ended -> SUCCESS"), std::string::npos) << log;
    CloseBoth();
  }
}

// A driver that hands over a GDI bitmap gives the application through the
// bridge the very DIB the same driver gives in process when it behaves.
TEST_F(HostedDriver, ANativeImageHandedOverAsABitmapArrivesAsItsDib) {
  for (const TW_UINT16 type : {TWPT_RGB, TWPT_GRAY, TWPT_BW}) {
    SCOPED_TRACE(type);
    std::ofstream(LogPath(), std::ios::trunc).flush();
    std::vector<uint8_t> expected;
    for (const wchar_t* fault : {static_cast<const wchar_t*>(nullptr), L"native:bitmap"}) {
      Misbehave(fault);
      Open(direct, kMisbehaving, directWaiter);
      ASSERT_EQ(twapp::SetOneValue(direct, {ICAP_PIXELTYPE, TWTY_UINT16, type}), TWRC_SUCCESS);
      Ready(direct, directWaiter);
      TW_HANDLE image = nullptr;
      ASSERT_EQ(twapp::NativeTransfer(direct, image), TWRC_XFERDONE);
      if (!fault) {
        expected = DibBytes(image);
        dsm.Mem().Free(image);
      } else {
        EXPECT_EQ(GetObjectType(image), DWORD(OBJ_BITMAP)) << "in process the application gets a bitmap";
        DeleteObject(image);
      }
      direct.Close();
    }
    ASSERT_GT(expected.size(), 40u);
    Open(isolated, kMisbehavingIsolated, isolatedWaiter);
    ASSERT_EQ(twapp::SetOneValue(isolated, {ICAP_PIXELTYPE, TWTY_UINT16, type}), TWRC_SUCCESS);
    Ready(isolated, isolatedWaiter);
    TW_HANDLE image = nullptr;
    ASSERT_EQ(twapp::NativeTransfer(isolated, image), TWRC_XFERDONE);
    twapp::OwnedBlock owned(dsm.Mem(), image);
    EXPECT_EQ(DibBytes(image), expected);
    EXPECT_TRUE(Logged("driver's native image is a GDI bitmap: made a DIB of " +
                       std::to_string(expected.size()) + " bytes")) << ReadLog();
    TW_UINT16 pending = 0;
    EXPECT_EQ(twapp::EndTransfer(isolated, pending), TWRC_SUCCESS);
    Disable(isolated);
    isolated.Close();
  }
}

// A native answer that is no image at all: FAILURE with TWCC_BUMMER, the
// driver's transfer ended, and the session goes on to its end as in
// process after a failed image.
TEST_F(HostedDriver, ANativeAnswerThatIsNoImageFailsAndTheSessionEndsCleanly) {
  Misbehave(L"native:garbage");
  Open(isolated, kMisbehavingIsolated, isolatedWaiter);
  Ready(isolated, isolatedWaiter);
  TW_HANDLE image = nullptr;
  EXPECT_EQ(twapp::NativeTransfer(isolated, image), TWRC_FAILURE);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(Condition(isolated), TWCC_BUMMER);
  TW_UINT16 pending = 0xFFFF;
  EXPECT_EQ(twapp::EndTransfer(isolated, pending), TWRC_SUCCESS);
  EXPECT_EQ(pending, 0);
  TW_USERINTERFACE ui{};
  ui.hParent = window.Handle();
  EXPECT_EQ(isolated.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_TRUE(Logged("is no block that can be read; the source's transfer ended, count 0 -> FAILURE/BUMMER"))
      << ReadLog();
}

// ---- Notifications raised inside a call ---------------------------------------------------------

// A driver that raises MSG_XFERREADY within MSG_ENABLEDS and MSG_CLOSEDSREQ
// within MSG_ENDXFER calls the application back before each call returns,
// in process; through the bridge the same, so the application hears the
// close request before it goes on to disable the source.
TEST_F(HostedDriver, NotificationsRaisedInsideACallArriveBeforeItReturnsAsInProcess) {
  SetEnvironmentVariableW(L"ORVALE_TEST_SOURCE_NOTIFY", L"inside");
  for (const char* name : {kMisbehaving, kMisbehavingIsolated}) {
    SCOPED_TRACE(name);
    twapp::Source& source = name == kMisbehaving ? direct : isolated;
    twapp::Waiter& waiter = name == kMisbehaving ? directWaiter : isolatedWaiter;
    CallWatch watch(waiter);
    TW_IDENTITY wanted{};
    ASSERT_TRUE(dsm.Find(name, wanted));
    ASSERT_EQ(source.Open(wanted), TWRC_SUCCESS);
    source.Listen(watch, true);
    EXPECT_EQ(watch.Inside([&] { EXPECT_EQ(Enable(source), TWRC_SUCCESS); }), MSG_XFERREADY);
    ASSERT_EQ(waiter.Wait(source, kWaitMs), MSG_XFERREADY);
    TW_HANDLE image = nullptr;
    ASSERT_EQ(twapp::NativeTransfer(source, image), TWRC_XFERDONE);
    dsm.Mem().Free(image);
    waiter.Reset();
    TW_UINT16 pending = 0;
    EXPECT_EQ(watch.Inside([&] { twapp::EndTransfer(source, pending); }), MSG_CLOSEDSREQ);
    EXPECT_EQ(waiter.Wait(source, kWaitMs), MSG_CLOSEDSREQ);
    Disable(source);
    source.Close();
  }
}

}  // namespace
