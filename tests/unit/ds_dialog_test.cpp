// The data source's part in the companion's dialog: what it does to the
// application's window before, while and after the dialog is up, and on
// which thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ds/dialog.hpp"
#include "ds/session.hpp"
#include "support/platform_dialog_native.hpp"
#include "support/platform_session_native.hpp"

namespace {

namespace hd = native::dialog;
using Calls = std::vector<std::string>;

constexpr uint32_t kApp = 100, kCompanion = 200, kAppThread = 7, kOtherThread = 8;

class DialogWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    native::session::Reset();
    native::session::SetCurrentThread(kAppThread);
    hd::Reset(kApp, kCompanion);
    app = hd::AddWindow({kAppThread, kApp});
    child = hd::AddWindow({kAppThread, kApp, true, true, app});
    dialog = hd::AddWindow({1, kCompanion});
  }
  void TearDown() override { ds::DialogUnload(); }
  void Enable(TW_UINT16 msg, bool showUi, void* parent) {
    const TW_USERINTERFACE ui{TW_BOOL(showUi), TW_BOOL(showUi), parent};
    ds::DialogBeforeUserInterface(msg, ui, &processToken);
  }

  int processToken = 0;
  void* app = nullptr;
  void* child = nullptr;
  void* dialog = nullptr;
};

std::string W(void* window) { return hd::NameOf(window); }

TEST_F(DialogWindows, EnableWithTheDialogDisablesAndWatchesTheApplicationsWindow) {
  for (const TW_UINT16 msg : {MSG_ENABLEDS, MSG_ENABLEDSUIONLY}) {
    SCOPED_TRACE(msg);
    Enable(msg, true, child);  // the caller's window may be a child of the top-level one
    EXPECT_EQ(hd::Calls(), (Calls{"ForegroundAllow 200", "Disable " + W(app), "Watch 7 " + W(app)}));
    EXPECT_FALSE(hd::WindowOf(app).enabled);
    EXPECT_TRUE(hd::Watching());
    ds::DialogAfterUserInterface(msg, TWRC_SUCCESS);
    EXPECT_FALSE(hd::WindowOf(app).enabled) << "still up after the enable returns";
    ds::DialogAfterUserInterface(MSG_DISABLEDS, TWRC_SUCCESS);
    EXPECT_TRUE(hd::WindowOf(app).enabled);
    EXPECT_FALSE(hd::Watching());
    EXPECT_EQ(hd::Foreground(), app) << "active again";
    hd::ClearCalls();
  }
}

TEST_F(DialogWindows, WithoutTheDialogNothingChanges) {
  Enable(MSG_ENABLEDS, false, app);
  ds::DialogAfterUserInterface(MSG_ENABLEDS, TWRC_SUCCESS);
  ds::DialogNotified(MSG_XFERREADY);
  ds::DialogAfterUserInterface(MSG_DISABLEDS, TWRC_SUCCESS);
  EXPECT_EQ(hd::Calls(), Calls{});
}

TEST_F(DialogWindows, ActivatingOrClickingTheApplicationBringsTheDialogBack) {
  Enable(MSG_ENABLEDS, true, app);
  for (const auto event : {platform::WindowEvent::Activated, platform::WindowEvent::ClickedDisabled}) {
    hd::SetForeground(app);
    hd::Send(event);
    EXPECT_EQ(hd::Foreground(), dialog);
  }
  EXPECT_FALSE(hd::WindowOf(app).enabled);
}

// Each end of the dialog, from the thread it happens on: the window's own
// thread acts at once; the relay's only wakes it, and the wake acts there.
TEST_F(DialogWindows, EveryEndGivesTheWindowBack) {
  struct Case {
    const char* what;
    uint32_t thread;
    void (*end)();
  };
  const Case cases[] = {
      {"failed enable", kAppThread, [] { ds::DialogAfterUserInterface(MSG_ENABLEDS, TWRC_FAILURE); }},
      {"disable", kAppThread, [] { ds::DialogAfterUserInterface(MSG_DISABLEDS, TWRC_SUCCESS); }},
      {"close request", native::session::kRelayThreadId, [] { ds::DialogNotified(MSG_CLOSEDSREQ); }},
      {"close ok", native::session::kRelayThreadId, [] { ds::DialogNotified(MSG_CLOSEDSOK); }},
      {"companion ended", native::session::kRelayThreadId, [] { ds::DialogCompanionEnded(); }},
      {"unload", kAppThread, [] { ds::DialogUnload(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hd::WindowOf(app).enabled = true;
    hd::SetForeground(dialog);
    Enable(MSG_ENABLEDS, true, app);
    native::session::SetCurrentThread(c.thread);
    c.end();
    if (c.thread != kAppThread) {
      EXPECT_FALSE(hd::WindowOf(app).enabled) << "not from the relay's thread";
      EXPECT_EQ(hd::Calls().back(), "Wake " + W(app));
      native::session::SetCurrentThread(kAppThread);
      hd::Send(platform::WindowEvent::Woken);
    }
    EXPECT_TRUE(hd::WindowOf(app).enabled);
    EXPECT_FALSE(hd::Watching());
    EXPECT_EQ(hd::Foreground(), app);
  }
  // A notification that is no end leaves the dialog up.
  Enable(MSG_ENABLEDS, true, app);
  ds::DialogNotified(MSG_XFERREADY);
  EXPECT_FALSE(hd::WindowOf(app).enabled);
}

TEST_F(DialogWindows, AnotherProgramsForegroundIsNotTaken) {
  void* other = hd::AddWindow({50, 300});
  Enable(MSG_ENABLEDS, true, app);
  hd::SetForeground(other);
  ds::DialogAfterUserInterface(MSG_DISABLEDS, TWRC_SUCCESS);
  EXPECT_TRUE(hd::WindowOf(app).enabled);
  EXPECT_EQ(hd::Foreground(), other);
}

// A window the call's thread does not own is never touched: its thread may
// be the very one blocked in this call. The companion still gets the
// foreground.
TEST_F(DialogWindows, AWindowOfAnotherThreadOrProcessIsLeftAlone) {
  void* foreign = hd::AddWindow({kOtherThread, kApp});
  void* elsewhere = hd::AddWindow({kAppThread, 300});
  for (void* parent : {foreign, elsewhere, static_cast<void*>(nullptr)}) {
    Enable(MSG_ENABLEDS, true, parent);
    ds::DialogAfterUserInterface(MSG_DISABLEDS, TWRC_SUCCESS);
  }
  EXPECT_EQ(hd::Calls(), (Calls{"ForegroundAllow 200", "ForegroundAllow 200", "ForegroundAllow 200"}));
}

TEST_F(DialogWindows, UnloadFromAnotherThreadStopsTheWatchWithoutSendingToTheWindow) {
  Enable(MSG_ENABLEDS, true, app);
  native::session::SetCurrentThread(kOtherThread);
  ds::DialogUnload();
  EXPECT_FALSE(hd::Watching());
  EXPECT_EQ(hd::Calls().back(), "Unwatch");
}

}  // namespace
