// Both ends of the pipes at once: DS_Entry over the stand-in's pipes, and
// behind them the companion's loop with the virtual scanner. What the
// application's structure looks like after a call is decided by the body
// table at both ends together, so that is where it is tested.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "companion/exchanges/entry_point.hpp"
#include "companion/server/serve.hpp"
#include "ds/entry.hpp"
#include "protocol/dat_bodies.hpp"
#include "support/companion_application_native.hpp"
#include "support/peer.hpp"
#include "vscanner/scanner.hpp"

namespace {

using peer::Bytes;

template <typename T>
Bytes BytesOf(const T& value) {
  Bytes b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

class BothEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ORVALE_VSCANNER_PAGES");
    unsetenv("ORVALE_VSCANNER_FAULT");
    peer::ResetModule();
    native::SetCurrentDirectory("C:\\Users\\someone\\Scans\\");
    companion_support::Backend = scanner.get();
    traceFile = std::tmpfile();
    trace = std::make_unique<companion::Trace>(traceFile);
    state = std::make_unique<companion::Companion>(
        companion::Companion{&backend, &companionApplication, trace.get()});
    companion::UseSectionBlocks(&companionApplication);
    companion::UseNotifySink(&ignored);
    native::SetPeer([this](const Bytes& request) {
      static uint8_t out[protocol::kMessageLimit];
      const uint32_t length =
          companion::ServeRequest(*state, request.data(), uint32_t(request.size()), out);
      return native::PeerReply{Bytes(out, out + length)};
    });
    TW_ENTRYPOINT entry{};
    entry.Size = sizeof entry;
    ASSERT_EQ(Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry), TWRC_SUCCESS);
    TW_IDENTITY source{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
  }
  void TearDown() override {
    companion::UseNotifySink(nullptr);
    companion::UseSectionBlocks(nullptr);
    std::fclose(traceFile);
  }
  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return DS_Entry(&app, dg, dat, msg, data);
  }

  TW_IDENTITY app{};
  std::unique_ptr<vscanner::Scanner> scanner = std::make_unique<vscanner::Scanner>();
  companion_support::EntryBackend backend{"test scanner", companion_support::BackendEntry, true};
  struct IgnoredSink final : companion::NotifySink {
    void Notify(TW_UINT16) override {}
  } ignored;
  companion_support::FakeApplication companionApplication;
  std::FILE* traceFile = nullptr;
  std::unique_ptr<companion::Trace> trace;
  std::unique_ptr<companion::Companion> state;
};

// The data source sends the name made absolute; the application's relative
// name stays as it wrote it, as it would with the source in its process,
// while the source holds the absolute one.
TEST_F(BothEnds, SetupFileXferSetLeavesTheApplicationsNameAlone) {
  TW_SETUPFILEXFER setup{};
  std::strcpy(setup.FileName, "page.bmp");
  setup.Format = TWFF_BMP;
  const Bytes before = BytesOf(setup);
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(BytesOf(setup), before);
  EXPECT_STREQ(setup.FileName, "page.bmp");

  TW_SETUPFILEXFER held{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &held), TWRC_SUCCESS);
  EXPECT_STREQ(held.FileName, "C:\\Users\\someone\\Scans\\page.bmp");
  EXPECT_EQ(held.Format, TWFF_BMP);
}

// Every MSG_SET whose structure is the application's input leaves all of
// it as the application gave it, bytes the source never reads included.
TEST_F(BothEnds, SetAnswersOfInputStructuresCarryNoBody) {
  TW_IMAGELAYOUT layout{};
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  layout.DocumentNumber = 77;  // the source's to count, not the application's to set
  layout.FrameNumber = 5;
  TW_UINT32 group = DG_IMAGE;
  struct Case {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 dat;
    void* data;
    Bytes before;
  } cases[] = {
      {"IMAGELAYOUT", DG_IMAGE, DAT_IMAGELAYOUT, &layout, BytesOf(layout)},
      {"XFERGROUP", DG_CONTROL, DAT_XFERGROUP, &group, BytesOf(group)},
  };
  for (Case& c : cases) {
    const size_t requests = native::SentRequests().size();
    EXPECT_NE(Call(c.dg, c.dat, MSG_SET, c.data), TWRC_FAILURE) << c.name;
    ASSERT_EQ(native::SentRequests().size(), requests + 1) << c.name << " was forwarded";
    const protocol::body::DatBody* body = protocol::body::Find(protocol::body::Key(c.dg, c.dat));
    ASSERT_TRUE(body && body->setIsInput) << c.name;
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(c.data), static_cast<uint8_t*>(c.data) + c.before.size()),
              c.before)
        << c.name;
  }
  // What the source reports afterwards is its own count again.
  TW_IMAGELAYOUT now{};
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &now), TWRC_SUCCESS);
  EXPECT_NE(now.DocumentNumber, 77u);
}

// Answers stop before the fields that only the application's process can
// fill: hParent stays the application's window. The answer's own fields
// do come back (a GET of the structure).
TEST_F(BothEnds, AnswersStopBeforeTheApplicationsOwnFields) {
  TW_USERINTERFACE ui{};
  ui.ShowUI = 0;
  ui.hParent = reinterpret_cast<TW_HANDLE>(uintptr_t(0x12345678));
  // Compared as bytes: the packed field is not aligned for a pointer.
  const auto hParent = [](const TW_USERINTERFACE& u) {
    const Bytes all = BytesOf(u);
    return Bytes(all.begin() + offsetof(TW_USERINTERFACE, hParent), all.end());
  };
  const Bytes parent = hParent(ui);
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(hParent(ui), parent);
  // Disabling in the middle of the transfer fails, and its answer still
  // carries the fields before hParent.
  Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  EXPECT_EQ(hParent(ui), parent);

  TW_SETUPMEMXFER setup;
  std::memset(&setup, 0xCC, sizeof setup);
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  EXPECT_GT(setup.MinBufSize, 0u);
  EXPECT_NE(setup.Preferred, 0xCCCCCCCCu);
}

}  // namespace
