// Values an application sets and reads: the strip buffer of a memory
// transfer, the file of a file transfer. TW_FIX32 numbers are
// twain/fix32.hpp's.
#pragma once

#include <string>

#include "twain/twain.hpp"

namespace twapp {

// The strip buffer to use for what DAT_SETUPMEMXFER answered: Preferred
// (Min when there is none), no more than Max (when the source sets one) and
// no less than Min; 0 when the source names no size at all.
TW_UINT32 StripBufferSize(const TW_SETUPMEMXFER& setup);

// DAT_SETUPFILEXFER for `path` in `format`; false when the name does not
// fit in FileName with its NUL (setup is then untouched).
bool FillSetupFile(TW_SETUPFILEXFER& setup, const std::string& path, TW_UINT16 format);

}  // namespace twapp
