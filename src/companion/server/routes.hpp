// Which exchange takes each DAT (routes.cpp).
#pragma once

#include "companion/exchanges/exchange.hpp"

namespace companion {

// The route of a request's DG and DAT, or NULL for a triplet the companion
// does not carry.
const Route* FindRoute(TW_UINT32 dg, TW_UINT16 dat);

}  // namespace companion
