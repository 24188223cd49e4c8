// DS_Entry, and the one instance of the module state.
#pragma once

#include <cstdint>

#include "ds/module_state.hpp"
#include "ds/session.hpp"
#include "twain/twain.hpp"

namespace ds {

// The whole of the module's state, zero at load. Seen whole only here, by
// the DLL's main (module_win32.cpp) and by the tests, which reset it with
// one assignment; every module is handed its parts.
extern ModuleState Module;

// The parts that the session's start and stop work on, and the relay
// thread's routine that the start gives the thread.
SessionParts SessionPartsOf(ModuleState& module);
uint32_t RelayThread(void* parameter);

}  // namespace ds

extern "C" TW_UINT16 TW_CALLINGSTYLE DS_Entry(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                              TW_UINT16 MSG, TW_MEMREF pData);
