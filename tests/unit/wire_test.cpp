#include <gtest/gtest.h>

#include "ds/entry.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;

class Wire : public ::testing::Test {
 protected:
  void SetUp() override { peer::ResetModule(); }
};

TEST_F(Wire, RequestWithoutBodyIsTheHeaderAloneWithZeroOrigin) {
  peer::AnswerAlways(peer::Response(0));
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  const peer::Request request = peer::LastRequest();
  EXPECT_EQ(request.bytes.size(), 176u);
  EXPECT_EQ(request.Length(), 176u);
  EXPECT_EQ(request.Magic(), "Qent");
  EXPECT_EQ(request.DataOffset(), 0u);
  EXPECT_EQ(request.Origin(), Bytes(156, 0));
  EXPECT_EQ(request.Dg(), DG_CONTROL);
  EXPECT_EQ(request.Dat(), DAT_PENDINGXFERS);
  EXPECT_EQ(request.Msg(), MSG_GET);
}

}  // namespace
