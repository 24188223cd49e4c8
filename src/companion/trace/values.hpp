// Capability containers and frames in the trace: the words of
// protocol/container_words.hpp, on one line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.hpp"
#include "twain/twain.hpp"

namespace companion {

// "RGB", "GRAY  [BW, GRAY, RGB]  default RGB", "0  [-1000..1000 step 1]
// default 0", ...; a container the words do not show gives its type and
// size, "(container 6, 22 bytes)". A line longer than `capacity` ends in
// "...".
void DescribeContainer(TW_UINT16 cap, TW_UINT16 conType, protocol::ByteView container, char* out,
                       size_t capacity);
// "(0, 0)-(8.5, 11)".
void FormatFrame(const TW_FRAME& frame, char* out, size_t capacity);

}  // namespace companion
