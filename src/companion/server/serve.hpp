// The request server's one entry: a request in, its response out, on the
// TWAIN thread.
#pragma once

#include <cstdint>

#include "companion/exchanges/companion.hpp"

namespace companion {

// Serves one request of `length` bytes; writes the response into `response`
// (kMessageLimit bytes) and returns its length. A malformed request is
// traced and answered with TWRC_FAILURE.
uint32_t ServeRequest(Companion& companion, const uint8_t* request, uint32_t length,
                      uint8_t* response);

}  // namespace companion
