// VirtualScanner64.ds (VirtualScanner32.ds in the 32-bit tree) loaded the
// way a DSM loads it, with a DSM entry point that records the notifications.
#include <gtest/gtest.h>

#include <vector>

#include "wine_peer.hpp"

namespace {

// A plain global, because the entry point below gets no context argument that could lead back to
// the fixture. SetUp empties it, so no message counts in a later test.
std::vector<TW_UINT16> Sent;

TW_UINT16 TW_CALLINGSTYLE RecordingDsm(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat,
                                       TW_UINT16 msg, TW_MEMREF) {
  if (dg == DG_CONTROL && dat == DAT_NULL) Sent.push_back(msg);
  return TWRC_SUCCESS;
}
TW_HANDLE TW_CALLINGSTYLE Alloc(TW_UINT32 n) { return GlobalAlloc(GHND, n); }
void TW_CALLINGSTYLE Free(TW_HANDLE h) { GlobalFree(h); }
TW_MEMREF TW_CALLINGSTYLE Lock(TW_HANDLE h) { return GlobalLock(h); }
void TW_CALLINGSTYLE Unlock(TW_HANDLE h) { GlobalUnlock(h); }

class Standalone : public ::testing::Test {
 protected:
  void SetUp() override {
    Sent.clear();
    module = LoadLibraryW((wine_peer::BinaryFolder() + ORVALE_STANDALONE_DS).c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    entry = reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DS_Entry")));
    ASSERT_NE(entry, nullptr);
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
  }
  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return entry(&app, dg, dat, msg, data);
  }
  // Hands over the recorder and the memory functions before MSG_OPENDS, so the source has them by
  // the time it opens.
  void Open() {
    TW_ENTRYPOINT ep{sizeof ep, RecordingDsm, Alloc, Free, Lock, Unlock};
    ASSERT_EQ(Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &ep), TWRC_SUCCESS);
    TW_IDENTITY id{};
    id.Id = 3;
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
  }
  // The application's message loop, until a notification has come.
  void PumpUntilNotified() {
    const DWORD until = GetTickCount() + 2000;
    // Stops at the first notification or after about two seconds. On a timeout Sent stays empty,
    // and the caller's comparison reports it.
    while (Sent.empty() && GetTickCount() < until) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      Sleep(5);
    }
  }
  HMODULE module = nullptr;
  DSENTRYPROC entry = nullptr;
  TW_IDENTITY app{};
};

TEST_F(Standalone, ExportsOnlyDsEntry) {
  EXPECT_EQ(GetProcAddress(module, "Rundll_TestDS"), nullptr);
  TW_IDENTITY id{};
  // Asked without an application identity and before DAT_ENTRYPOINT, so the identity must not
  // depend on either.
  ASSERT_EQ(entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Virtual Scanner");
}

TEST_F(Standalone, XferReadyArrivesFromTheMessageLoopAfterEnable) {
  Open();
  TW_USERINTERFACE ui{0, 0, nullptr};
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_TRUE(Sent.empty()) << "not inside MSG_ENABLEDS";
  PumpUntilNotified();
  // Compares the whole list, so a second notification fails the test just as a missing one does.
  ASSERT_EQ(Sent, std::vector<TW_UINT16>{MSG_XFERREADY});
  TW_HANDLE dib = nullptr;
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
  ASSERT_NE(dib, nullptr);
  // The handle is a global memory block, not a pointer. It must be locked to read the header, and
  // the application frees it after the transfer.
  const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
  EXPECT_EQ(header->biSize, 40u);
  EXPECT_EQ(header->biWidth, 850);
  EXPECT_EQ(header->biHeight, 1100);
  EXPECT_EQ(header->biBitCount, 24);
  GlobalUnlock(dib);
  GlobalFree(dib);
  TW_PENDINGXFERS pending{};
  // The states are left in reverse order. With no page pending the source is back in the enabled
  // state, so it can be disabled and then closed.
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 0);
  ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &app), TWRC_SUCCESS);
}

}  // namespace
