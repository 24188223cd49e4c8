// The DSM side that the companion shows its backend. The application's DSM
// pointers mean nothing in this process, so DAT_ENTRYPOINT / MSG_SET is
// answered here and the backend gets this entry point instead: its
// DSM_Entry hands DG_CONTROL / DAT_NULL notifications, from any thread, to
// the companion's notify sink; its memory functions are the movable-block
// allocator.
//
// For a backend that allocates every block through these functions (the
// virtual scanner does), large blocks can be sections of this process
// instead, so that a native image moves to the host with no copy here. A
// driver that might lock such a block with GlobalLock must not get them.
#pragma once

#include <cstdint>

#include "companion/exchanges/application_link.hpp"
#include "companion/exchanges/backend.hpp"
#include "twain/twain.hpp"

namespace companion {

TW_ENTRYPOINT CompanionEntryPoint();

// Where the entry point's DSM_Entry sends notifications; NULL (the state at
// load) refuses them. Set before the backend can notify.
void UseNotifySink(NotifySink* sink);

// Blocks of at least kSectionBlockBytes become sections made by `host`
// while it is set; NULL turns that off.
constexpr uint32_t kSectionBlockBytes = 1u << 20;
void UseSectionBlocks(HostLink* host);

// The block functions of the entry point, for the blocks a backend hands
// back, whichever kind they are.
TW_HANDLE BlockAlloc(TW_UINT32 bytes);
void* BlockLock(TW_HANDLE block);
void BlockUnlock(TW_HANDLE block);
void BlockFree(TW_HANDLE block);
size_t BlockSize(TW_HANDLE block);

bool IsSectionBlock(TW_HANDLE block);
// When `block` is a section block: moves its section into the host and
// forgets the block; the host's handle value, or 0 (the block is then
// gone too). False when it is an ordinary block, which stays as it was.
bool MoveSectionBlockToHost(TW_HANDLE block, uint32_t& hostHandle);
uint32_t LiveSectionBlocks();

}  // namespace companion
