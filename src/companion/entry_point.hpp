// The DSM side that the companion shows its backend. The application's DSM
// pointers mean nothing in this process, so DAT_ENTRYPOINT / MSG_SET is
// answered here and the backend gets this entry point instead: its
// DSM_Entry takes DG_CONTROL / DAT_NULL notifications into a queue that the
// loop posts to the relay thread once the response of the current request
// is written; its memory functions are the movable-block allocator.
#pragma once

#include <cstdint>

#include "twain/twain.hpp"

namespace companion {

TW_ENTRYPOINT CompanionEntryPoint();

constexpr uint32_t kMaxNotifications = 8;
// Moves the queued notifications (oldest first) into `out`; returns how many.
uint32_t TakeNotifications(TW_UINT16 (&out)[kMaxNotifications]);

}  // namespace companion
