// DS_Entry and the module state it owns.
#pragma once

#include <cstdint>

#include "twain/twain.hpp"

namespace ds {

// A condition code held for the next DAT_STATUS / MSG_GET.
struct PendingStatusState {
  bool flag;
  TW_UINT16 code;
};

// Module-wide, zero at load; read by the relay thread without a lock.
extern PendingStatusState PendingStatus;
extern TW_IDENTITY AppIdentity;
extern TW_IDENTITY SourceIdentity;
extern void* ParentWindow;

}  // namespace ds

extern "C" TW_UINT16 TW_CALLINGSTYLE DS_Entry(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                              TW_UINT16 MSG, TW_MEMREF pData);
