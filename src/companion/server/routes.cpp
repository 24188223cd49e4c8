// The request server's routes: one row per DAT the data source forwards,
// checked at compile time against the body table both sides read.
#include "companion/server/routes.hpp"

#include "companion/trace/wording.hpp"
#include "protocol/dat_bodies.hpp"
#include "protocol/transfer_body.hpp"

namespace companion {

namespace {

using protocol::body::Key;

// One row per DAT the data source forwards.
constexpr Route Row(TW_UINT32 key, Exchange exchange, Describe describe = nullptr) {
  return {key, exchange, describe, protocol::body::Find(key)};
}
constexpr Route kRoutes[] = {
    Row(Key(DG_CONTROL, DAT_CAPABILITY), ExchangeCapability),
    Row(Key(DG_CONTROL, DAT_IDENTITY), ExchangeStructure, DescribeIdentity),
    Row(Key(DG_CONTROL, DAT_PENDINGXFERS), ExchangePendingXfers, DescribePending),
    Row(Key(DG_CONTROL, DAT_SETUPMEMXFER), ExchangeStructure, DescribeSetupMem),
    Row(Key(DG_CONTROL, DAT_SETUPFILEXFER), ExchangeSetupFileXfer),
    Row(Key(DG_CONTROL, DAT_STATUS), ExchangeStatus, DescribeStatus),
    Row(Key(DG_CONTROL, DAT_USERINTERFACE), ExchangeUserInterface),
    Row(Key(DG_CONTROL, DAT_XFERGROUP), ExchangeStructure, DescribeGroup),
    Row(Key(DG_CONTROL, DAT_CUSTOMDSDATA), ExchangeCustomData),
    Row(Key(DG_CONTROL, DAT_ENTRYPOINT), ExchangeEntryPoint),
    Row(Key(DG_IMAGE, DAT_IMAGEINFO), ExchangeStructure, DescribeImageInfo),
    Row(Key(DG_IMAGE, DAT_IMAGELAYOUT), ExchangeStructure, DescribeLayout),
    Row(Key(DG_IMAGE, DAT_IMAGEMEMXFER), ExchangeMemXfer),
    Row(Key(DG_IMAGE, DAT_IMAGENATIVEXFER), ExchangeNativeXfer),
    Row(Key(DG_IMAGE, DAT_IMAGEFILEXFER), ExchangeFileXfer),
    Row(Key(DG_IMAGE, DAT_PALETTE8), ExchangeStructure),
    Row(Key(DG_IMAGE, DAT_EXTIMAGEINFO), ExchangeExtImageInfo),
};

// Every DAT the data source sends has one row here and every row a DAT the
// data source sends; a structure copied as it stands fits the buffer, and
// the memory transfer's answer stops where the table says.
constexpr bool RoutesMatchTheBodies() {
  using protocol::body::Kind;
  size_t sent = 0;
  for (const protocol::body::DatBody& body : protocol::body::kDatBodies) sent += body.kind != Kind::Local;
  if (sent != std::size(kRoutes)) return false;
  for (size_t i = 0; i < std::size(kRoutes); ++i) {
    const Route& route = kRoutes[i];
    if (!route.body || route.body->kind == Kind::Local) return false;
    if (route.exchange == ExchangeStructure && route.body->kind != Kind::Structure) return false;
    if (route.body->kind == Kind::Structure && route.body->structure > kLargestStructure) return false;
    for (size_t j = 0; j < i; ++j)
      if (kRoutes[j].key == route.key) return false;
  }
  return true;
}
static_assert(RoutesMatchTheBodies(), "the companion's routes disagree with the body table");
static_assert(protocol::transfer::kMemXferAnswerSize ==
              protocol::body::Find(Key(DG_IMAGE, DAT_IMAGEMEMXFER))->answerPrefix);

}  // namespace

const Route* FindRoute(TW_UINT32 dg, TW_UINT16 dat) {
  const TW_UINT32 key = Key(dg, dat);  // bits of DG above 15 take no part
  for (const Route& route : kRoutes)
    if (route.key == key) return &route;
  return nullptr;
}

}  // namespace companion
