// A driver's native image through the companion's loop: the DIB, measured
// from its header, goes to the application without the slack of its block; a
// header that claims more than the block fails the transfer, and the
// block is freed either way.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "companion/server/serve.hpp"
#include "movable/movable.hpp"
#include "movable/movable_native.hpp"
#include "protocol/header.hpp"
#include "protocol/transfer_body.hpp"
#include "support/companion_application_native.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using protocol::LoadU32;
using protocol::StoreU16;
using protocol::StoreU32;

// The DIB the backend hands over: a 4 x 2 RGB image (rows of 12 bytes) in
// a block with 100 bytes to spare, its biHeight as the test sets it.
int32_t DibHeight;

TW_UINT16 TW_CALLINGSTYLE DibBackend(TW_IDENTITY*, TW_UINT32, TW_UINT16 dat, TW_UINT16 msg,
                                     TW_MEMREF data) {
  if (dat == DAT_STATUS) {
    *static_cast<TW_STATUS*>(data) = TW_STATUS{TWCC_SUCCESS, 0};
    return TWRC_SUCCESS;
  }
  if (dat != DAT_IMAGENATIVEXFER || msg != MSG_GET) return TWRC_FAILURE;
  constexpr uint32_t kImage = 40 + 12 * 2;
  TW_HANDLE block = movable::Alloc(kImage + 100);
  auto* dib = static_cast<uint8_t*>(movable::Lock(block));
  StoreU32(dib, 40);
  StoreU32(dib + 4, 4);
  StoreU32(dib + 8, uint32_t(DibHeight));
  StoreU16(dib + 12, 1);
  StoreU16(dib + 14, 24);
  std::memset(dib + 40, 0xAB, 24);
  movable::Unlock(block);
  *static_cast<TW_HANDLE*>(data) = block;
  return TWRC_XFERDONE;
}

struct Served {
  uint32_t rc;
  Bytes body;
};

Served Serve(companion::Companion& state, TW_UINT16 dat) {
  using namespace protocol;
  Bytes m(request::kHeaderSize);
  EncodeRequestHeader(m.data(), uint32_t(m.size()), nullptr, dat == DAT_STATUS ? DG_CONTROL : DG_IMAGE, dat,
                      MSG_GET, false);
  static uint8_t out[kMessageLimit];
  const uint32_t length = companion::ServeRequest(state, m.data(), uint32_t(m.size()), out);
  ResponseView answer{};
  EXPECT_EQ(VerifyResponse({out, length}, answer), nullptr);
  return {answer.returnCode, Bytes(answer.body.data, answer.body.data + answer.body.size)};
}

TEST(CompanionNativeDib, TheImageGoesWithoutItsBlocksSlack) {
  const size_t before = movable::LiveBlocks();
  companion_support::FakeApplication application;
  companion::Trace trace(nullptr);
  companion_support::EntryBackend backend("driver", DibBackend, false);
  companion::Companion state{&backend, &application, &trace};
  for (const int32_t height : {2, -2}) {
    DibHeight = height;
    const Served answer = Serve(state, DAT_IMAGENATIVEXFER);
    ASSERT_EQ(answer.rc, TWRC_XFERDONE) << height;
    protocol::transfer::NativeXferAnswer native{};
    ASSERT_TRUE(protocol::transfer::DecodeNativeXferAnswer(
        {answer.body.data(), uint32_t(answer.body.size())}, native));
    EXPECT_EQ(native.byteCount, 64u);
    EXPECT_EQ(application.Section(native.section).size(), 64u);
    EXPECT_EQ(application.Section(native.section)[63], 0xAB);
  }
  EXPECT_EQ(movable::LiveBlocks(), before) << "the driver's blocks are freed";
}

TEST(CompanionNativeDib, AHeaderClaimingMoreThanItsBlockFailsTheTransfer) {
  const size_t before = movable::LiveBlocks();
  companion_support::FakeApplication application;
  companion::Trace trace(nullptr);
  companion_support::EntryBackend backend("driver", DibBackend, false);
  companion::Companion state{&backend, &application, &trace};
  DibHeight = 1000;  // 12000 bytes of rows in a block of 164
  EXPECT_EQ(Serve(state, DAT_IMAGENATIVEXFER).rc, TWRC_FAILURE);
  EXPECT_EQ(application.copiedSections, 0) << "nothing handed on";
  EXPECT_EQ(movable::LiveBlocks(), before) << "the driver's block is freed";
  const Served status = Serve(state, DAT_STATUS);
  ASSERT_EQ(status.rc, TWRC_SUCCESS);
  ASSERT_GE(status.body.size(), 2u);
  EXPECT_EQ(protocol::LoadU16(status.body.data()), TWCC_BUMMER);
}

}  // namespace
