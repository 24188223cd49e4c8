// An answer's header written in front of its body: the one place the
// response pipe's header is written for a served request.
#pragma once

#include <cstdint>

#include "companion/exchanges/exchange.hpp"

namespace companion {

// Fills the header of `response`, whose body area holds `a`'s body, and
// returns the response's length.
uint32_t WriteResponse(uint8_t* response, const Answer& a);

}  // namespace companion
