// How many bytes of a block a packed DIB takes, read from its own header:
// the header, the BI_BITFIELDS masks, the colour table and the pixels. A
// driver's block may be larger than its image (GlobalAlloc rounds up), and
// a driver's header may be wrong; the image never reaches past the block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace companion {

// The DIB's size, or 0 when its header does not hold together or claims
// more bytes than `blockSize`.
uint32_t MeasureDib(const uint8_t* block, size_t blockSize);

}  // namespace companion
