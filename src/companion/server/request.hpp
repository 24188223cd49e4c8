// A request's header checked and its parts named: the one place the
// request pipe's bytes are read as a header.
#pragma once

#include <cstdint>

#include "companion/exchanges/exchange.hpp"

namespace companion {

// NULL when `bytes` hold together as a request, with `out` filled; else
// what is wrong with them.
const char* ParseRequest(const uint8_t* bytes, uint32_t length, Request& out);

}  // namespace companion
