// A virtual scanner under test: opened through its own DS_Entry as a DSM
// would open it, with a DSM entry point that records the notifications the
// scanner sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "movable/movable.hpp"
#include "vscanner/scanner.hpp"

namespace vscanner_test {

// A function-local static in an inline function gives one list to all files that include this
// header. RecordingDsm is handed over as a plain function pointer and can't capture a fixture, so
// the list has to be global; SetUp empties it between tests.
inline std::vector<TW_UINT16>& Notifications() {
  static std::vector<TW_UINT16> sent;
  return sent;
}

inline TW_UINT16 TW_CALLINGSTYLE RecordingDsm(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat,
                                              TW_UINT16 msg, TW_MEMREF) {
  // A notification travels as DG_CONTROL / DAT_NULL with the message in MSG. Other triplets are
  // answered with success too but leave no entry.
  if (dg == DG_CONTROL && dat == DAT_NULL) Notifications().push_back(msg);
  return TWRC_SUCCESS;
}

// These four give the movable functions the signatures TW_ENTRYPOINT wants, so a block allocated
// through the entry point can be measured, locked and freed by a test with movable itself.
inline TW_HANDLE TW_CALLINGSTYLE MemAllocate(TW_UINT32 n) { return movable::Alloc(n); }
inline void TW_CALLINGSTYLE MemFree(TW_HANDLE h) { movable::Free(h); }
inline TW_MEMREF TW_CALLINGSTYLE MemLock(TW_HANDLE h) { return movable::Lock(h); }
inline void TW_CALLINGSTYLE MemUnlock(TW_HANDLE h) { movable::Unlock(h); }

struct Result {
  TW_UINT16 rc;
  TW_UINT16 cc;
  bool operator==(const Result&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "{rc " << r.rc << ", cc " << r.cc << "}";
}

class ScannerTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process. It is cleared before and after each test because
  // a failed ASSERT leaves the test body early and would skip a cleanup written there.
  void SetUp() override {
    Notifications().clear();
    unsetenv("ORVALE_VSCANNER_PAGES");
    unsetenv("ORVALE_VSCANNER_FAULT");
  }
  void TearDown() override {
    unsetenv("ORVALE_VSCANNER_PAGES");
    unsetenv("ORVALE_VSCANNER_FAULT");
  }

  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* pData) {
    return vscanner::Entry(*scanner, &app, dg, dat, msg, pData);
  }
  // The return code and the condition code DAT_STATUS then reports.
  Result CallWithStatus(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* pData) {
    const TW_UINT16 rc = Call(dg, dat, msg, pData);
    TW_STATUS status{};
    // The status must be read straight after the call: reading it clears the condition, so a
    // second read would give TWCC_SUCCESS.
    EXPECT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    return {rc, status.ConditionCode};
  }

  // The entry point goes in before MSG_OPENDS, as a TWAIN 2 DSM does it. A failed ASSERT returns
  // from this helper only, not from the test that called it.
  void Open() {
    TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), RecordingDsm, MemAllocate, MemFree, MemLock, MemUnlock};
    ASSERT_EQ(Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry), TWRC_SUCCESS);
    TW_IDENTITY identity{};
    identity.Id = 7;
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity), TWRC_SUCCESS);
  }
  // MSG_ENABLEDS, then the notification it raised, delivered as the
  // scanner's owner delivers it after the call has returned.
  void Enable() {
    TW_USERINTERFACE ui{0, 0, nullptr};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    vscanner::DeliverNotifications(*scanner);
  }

  // Capability helpers: the container's bytes after a GET-type MSG.
  TW_UINT16 Capability(TW_UINT16 msg, TW_UINT16 cap, std::vector<uint8_t>* bytes = nullptr,
                       TW_UINT16* conType = nullptr) {
    TW_CAPABILITY c{cap, TWON_DONTCARE16, nullptr};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, msg, &c);
    if (c.hContainer) {
      movable::Locked locked(c.hContainer);
      // The bytes are copied while the block is locked, since the application owns the returned
      // container and frees it below.
      if (bytes) bytes->assign(locked.bytes(), locked.bytes() + movable::Size(c.hContainer));
      if (conType) *conType = c.ConType;
    }
    movable::Free(c.hContainer);
    return rc;
  }
  TW_UINT16 SetOneValue(TW_UINT16 cap, TW_UINT16 type, uint32_t item) {
    TW_HANDLE block = movable::Alloc(sizeof(TW_ONEVALUE));
    {
      // The inner scope ends the lock before the handle goes to the scanner.
      movable::Locked locked(block);
      TW_ONEVALUE one{type, item};
      std::memcpy(locked.bytes(), &one, sizeof one);
    }
    TW_CAPABILITY c{cap, TWON_ONEVALUE, block};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    // After MSG_SET the container still belongs to the caller, whatever the return code.
    movable::Free(block);
    return rc;
  }
  TW_UINT16 SetBytes(TW_UINT16 cap, TW_UINT16 conType, const std::vector<uint8_t>& bytes) {
    TW_HANDLE block = movable::Alloc(bytes.size());
    {
      movable::Locked locked(block);
      std::memcpy(locked.bytes(), bytes.data(), bytes.size());
    }
    TW_CAPABILITY c{cap, conType, block};
    const TW_UINT16 rc = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    movable::Free(block);
    return rc;
  }

  // Tests that need a second session from scratch replace this object; a new one starts in
  // State::Loaded.
  std::unique_ptr<vscanner::Scanner> scanner = std::make_unique<vscanner::Scanner>();
  TW_IDENTITY app{};
};

}  // namespace vscanner_test
