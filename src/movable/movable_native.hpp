// What the native blocks offer unit tests beyond the seam: a fault sweep
// makes allocation number `n` from now (1-based) fail, 0 for none, whoever
// allocates (the companion or the virtual scanner), and counts the blocks
// alive afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace movable {

void FailAllocation(uint64_t n);
size_t LiveBlocks();

}  // namespace movable
