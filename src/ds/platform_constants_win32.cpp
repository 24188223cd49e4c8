// The system's values that src/ds/platform.hpp restates, so that the logic
// builds without windows.h, checked here against the real header.
// (kInvalidHandleValue is not among them: INVALID_HANDLE_VALUE is a cast,
// no constant, and the value is all ones by its definition.)
#include <windows.h>

#include "ds/platform.hpp"

namespace platform {

static_assert(kBlockMoveable == GMEM_MOVEABLE);
static_assert(kBlockZeroInit == GMEM_ZEROINIT);
static_assert(kBoxIconError == MB_ICONERROR);
static_assert(sizeof(Handle) == sizeof(HANDLE));
static_assert(kProcessDupHandle == PROCESS_DUP_HANDLE);
static_assert(kDuplicateCloseSource == DUPLICATE_CLOSE_SOURCE);
static_assert(kDuplicateSameAccess == DUPLICATE_SAME_ACCESS);
static_assert(kCreateSuspended == CREATE_SUSPENDED);
static_assert(kCreateNoWindow == CREATE_NO_WINDOW);
static_assert(kStartUseStdHandles == STARTF_USESTDHANDLES);
static_assert(kErrorInternalError == ERROR_INTERNAL_ERROR);
static_assert(kWaitObject0 == WAIT_OBJECT_0);
static_assert(kWaitTimeout == WAIT_TIMEOUT);
static_assert(kGenericWrite == GENERIC_WRITE);
static_assert(kFileShareRead == FILE_SHARE_READ);
static_assert(kOpenExisting == OPEN_EXISTING);
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(kFileFlagSequentialScan == FILE_FLAG_SEQUENTIAL_SCAN);
static_assert(kFileEnd == FILE_END);
static_assert(kWmNull == WM_NULL);
static_assert(kWmQuit == WM_QUIT);
static_assert(kWmUser == WM_USER);
static_assert(kPmNoRemove == PM_NOREMOVE);

}  // namespace platform
