// The application core's logic: identities, status in words, the values an
// application sets, and the callback slots that bring a source's
// notifications back to the sink that asked for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "twapp/identity.hpp"
#include "twapp/names.hpp"
#include "twapp/notify.hpp"
#include "twapp/status.hpp"
#include "twapp/values.hpp"

namespace twapp {
namespace {

// The 40-character product name is longer than its 34-byte field, so it is cut to 33 characters
// and the NUL goes into the last byte, index 33.
TEST(TwappIdentity, DescribesATwain2ApplicationAndCutsLongTexts) {
  const std::string longName(40, 'n');
  AppDescription d{};
  d.manufacturer = "Orvale";
  d.family = "Tests";
  d.product = longName.c_str();
  d.info = "core 1.2";
  d.versionMajor = 1;
  d.versionMinor = 2;
  d.protocolMajor = 2;
  d.protocolMinor = 5;
  const TW_IDENTITY id = MakeAppIdentity(d);
  EXPECT_EQ(TW_UINT32{id.Id}, 0u);  // packed fields are read by value
  EXPECT_EQ(TW_UINT32{id.SupportedGroups}, DG_CONTROL | DG_IMAGE | DF_APP2);
  EXPECT_EQ(id.ProtocolMajor, 2);
  EXPECT_EQ(id.ProtocolMinor, 5);
  EXPECT_EQ(id.Version.MajorNum, 1);
  EXPECT_EQ(id.Version.MinorNum, 2);
  EXPECT_EQ(id.Version.Language, TWLG_ENGLISH_USA);
  EXPECT_EQ(id.Version.Country, TWCY_USA);
  EXPECT_EQ(Text(id.Version.Info), "core 1.2");
  EXPECT_EQ(Text(id.Manufacturer), "Orvale");
  EXPECT_EQ(Text(id.ProductName), std::string(33, 'n'));  // and its NUL
  EXPECT_EQ(id.ProductName[33], '\0');
  // A null text is allowed and gives an empty field.
  d.info = nullptr;
  EXPECT_EQ(Text(MakeAppIdentity(d).Version.Info), "");
}

// Text has to stop at the end of the array as well as at a NUL: with all 34 bytes filled, reading
// on to a NUL would run into the next field.
TEST(TwappIdentity, ReadsFieldsWithoutANulAndMatchesWholeNamesOnly) {
  TW_IDENTITY id{};
  std::memset(id.ProductName, 'x', sizeof id.ProductName);  // no NUL at all
  id.Manufacturer[0] = 'M';
  EXPECT_EQ(Text(id.ProductName), std::string(34, 'x'));
  EXPECT_TRUE(HasProductName(id, std::string(34, 'x')));
  EXPECT_FALSE(HasProductName(id, std::string(33, 'x')));
  // The copy writes 15 characters and a NUL, and the rest of the field still holds 'x'. The match
  // therefore depends on the comparison ending at the NUL.
  std::strcpy(id.ProductName, "Virtual Scanner");
  EXPECT_TRUE(HasProductName(id, "Virtual Scanner"));
  EXPECT_FALSE(HasProductName(id, "Virtual"));
  EXPECT_FALSE(HasProductName(id, "Virtual Scanner (bridge)"));
}

// A null status leaves the condition out of the text. Codes without a name appear as four hex
// digits after TWRC or TWCC, so 0x00FF keeps its leading zeros.
TEST(TwappStatus, NamesTheReturnCodeAndTheConditionWhenKnown) {
  const TW_STATUS jam{TWCC_PAPERJAM, 0};
  EXPECT_EQ(StatusText("page 2", TWRC_FAILURE, &jam), "page 2 failed: TWRC_FAILURE, TWCC_PAPERJAM");
  EXPECT_EQ(StatusText("opening", TWRC_FAILURE, nullptr), "opening failed: TWRC_FAILURE");
  const TW_STATUS odd{0x1234, 0};
  EXPECT_EQ(StatusText("x", 0x00FF, &odd), "x failed: TWRC 0x00FF, TWCC 0x1234");
}

// An unknown capability is shown as the bare number, while unknown return and condition codes
// carry a prefix.
TEST(TwappNames, NamesKnownCodesAndShowsUnknownOnesInHex) {
  EXPECT_EQ(ReturnCodeName(TWRC_FAILURE), "TWRC_FAILURE");
  EXPECT_EQ(ReturnCodeName(TWRC_XFERDONE), "TWRC_XFERDONE");
  EXPECT_EQ(ConditionCodeName(TWCC_PAPERJAM), "TWCC_PAPERJAM");
  EXPECT_EQ(ConditionCodeName(TWCC_NODS), "TWCC_NODS");
  EXPECT_EQ(ConditionCodeName(0x1234), "TWCC 0x1234");
  EXPECT_EQ(CapabilityName(ICAP_PIXELTYPE), "ICAP_PIXELTYPE");
  EXPECT_EQ(CapabilityName(0x8001), "0x8001");
  EXPECT_EQ(ContainerName(TWON_ENUMERATION), "TWON_ENUMERATION");
}

// The preferred size, if not 0, is held down to the maximum and then raised to the minimum, so the
// minimum wins a conflict: 1500 with maximum 1000 and minimum 2000 gives 1000, then 2000. A
// maximum of 0 or TWON_DONTCARE32 sets no limit.
TEST(TwappValues, StripBufferFollowsPreferredWithinMinAndMax) {
  struct Case { const char* what; TW_SETUPMEMXFER setup; TW_UINT32 size; };
  const Case table[] = {
      {"preferred", {100, 1000, 500}, 500},
      {"no preferred: min", {100, 1000, 0}, 100},
      {"preferred above max", {100, 1000, 5000}, 1000},
      {"preferred below min", {100, 1000, 50}, 100},
      {"max don't care", {100, TWON_DONTCARE32, 1u << 30}, 1u << 30},
      {"max 0: none", {100, 0, 70000}, 70000},
      {"min above max: min", {2000, 1000, 1500}, 2000},
      {"nothing named", {0, 0, 0}, 0},
  };
  for (const Case& c : table) EXPECT_EQ(StripBufferSize(c.setup), c.size) << c.what;
}

// FileName has 256 bytes, so 255 characters are the longest name that leaves room for the NUL, and
// 256 are refused, not cut.
TEST(TwappValues, SetupFileTakesNamesThatFitWithTheirNul) {
  TW_SETUPFILEXFER setup;
  const std::string longest(255, 'a');
  ASSERT_TRUE(FillSetupFile(setup, longest, TWFF_BMP));
  EXPECT_EQ(std::string(setup.FileName), longest);
  EXPECT_EQ(setup.Format, TWFF_BMP);
  EXPECT_EQ(setup.VRefNum, 0);

  // The copy lets the comparison below cover the whole structure: a refusal must leave Format as
  // it was, not just the name. The explicit length 10 keeps the NUL inside the second name;
  // without it the string would end after "C:\a" and be an ordinary short name.
  const TW_SETUPFILEXFER before = setup;
  EXPECT_FALSE(FillSetupFile(setup, std::string(256, 'b'), TWFF_TIFF));
  EXPECT_FALSE(FillSetupFile(setup, std::string("C:\\a\0b.bmp", 10), TWFF_TIFF));
  EXPECT_EQ(std::memcmp(&setup, &before, sizeof setup), 0) << "a refused name changed the setup";

  ASSERT_TRUE(FillSetupFile(setup, "C:\\scan.tif", TWFF_TIFF));
  EXPECT_EQ(std::string(setup.FileName), "C:\\scan.tif");
  EXPECT_EQ(setup.FileName[sizeof setup.FileName - 1], '\0') << "the old name's bytes remain";
}

// ---- Callback slots -------------------------------------------------------------

struct Recorder : Sink {
  std::vector<std::pair<TW_UINT32, TW_UINT16>> got;
  void OnSourceMessage(TW_UINT32 sourceId, TW_UINT16 msg) override { got.push_back({sourceId, msg}); }
};

// Plays the DSM's part: calls the slot's function with the source as origin and returns the
// function's own return code, which is how the tests tell a delivery from an empty slot.
TW_UINT16 Raise(TWAIN_CALLBACK proc, TW_UINT32 sourceId, TW_UINT16 msg) {
  TW_IDENTITY source{}, app{};
  source.Id = sourceId;
  app.Id = 1;
  return proc(&source, &app, DG_CONTROL, DAT_NULL, msg, nullptr);
}

// The test claims every slot, so it needs all of them free when it starts. For that reason the
// tests here release what they claim.
TEST(TwappCallbacks, EachSlotsFunctionReachesItsOwnSink) {
  Recorder sinks[kCallbackSlots];
  TWAIN_CALLBACK procs[kCallbackSlots] = {};
  int slots[kCallbackSlots];
  for (int i = 0; i < kCallbackSlots; ++i) {
    slots[i] = ClaimCallbackSlot(sinks[i], procs[i]);
    ASSERT_GE(slots[i], 0) << i;
    ASSERT_NE(procs[i], nullptr);
    for (int j = 0; j < i; ++j) ASSERT_NE(procs[i], procs[j]) << "two slots share a function";
  }
  // With the table full, a claim returns -1 and hands out no function.
  Recorder extra;
  TWAIN_CALLBACK none = nullptr;
  EXPECT_EQ(ClaimCallbackSlot(extra, none), -1) << "a slot beyond the table";
  EXPECT_EQ(none, nullptr);

  // Delivered in reverse, each with the same source Id: only the function
  // tells the sinks apart, as with two DSMs that both number from 2.
  for (int i = kCallbackSlots - 1; i >= 0; --i)
    EXPECT_EQ(Raise(procs[i], 2, static_cast<TW_UINT16>(MSG_XFERREADY + i % 3)), TWRC_SUCCESS);
  // One entry per sink shows that no message went astray or arrived twice. The message varies with
  // the slot, so sink 2 must hold MSG_XFERREADY + 2.
  for (int i = 0; i < kCallbackSlots; ++i) {
    ASSERT_EQ(sinks[i].got.size(), 1u) << i;
    EXPECT_EQ(sinks[i].got[0].first, 2u);
    EXPECT_EQ(sinks[i].got[0].second, MSG_XFERREADY + i % 3);
  }
  // A redirected slot's function reaches the new sink, or none, and the
  // slot stays taken: the DSM still holds its function.
  RedirectCallbackSlot(slots[3], &extra);
  EXPECT_EQ(Raise(procs[3], 2, MSG_DEVICEEVENT), TWRC_SUCCESS);
  ASSERT_EQ(extra.got.size(), 1u);
  EXPECT_EQ(extra.got[0].second, MSG_DEVICEEVENT);
  RedirectCallbackSlot(slots[3], nullptr);
  EXPECT_EQ(Raise(procs[3], 2, MSG_DEVICEEVENT), TWRC_FAILURE);
  EXPECT_EQ(ClaimCallbackSlot(extra, none), -1) << "a redirected slot was given away";
  // Emptied so that the count further down covers only what arrives through the slot's second
  // claim.
  extra.got.clear();
  // A freed slot's function reaches nothing, and the slot serves anew.
  ReleaseCallbackSlot(slots[3]);
  EXPECT_EQ(Raise(procs[3], 2, MSG_CLOSEDSREQ), TWRC_FAILURE);
  EXPECT_EQ(sinks[3].got.size(), 1u);
  TWAIN_CALLBACK again = nullptr;
  // All other slots are still taken, so the claim can only return the one just freed.
  EXPECT_EQ(ClaimCallbackSlot(extra, again), slots[3]);
  EXPECT_EQ(Raise(again, 7, MSG_CLOSEDSOK), TWRC_SUCCESS);
  ASSERT_EQ(extra.got.size(), 1u);
  EXPECT_EQ(extra.got[0], (std::pair<TW_UINT32, TW_UINT16>{7, MSG_CLOSEDSOK}));
  EXPECT_EQ(sinks[3].got.size(), 1u);
  for (int slot : slots) ReleaseCallbackSlot(slot);
  // -1 is also what a failed claim returns, so releasing that result does no harm.
  ReleaseCallbackSlot(-1);
  ReleaseCallbackSlot(kCallbackSlots);  // out of range: nothing
}

// Without an origin identity there is no source Id to read; the sink still gets the message, with
// Id 0.
TEST(TwappCallbacks, AMissingOriginStillDelivers) {
  Recorder sink;
  TWAIN_CALLBACK proc = nullptr;
  const int slot = ClaimCallbackSlot(sink, proc);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(proc(nullptr, nullptr, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].first, 0u);
  ReleaseCallbackSlot(slot);
}

// A release waits for a delivery running on another thread, so that the
// sink can be destroyed as soon as the release returns.
struct Blocking : Sink {
  // The flags are atomic because the delivering thread sets entered and finished while the test
  // thread sets allowed.
  std::atomic<bool> entered{false}, allowed{false}, finished{false};
  void OnSourceMessage(TW_UINT32, TW_UINT16) override {
    entered = true;
    while (!allowed) std::this_thread::yield();
    finished = true;
  }
};

// One thread is held inside the sink while a second releases the slot. The release may return only
// after the sink's function has ended.
TEST(TwappCallbacks, ReleaseWaitsForADeliveryInFlight) {
  Blocking sink;
  TWAIN_CALLBACK proc = nullptr;
  const int slot = ClaimCallbackSlot(sink, proc);
  ASSERT_GE(slot, 0);
  std::thread source([&] { Raise(proc, 2, MSG_XFERREADY); });
  while (!sink.entered) std::this_thread::yield();
  // This flag is read while the closer still runs, so it is atomic. finishedAtRelease can be a
  // plain bool because it is read only after the join.
  std::atomic<bool> released{false};
  bool finishedAtRelease = false;
  std::thread closer([&] {
    ReleaseCallbackSlot(slot);
    // Read straight after the release returns, to catch whether the delivery had ended at that
    // moment.
    finishedAtRelease = sink.finished;
    released = true;
  });
  // A release that did not wait would return during this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // This has to be an EXPECT: an ASSERT would leave the function with both threads still joinable,
  // and their destructors would end the program.
  EXPECT_FALSE(released);
  // Has to come before the joins, since the source thread spins until it is set and the closer
  // waits for that thread.
  sink.allowed = true;
  closer.join();
  source.join();
  EXPECT_TRUE(finishedAtRelease) << "the release returned while the sink was still running";
  EXPECT_EQ(Raise(proc, 2, MSG_XFERREADY), TWRC_FAILURE);
}

}  // namespace
}  // namespace twapp
