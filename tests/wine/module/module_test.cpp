// The real Orvale64.ds loaded under Wine: its entry points exist and the
// triplets that never reach the companion behave through the exported
// DS_Entry as they do over the stand-in.
#include <windows.h>

#include <gtest/gtest.h>

#include "twain/twain.hpp"
#include "wine/support/load_report.hpp"

namespace {

class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryA(ORVALE_DS_NAME);
    ASSERT_NE(module, nullptr) << load_report::LoadFailure(GetLastError());
    // Through void (*)(): the one cast between function types the compiler
    // accepts without complaint.
    entry = reinterpret_cast<DSENTRYPROC>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DS_Entry")));
    ASSERT_NE(entry, nullptr);
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
  }

  HMODULE module = nullptr;
  DSENTRYPROC entry = nullptr;
};

TEST_F(Module, ExportsTheEntryPoints) {
  EXPECT_NE(GetProcAddress(module, "Rundll_TestDS"), nullptr);
}

TEST_F(Module, AnswersEventsAndRefusesUnsupportedTripletsLocally) {
  MSG message{};
  TW_EVENT event{&message, MSG_XFERREADY};
  EXPECT_EQ(entry(nullptr, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_NULL);
  EXPECT_EQ(event.pEvent, &message);

  TW_UINT32 anything = 0;
  EXPECT_EQ(entry(nullptr, DG_AUDIO, DAT_AUDIOINFO, MSG_GET, &anything), TWRC_FAILURE);
  EXPECT_EQ(entry(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &anything), TWRC_FAILURE);
  EXPECT_EQ(entry(nullptr, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETCURRENT, nullptr), TWRC_FAILURE);
}

TEST_F(Module, HoldsBadProtocolForTheNextStatusRequest) {
  TW_SETUPMEMXFER setup{};
  EXPECT_EQ(entry(nullptr, DG_CONTROL, DAT_SETUPMEMXFER, MSG_SET, &setup), TWRC_FAILURE);
  TW_STATUS status{0xEEEE, 0xEEEE};
  EXPECT_EQ(entry(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_BADPROTOCOL);
  EXPECT_EQ(status.Data, 0);
}

}  // namespace
