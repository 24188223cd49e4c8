// The hosted driver against the same driver in process, in one
// application: what only a program can compare (custom data, extended
// image information, conditions, the settings-only UI, a notification the
// driver raises on its own thread after MSG_ENABLEDS has returned). Runs in
// the prefix of install-host, with the companion's log on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ext_info_bytes.hpp"
#include "twapp/capability.hpp"
#include "twapp/dsm.hpp"
#include "twapp/identity.hpp"
#include "twapp/memory.hpp"
#include "twapp/source.hpp"
#include "twapp/transfer.hpp"
#include "twapp/values.hpp"
#include "twapp/wait.hpp"
#include "twapp/window.hpp"

namespace {

constexpr char kDirect[] = "Virtual Scanner";
constexpr char kIsolated[] = "Virtual Scanner (isolated)";
constexpr DWORD kWaitMs = 30000;  // a hang guard only

std::string LogPath() {
  char profile[MAX_PATH];
  GetEnvironmentVariableA("USERPROFILE", profile, MAX_PATH);
  return std::string(profile) + "\\Ferrox.log";
}

std::string ReadLog() {
  std::ifstream in(LogPath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HostedDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process, so a delay set by one test would otherwise
    // carry over into the next.
    SetEnvironmentVariableW(L"ORVALE_VSCANNER_NOTIFY_DELAY", nullptr);
    // Emptied so that a search of the log finds only lines written since this test began.
    std::ofstream(LogPath(), std::ios::trunc).flush();
    std::string error;
    ASSERT_TRUE(window.Create(L"HostedDriverTest", error)) << error;
    ASSERT_TRUE(dsm.Load(L"TWAINDSM.dll", error)) << error;
    const TW_IDENTITY app = twapp::MakeAppIdentity({"Orvale", "Tests", "host session test", "1.0",
                                                    1, 0, 2, 5});
    ASSERT_TRUE(dsm.Open(app, window.Handle(), error)) << error;
  }
  // Sources close before the DSM they were opened through. Close also runs on sources a test never
  // opened or has already closed itself.
  void TearDown() override {
    direct.Close();
    isolated.Close();
    dsm.Close();
  }
  // Opens the source named `name` into `source`, listening by callback or
  // through DAT_EVENT.
  void Open(twapp::Source& source, const char* name, twapp::Waiter& waiter, bool callback = true) {
    TW_IDENTITY wanted{};
    ASSERT_TRUE(dsm.Find(name, wanted)) << name;
    ASSERT_EQ(source.Open(wanted), TWRC_SUCCESS) << dsm.Describe(name, TWRC_FAILURE, nullptr);
    source.Listen(waiter, callback);
  }
  // The message is a parameter so that the same call can also open the settings-only interface
  // with MSG_ENABLEDSUIONLY.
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
  // Reading the condition also clears it in the source, so call this once, straight after the
  // operation in question.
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
    // A global memory block can be larger than the size asked for. With 104 bytes copied and an
    // InfoLength of 100, the last 4 are dropped, so comparisons see only real data. The minimum
    // keeps a short block from being padded with zeros.
    bytes.resize(std::min<size_t>(bytes.size(), data.InfoLength));
    return bytes;
  }
  TW_UINT32 Current(twapp::Source& source, TW_UINT16 cap) {
    TW_UINT16 type = 0;
    std::vector<uint8_t> container;
    EXPECT_EQ(twapp::GetContainer(source, cap, MSG_GETCURRENT, type, container), TWRC_SUCCESS);
    // Stays zero when the container is not a TW_ONEVALUE or is too short, so the caller's
    // comparison gets 0 rather than stray bytes.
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
  // Both sources get the same settings, as the custom data can only be compared byte for byte when
  // the state behind it is equal.
  for (twapp::Source* s : {&direct, &isolated}) {
    ASSERT_EQ(twapp::SetOneValue(*s, {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY}), TWRC_SUCCESS);
    ASSERT_EQ(twapp::SetOneValue(*s, {ICAP_XRESOLUTION, TWTY_FIX32, twapp::Fix32Bits(200)}), TWRC_SUCCESS);
  }
  const std::vector<uint8_t> saved = CustomData(isolated);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved, CustomData(direct)) << "the bytes are the driver's own";

  TW_CAPABILITY all{CAP_SUPPORTEDCAPS, TWON_DONTCARE16, nullptr};
  ASSERT_EQ(isolated.Call(DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, &all), TWRC_SUCCESS);
  // Proves that the reset took effect. Without this, the gray found at the end could simply be the
  // value set at the start.
  ASSERT_EQ(Current(isolated, ICAP_PIXELTYPE), TW_UINT32(TWPT_RGB));
  // The data goes back in a new block, since CustomData returned only a copy of the bytes. The
  // application owns this block and frees it after MSG_SET.
  TW_HANDLE block = dsm.Mem().Allocate(TW_UINT32(saved.size()));
  ASSERT_NE(block, nullptr);
  std::memcpy(dsm.Mem().Lock(block), saved.data(), saved.size());
  dsm.Mem().Unlock(block);
  TW_CUSTOMDSDATA data{TW_UINT32(saved.size()), block};
  EXPECT_EQ(isolated.Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &data), TWRC_SUCCESS);
  dsm.Mem().Free(block);
  EXPECT_EQ(Current(isolated, ICAP_PIXELTYPE), TW_UINT32(TWPT_GRAY));
  EXPECT_EQ(Current(isolated, ICAP_XRESOLUTION), twapp::Fix32Bits(200));
}

TEST_F(HostedDriver, ConditionsAreTheDriversOrTheHosts) {
  Open(direct, kDirect, directWaiter);
  Open(isolated, kIsolated, isolatedWaiter);
  for (twapp::Source* s : {&direct, &isolated}) {
    // 42 is no pixel type, so the driver must refuse it. The isolated source has to pass on both
    // the failure and the reason for it.
    EXPECT_EQ(twapp::SetOneValue(*s, {ICAP_PIXELTYPE, TWTY_UINT16, 42}), TWRC_FAILURE);
    EXPECT_EQ(Condition(*s), TWCC_BADVALUE);
    // A value the driver rounds: its own return code, not a failure.
    EXPECT_EQ(twapp::SetOneValue(*s, {ICAP_XRESOLUTION, TWTY_FIX32, twapp::Fix32Bits(123)}),
              TWRC_CHECKSTATUS);
    // The bad value's condition was used up by the read above, and rounding sets no new one, so
    // success is expected here.
    EXPECT_EQ(Condition(*s), TWCC_SUCCESS) << "read once";
    // A transfer in state 4: the driver's sequence error.
    TW_HANDLE image = nullptr;
    // The source is open but was never enabled, so no image is ready to transfer.
    EXPECT_EQ(twapp::NativeTransfer(*s, image), TWRC_FAILURE);
    EXPECT_EQ(Condition(*s), TWCC_SEQERROR);
  }
}

// Extended image information of the same page is the same, item by item.
TEST_F(HostedDriver, ExtendedImageInformationIsTheDriversOwn) {
  // Some of these items come back as inline values and others as memory blocks, so both ways of
  // returning an item are compared.
  const TW_UINT16 ids[] = {TWEI_DOCUMENTNUMBER, TWEI_PAGENUMBER, TWEI_PAGESIDE, TWEI_FRAME,
                           TWEI_BARCODECOUNT, TWEI_BARCODETEXT, TWEI_PRINTERTEXT};
  std::vector<std::vector<uint8_t>> answers;
  for (const char* name : {kDirect, kIsolated}) {
    // Compares addresses, not text. That works because the loop's list holds these same two
    // arrays.
    twapp::Source& source = name == kDirect ? direct : isolated;
    twapp::Waiter& waiter = name == kDirect ? directWaiter : isolatedWaiter;
    Open(source, name, waiter);
    // Has to be set before enabling, while capabilities can still be negotiated.
    twapp::SetOneValue(source, {ICAP_EXTIMAGEINFO, TWTY_BOOL, TRUE});
    ASSERT_EQ(Enable(source), TWRC_SUCCESS);
    ASSERT_EQ(waiter.Wait(source, kWaitMs), MSG_XFERREADY) << name;
    TW_HANDLE image = nullptr;
    // Extended information can be asked for only after the image has been transferred and before
    // the transfer is ended. The image itself is not needed and is freed at once.
    ASSERT_EQ(twapp::NativeTransfer(source, image), TWRC_XFERDONE) << name;
    dsm.Mem().Free(image);
    // TW_EXTIMAGEINFO declares a single entry, so room for all seven is made by hand: the 4-byte
    // count plus the entries. With 16-byte entries in a 64-bit build that is 4 + 7 * 16 = 116
    // bytes.
    std::vector<uint8_t> storage(4 + std::size(ids) * sizeof(TW_INFO));
    auto* ext = reinterpret_cast<TW_EXTIMAGEINFO*>(storage.data());
    ext->NumInfos = std::size(ids);
    for (size_t i = 0; i < std::size(ids); ++i) {
      TW_INFO info{};
      info.InfoID = ids[i];
      // Copied as bytes because the entries start 4 bytes into the storage, where a 64-bit Item
      // may not be aligned.
      std::memcpy(&ext->Info[i], &info, sizeof info);
    }
    ASSERT_EQ(source.Call(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, ext), TWRC_SUCCESS) << name;
    // The answer with each handle replaced by the bytes it holds.
    unsigned handleItems = 0;
    // Handle values differ between the two sources even when the contents agree, so the raw
    // structures cannot be compared. The call also frees the blocks, so ext must not be used for
    // them afterwards.
    answers.push_back(ExtInfoBytes(ext, std::size(ids), dsm.Mem(), handleItems));
    TW_UINT16 pending = 0;
    // Ends this page and drops any that are still pending, because a source can be disabled only
    // when no transfer is left.
    twapp::EndTransfer(source, pending);
    twapp::ResetTransfers(source);
    Disable(source);
  }
  // Entry 0 is the direct source and entry 1 the isolated one, in the order of the loop.
  EXPECT_EQ(answers[0], answers[1]);
}

TEST_F(HostedDriver, SettingsOnlyUserInterfaceSaysCloseOk) {
  Open(isolated, kIsolated, isolatedWaiter);
  ASSERT_EQ(Enable(isolated, MSG_ENABLEDSUIONLY), TWRC_SUCCESS);
  EXPECT_EQ(isolatedWaiter.Wait(isolated, kWaitMs), MSG_CLOSEDSOK);
  // The source stays enabled after its close notification until the application disables it.
  Disable(isolated);
}

// The driver raises MSG_XFERREADY from a worker of its own, after
// MSG_ENABLEDS has returned: it reaches the application by either path,
// and the host's log says where it came from.
TEST_F(HostedDriver, NotificationsRaisedOutsideARequestArrive) {
  // Set before the source is opened, because a process started later takes over the environment as
  // it is at that moment.
  SetEnvironmentVariableW(L"ORVALE_VSCANNER_NOTIFY_DELAY", L"300");
  // How to listen is chosen when opening, so each round goes through a full open, scan and close.
  // The log is emptied each time, so a match from the first round cannot satisfy the second.
  for (bool callback : {true, false}) {
    SCOPED_TRACE(callback ? "callback" : "DAT_EVENT");
    std::ofstream(LogPath(), std::ios::trunc).flush();
    Open(isolated, kIsolated, isolatedWaiter, callback);
    ASSERT_EQ(Enable(isolated), TWRC_SUCCESS);
    EXPECT_EQ(isolatedWaiter.Wait(isolated, kWaitMs), MSG_XFERREADY);
    TW_HANDLE image = nullptr;
    // A successful transfer shows that the source was really ready, not just that a message came.
    EXPECT_EQ(twapp::NativeTransfer(isolated, image), TWRC_XFERDONE);
    dsm.Mem().Free(image);
    TW_UINT16 pending = 0;
    twapp::EndTransfer(isolated, pending);
    Disable(isolated);
    // Closed here rather than in TearDown, so that the next round can open the same source again.
    isolated.Close();
    const std::string log = ReadLog();
    // The same text is expected in both rounds: "by callback" tells how the driver reached the
    // host, not how the application was listening. The search stops before the thread's number,
    // which changes from run to run.
    EXPECT_NE(log.find("driver notification XFERREADY by callback on thread"), std::string::npos) << log;
  }
}


// The bridge's data source held by the test as well, so that the DSM's
// unload leaves it loaded: the same companion then takes every later open,
// as it does in an application whose DSM keeps its sources loaded.
class HeldBridge {
 public:
  explicit HeldBridge(const wchar_t* folder)
      : module_(LoadLibraryW((std::wstring(L"C:\\windows\\twain_64\\") + folder + L"\\Orvale64.ds").c_str())) {}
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

}  // namespace
