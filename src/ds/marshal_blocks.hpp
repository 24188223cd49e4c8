// Moving bytes into and out of movable global blocks for the bodies that
// carry them. Each lock taken here is released before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ds/platform.hpp"
#include "protocol/bytes.hpp"

namespace ds {

// Copies the first `count` bytes of `block` to `out`; a count of 0 needs
// no block at all. False when the block cannot be locked.
bool CopyFromBlock(platform::Block block, size_t count, uint8_t* out);

// A new movable block holding `bytes`, or NULL with nothing left behind.
// An empty block is not locked: the system gives a zero-byte movable block
// no address.
platform::Block NewBlockWith(protocol::ByteView bytes);

}  // namespace ds
