// The source as the application sees it (open, enabled), and what it
// answers once its session has ended: the companion has gone, or the relay
// has left the module for good.
#pragma once

#include <cstdint>

#include "twain/twain.hpp"

namespace ds {

// Module-wide, zero at load; written by DS_Entry and read by the relay,
// only ever atomically.
struct SourceStateFlags {
  uint32_t open;     // MSG_OPENDS succeeded, no MSG_CLOSEDS since
  uint32_t enabled;  // MSG_ENABLEDS or MSG_ENABLEDSUIONLY succeeded, no disable or close since
};
extern SourceStateFlags SourceState;

bool SourceOpen();
bool SourceEnabled();

// Follows the result of a DG_CONTROL call that opens, enables, disables or
// closes the source.
void NoteSourceAnswer(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 result);

// What a forwarded triplet gets once the session has ended, also when it
// was in flight as the companion ended: DAT_STATUS says why, a disable or a
// close succeeds (a DSM that sees MSG_CLOSEDS fail keeps the source counted
// open for good), everything else fails.
TW_UINT16 AnswerAfterEnd(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* pData);

// For a forwarded triplet. While the session runs, false: forward it. Once
// it has ended, a source that is not open gets a new session (false again,
// when it starts), except for DAT_STATUS; an open source, or one whose new
// session does not start, is answered by AnswerAfterEnd and true is
// returned with `result`.
bool AnswerWithoutSession(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* pData,
                          TW_UINT16& result);

}  // namespace ds
