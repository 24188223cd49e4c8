/*
 * Copies bytes between plain memory and global blocks, holding each lock just for the memcpy. A
 * block returned by NewBlockWith belongs to the caller.
 */
#include "ds/marshal_blocks.hpp"

#include <cstring>

namespace ds {

bool CopyFromBlock(platform::Block block, size_t count, uint8_t* out) {
  if (count == 0) return true;
  const void* bytes = platform::BlockLock(block);
  if (!bytes) return false;
  // The block's size is not checked here: the caller must pass a count it holds.
  std::memcpy(out, bytes, count);
  platform::BlockUnlock(block);
  return true;
}

platform::Block NewBlockWith(protocol::ByteView bytes) {
  platform::Block block = platform::BlockAlloc(platform::kBlockMoveable, bytes.size);
  if (!block || bytes.size == 0) return block;
  void* target = platform::BlockLock(block);
  if (!target) {
    platform::BlockFree(block);
    return nullptr;
  }
  std::memcpy(target, bytes.data, bytes.size);
  platform::BlockUnlock(block);
  return block;
}

}  // namespace ds
