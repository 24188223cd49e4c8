// Reading capability containers the way the trace shows them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.hpp"
#include "twain/twain.hpp"

namespace companion {

// "RGB", "100", "0,0,8.5,11", "TRUE (2 items)", "0 in [-1000..1000]", ...
void DescribeContainer(TW_UINT16 cap, TW_UINT16 conType, protocol::ByteView container, char* out,
                       size_t capacity);
void FormatFrame(const TW_FRAME& frame, char* out, size_t capacity);

}  // namespace companion
