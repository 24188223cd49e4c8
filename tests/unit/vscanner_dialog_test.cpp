// The scanner's dialog as logic: the dialog and the capabilities agree both
// ways, each button's effect on the session, the settings-only dialog's
// custom data, and the preview following the settings.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vscanner/dialog.hpp"
#include "vscanner_fixture.hpp"

namespace {

using vscanner_test::Notifications;

// Plays the part of the scanner's owner: it enables the source, takes the request for a dialog,
// answers it with Scan, OK or Cancel, and checks the notifications, pending transfers and settings
// that follow. EnableWithDialog delivers notifications and then takes the request; Delivered and
// Pending show what the application would see afterwards. A DialogChoice is the dialog's form of
// the settings, with ChoiceOf and ApplyChoice converting between the two. The later tests call
// those conversions and RenderPreview directly, without a session.
class DialogTest : public vscanner_test::ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    scanner->dialogs = true;
    Open();
  }
  // The enable with the dialog; what the scanner's owner is asked to show.
  vscanner::DialogKind EnableWithDialog(TW_UINT16 msg = MSG_ENABLEDS) {
    TW_USERINTERFACE ui{1, 1, nullptr};
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, msg, &ui), TWRC_SUCCESS);
    vscanner::DeliverNotifications(*scanner);
    // Taking the request also clears it, so a second take gives DialogKind::None.
    return vscanner::TakeDialogRequest(*scanner);
  }
  std::vector<TW_UINT16> Delivered() {
    vscanner::DeliverNotifications(*scanner);
    return Notifications();
  }
  uint32_t Current(TW_UINT16 cap) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(Capability(MSG_GETCURRENT, cap, &bytes), TWRC_SUCCESS);
    TW_ONEVALUE one{};
    // The copy is bounded by both sizes, and `one` starts zeroed. A FIX32 without fraction reads
    // as its whole part, so 200 dpi gives 200, while -100 gives 0xFF9C because the whole part
    // fills just the low 16 bits.
    std::memcpy(&one, bytes.data(), std::min(bytes.size(), sizeof one));
    return one.Item;
  }
  uint16_t Pending() {
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
    return pending.Count;
  }
};

TEST_F(DialogTest, SettingsSetBeforeTheEnableShowInTheDialog) {
  ASSERT_EQ(SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  ASSERT_EQ(SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
  ASSERT_EQ(SetOneValue(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A4), TWRC_SUCCESS);
  ASSERT_EQ(SetOneValue(CAP_DUPLEXENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
  ASSERT_EQ(SetOneValue(ICAP_BRIGHTNESS, TWTY_FIX32, uint32_t(uint16_t(-250))), TWRC_SUCCESS);
  ASSERT_EQ(SetOneValue(ICAP_CONTRAST, TWTY_FIX32, 400), TWRC_SUCCESS);
  ASSERT_EQ(EnableWithDialog(), vscanner::DialogKind::Scan);
  // Only the X resolution was set, and the choice's single resolution follows it.
  EXPECT_EQ(vscanner::ChoiceOf(scanner->settings),
            (vscanner::DialogChoice{TWPT_GRAY, 300, TWSS_A4, true, true, -250, 400}));
  EXPECT_TRUE(Delivered().empty()) << "the session waits for Scan";
  EXPECT_EQ(vscanner::TakeDialogRequest(*scanner), vscanner::DialogKind::None) << "asked once";
}

TEST_F(DialogTest, ScanAppliesTheChoiceAndStartsTheSession) {
  setenv("ORVALE_VSCANNER_PAGES", "3", 1);
  // SetUp has already opened the source, so it is closed and opened again once the page count is
  // in the environment.
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
  Open();
  ASSERT_EQ(EnableWithDialog(), vscanner::DialogKind::Scan);
  const vscanner::DialogChoice choice{TWPT_BW, 200, TWSS_A4, true, true, 100, -100};
  ASSERT_TRUE(vscanner::DialogScan(*scanner, choice));
  EXPECT_EQ(Delivered(), std::vector<TW_UINT16>{MSG_XFERREADY});
  EXPECT_EQ(Pending(), 6) << "three sheets, both sides";
  EXPECT_FALSE(vscanner::DialogScan(*scanner, choice)) << "answered once";
  EXPECT_FALSE(vscanner::DialogCancel(*scanner));
  // What the dialog set is what the capabilities answer, after the session.
  TW_PENDINGXFERS pending{};
  // The session is taken down in order, first the pending transfers and then the enable, before
  // the capabilities are asked.
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(Current(ICAP_PIXELTYPE), TWPT_BW);
  EXPECT_EQ(Current(ICAP_XRESOLUTION), 200u);
  // The dialog has one resolution, and applying it sets both axes.
  EXPECT_EQ(Current(ICAP_YRESOLUTION), 200u);
  EXPECT_EQ(Current(ICAP_SUPPORTEDSIZES), TWSS_A4);
  EXPECT_EQ(Current(CAP_DUPLEXENABLED), 1u);
  EXPECT_EQ(Current(ICAP_BRIGHTNESS), 100u);
  EXPECT_EQ(Current(ICAP_CONTRAST), uint32_t(uint16_t(-100)));
}

TEST_F(DialogTest, FlatbedGivesOneImageAndNoDuplex) {
  ASSERT_EQ(EnableWithDialog(), vscanner::DialogKind::Scan);
  // The fourth member turns the feeder off while the fifth still asks for duplex. The choice is
  // accepted, but duplex is dropped, so one image is pending rather than two.
  ASSERT_TRUE(vscanner::DialogScan(*scanner, {TWPT_RGB, 100, TWSS_USLETTER, false, true, 0, 0}));
  EXPECT_EQ(Pending(), 1);
  EXPECT_EQ(scanner->settings.duplexEnabled, 0);
}

TEST_F(DialogTest, CancelRequestsTheCloseAndKeepsTheSettings) {
  const vscanner::Settings before = scanner->settings;
  ASSERT_EQ(EnableWithDialog(), vscanner::DialogKind::Scan);
  ASSERT_TRUE(vscanner::DialogCancel(*scanner));
  EXPECT_EQ(Delivered(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(scanner->settings, before);
}

TEST_F(DialogTest, SettingsOnlyEndsWithCloseOkAndKeepsTheChoiceAsCustomData) {
  ASSERT_EQ(EnableWithDialog(MSG_ENABLEDSUIONLY), vscanner::DialogKind::SettingsOnly);
  EXPECT_TRUE(Delivered().empty());
  const vscanner::DialogChoice choice{TWPT_GRAY, 150, TWSS_A4, false, false, 10, 20};
  EXPECT_FALSE(vscanner::DialogScan(*scanner, choice)) << "this dialog has OK, not Scan";
  // The refused DialogScan above must not use up the question, or this OK would fail too.
  ASSERT_TRUE(vscanner::DialogOk(*scanner, choice));
  EXPECT_EQ(Delivered(), std::vector<TW_UINT16>{MSG_CLOSEDSOK});
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);

  TW_CUSTOMDSDATA saved{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &saved), TWRC_SUCCESS);
  // Another session restores them before any scan.
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr), TWRC_SUCCESS);
  Open();
  // The new session must start away from the choice, otherwise the final comparison would pass
  // without any restore.
  EXPECT_NE(vscanner::ChoiceOf(scanner->settings), choice);
  EXPECT_EQ(Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &saved), TWRC_SUCCESS);
  movable::Free(saved.hData);
  EXPECT_EQ(vscanner::ChoiceOf(scanner->settings), choice);
}

TEST_F(DialogTest, DisableClosesTheDialogsQuestion) {
  ASSERT_EQ(EnableWithDialog(), vscanner::DialogKind::Scan);
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
  // Disabling withdraws the open question, so a late answer from the dialog returns false and
  // sends no notification.
  EXPECT_FALSE(vscanner::DialogScan(*scanner, vscanner::ChoiceOf(scanner->settings)));
  EXPECT_FALSE(vscanner::DialogCancel(*scanner));
  EXPECT_TRUE(Delivered().empty());
}

// An owner of the scanner that cannot show the dialog, or was never able
// to: the enable goes on as without ShowUI.
TEST_F(DialogTest, WithoutADialogTheSourceAnswersAtOnce) {
  ASSERT_EQ(EnableWithDialog(), vscanner::DialogKind::Scan);
  vscanner::DialogUnavailable(*scanner, vscanner::DialogKind::Scan);
  EXPECT_EQ(Delivered(), std::vector<TW_UINT16>{MSG_XFERREADY});
  TW_PENDINGXFERS pending{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr), TWRC_SUCCESS);
  // Notifications pile up in this list, so the MSG_XFERREADY from the first half is cleared before
  // the second half compares the whole list.
  Notifications().clear();

  scanner->dialogs = false;
  // With no dialog to show, a settings-only enable makes no request and reports MSG_CLOSEDSOK at
  // once.
  EXPECT_EQ(EnableWithDialog(MSG_ENABLEDSUIONLY), vscanner::DialogKind::None);
  EXPECT_EQ(Notifications(), std::vector<TW_UINT16>{MSG_CLOSEDSOK});
}

TEST(DialogChoice, RefusedChoicesLeaveTheSettingsAlone) {
  const vscanner::Settings base = vscanner::DefaultSettings();
  const vscanner::DialogChoice good = vscanner::ChoiceOf(base);
  struct Case {
    const char* what;
    void (*spoil)(vscanner::DialogChoice&);
  };
  // Each case spoils one member of a valid choice. The dialog is stricter than MSG_SET: 250 dpi
  // and a brightness of 1001 are refused here, where a capability would round 250.5 to 300 and
  // hold 5000 at 1000.
  const Case cases[] = {
      {"mode", [](vscanner::DialogChoice& c) { c.pixelType = 9; /* not offered */ }},
      {"resolution", [](vscanner::DialogChoice& c) { c.resolution = 250; }},
      {"paper", [](vscanner::DialogChoice& c) { c.paperSize = 4; /* not offered */ }},
      {"brightness", [](vscanner::DialogChoice& c) { c.brightness = 1001; }},
      {"contrast", [](vscanner::DialogChoice& c) { c.contrast = -1001; }},
  };
  for (const Case& c : cases) {
    vscanner::DialogChoice choice = good;
    c.spoil(choice);
    vscanner::Settings out = base;
    // A marker that differs from `base`: if a refused choice wrote to `out` at all, even by
    // copying `base` over it, the 5 would be lost.
    out.xferCount = 5;
    EXPECT_FALSE(vscanner::ApplyChoice(base, choice, out)) << c.what;
    EXPECT_EQ(out.xferCount, 5) << c.what;
    EXPECT_EQ(out.pixelType, base.pixelType) << c.what;
  }
}

// A frame in pixels stays on the same piece of glass at a new resolution;
// the application's own frame survives "Frame set by the application".
TEST(DialogChoice, FramesKeepTheirPlace) {
  vscanner::Settings base = vscanner::DefaultSettings();
  base.units = TWUN_PIXELS;
  // With no named paper size the frame itself is what counts, so it must be rescaled and not
  // replaced by a paper's.
  base.supportedSize = TWSS_NONE;
  base.frame = {twain::fix32::FromInt(100), twain::fix32::FromInt(50), twain::fix32::FromInt(300),
                twain::fix32::FromInt(250)};
  vscanner::DialogChoice choice = vscanner::ChoiceOf(base);
  choice.resolution = 200;
  vscanner::Settings out;
  ASSERT_TRUE(vscanner::ApplyChoice(base, choice, out));
  // From the default 100 dpi to 200 every edge doubles: left 100 becomes 200, and bottom 250
  // becomes 500.
  EXPECT_EQ(out.frame, (vscanner::FixFrame{twain::fix32::FromInt(200), twain::fix32::FromInt(100),
                                           twain::fix32::FromInt(600), twain::fix32::FromInt(500)}));
}

struct Preview {
  // Three bytes a pixel and no row padding: 180 bytes a row, 14400 in all.
  static constexpr uint32_t kWidth = 60, kHeight = 80, kStride = kWidth * 3;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kStride * kHeight);
  bool Render(const vscanner::Settings& settings) {
    // One chart is built on first use and shared by all previews, so differences between their
    // pixels come from the settings.
    static auto chart = std::make_unique<vscanner::Chart>();
    return vscanner::RenderPreview(settings, *chart, kWidth, kHeight, kStride, pixels.data());
  }
  // Columns at the left edge that hold only the dialog's grey.
  uint32_t MarginColumns() const {
    // Stops at the first column with a pixel whose first byte is not the margin grey; an image of
    // nothing but margin gives kWidth.
    uint32_t x = 0;
    for (; x < kWidth; ++x)
      for (uint32_t y = 0; y < kHeight; ++y)
        if (pixels[y * kStride + x * 3] != 0xD4) return x;
    return x;
  }
  double Mean() const {
    double sum = 0;
    for (uint8_t v : pixels) sum += v;
    return sum / pixels.size();
  }
  bool Grey() const {
    for (size_t i = 0; i < pixels.size(); i += 3)
      if (pixels[i] != pixels[i + 1] || pixels[i] != pixels[i + 2]) return false;
    return true;
  }
  bool OnlyBlackWhiteOrMargin() const {
    for (uint8_t v : pixels)
      if (v != 0 && v != 0xFF && v != 0xD4) return false;
    return true;
  }
};

TEST(DialogPreview, FollowsTheSettings) {
  vscanner::Settings s = vscanner::DefaultSettings();
  Preview colour, grey, bw, bright, a4, legal;
  ASSERT_TRUE(colour.Render(s));
  EXPECT_FALSE(colour.Grey()) << "the colour bars";

  vscanner::Settings next;
  // Each change starts again from `s`, so the variations do not add up. `next` is overwritten on
  // each call, and the caller receives a copy.
  auto with = [&](auto change) {
    vscanner::DialogChoice c = vscanner::ChoiceOf(s);
    change(c);
    EXPECT_TRUE(vscanner::ApplyChoice(s, c, next));
    return next;
  };
  ASSERT_TRUE(grey.Render(with([](auto& c) { c.pixelType = TWPT_GRAY; })));
  EXPECT_TRUE(grey.Grey());
  ASSERT_TRUE(bw.Render(with([](auto& c) { c.pixelType = TWPT_BW; })));
  EXPECT_TRUE(bw.OnlyBlackWhiteOrMargin());
  ASSERT_TRUE(bright.Render(with([](auto& c) { c.brightness = 600; })));
  // The mean covers the margin as well, which brightness leaves alone, so the page itself must
  // brighten by more than 10 levels.
  EXPECT_GT(bright.Mean(), colour.Mean() + 10);
  // Narrower in proportion to its height, an A4 sheet leaves a wider margin.
  ASSERT_TRUE(a4.Render(with([](auto& c) { c.paperSize = TWSS_A4; })));
  // A4 is 210 / 297 = 0.71 as wide as it is high, against 8.5 / 11 = 0.77 for the default Letter.
  EXPECT_GT(a4.MarginColumns(), colour.MarginColumns());
  // Resolution changes the page, not the preview's piece of it.
  Preview fine;
  ASSERT_TRUE(fine.Render(with([](auto& c) { c.resolution = 600; })));
  EXPECT_EQ(fine.pixels, colour.pixels);
}

}  // namespace
