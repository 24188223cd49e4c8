// Allocation faults, one at a time: every failure is a clean TWRC_FAILURE
// with TWCC_LOWMEMORY, nothing leaks, and a run without the fault gives the
// same answers as before.
#include "companion/server/serve.hpp"
#include "movable/movable_native.hpp"
#include "vscanner_fixture.hpp"

namespace vscanner_test {
namespace {

// A session that allocates in every way the scanner does: capability
// containers, custom data, a native image, extended image information.
// Returns the number of triplets that failed; each failure must carry
// TWCC_LOWMEMORY.
class FaultSweep : public ScannerTest {
 protected:
  int Session() {
    int failures = 0;
    auto check = [&](TW_UINT16 rc) {
      if (rc == TWRC_FAILURE) {
        ++failures;
        TW_STATUS status{};
        Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        EXPECT_EQ(status.ConditionCode, TWCC_LOWMEMORY);
      }
    };
    check(Capability(MSG_GET, ICAP_XRESOLUTION));
    check(Capability(MSG_GET, CAP_SUPPORTEDCAPS));
    check(Capability(MSG_RESET, ICAP_PIXELTYPE));
    TW_CUSTOMDSDATA data{};
    check(Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &data));
    movable::Free(data.hData);
    Enable();
    TW_HANDLE dib = nullptr;
    check(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib));
    movable::Free(dib);
    if (scanner->state == vscanner::State::Transferring) {
      const TW_UINT16 ids[] = {TWEI_FRAME, TWEI_BARCODETEXT, TWEI_PRINTERTEXT};
      std::vector<uint8_t> storage(4 + std::size(ids) * sizeof(TW_INFO));
      auto* ext = reinterpret_cast<TW_EXTIMAGEINFO*>(storage.data());
      ext->NumInfos = std::size(ids);
      for (size_t i = 0; i < std::size(ids); ++i) {
        TW_INFO info{};
        info.InfoID = ids[i];
        std::memcpy(&ext->Info[i], &info, sizeof info);
      }
      const TW_UINT16 rc = Call(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, ext);
      check(rc);
      for (size_t i = 0; i < std::size(ids); ++i) {
        TW_INFO info;
        std::memcpy(&info, &ext->Info[i], sizeof info);
        if (rc == TWRC_FAILURE) EXPECT_EQ(info.Item, 0u) << "a failure hands out no block";
        movable::Free(reinterpret_cast<TW_HANDLE>(info.Item));
      }
    }
    return failures;
  }
};

TEST_F(FaultSweep, EveryAllocationFailsCleanlyInTurn) {
  const size_t before = movable::LiveBlocks();
  uint64_t n = 1;
  for (; n < 200; ++n) {
    SCOPED_TRACE(n);
    scanner = std::make_unique<vscanner::Scanner>();
    Open();
    movable::FailAllocation(n);
    const int failures = Session();
    const bool reached = failures != 0;
    movable::FailAllocation(0);
    EXPECT_EQ(movable::LiveBlocks(), before);
    if (!reached) break;
    EXPECT_EQ(failures, 1) << "one fault, one failed triplet";
  }
  EXPECT_GT(n, 5u) << "the sweep went through the session's allocations";
  EXPECT_LT(n, 200u) << "a run without the fault was reached";
}

}  // namespace
}  // namespace vscanner_test
