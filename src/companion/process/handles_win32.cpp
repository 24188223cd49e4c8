/*
 * Turns off inheritance handle by handle; each stays open and usable in this process.
 */
#include "companion/process/handles_win32.hpp"

namespace companion {

void KeepHandlesToOurselves(std::initializer_list<HANDLE> handles) {
  for (const HANDLE handle : handles)
    if (handle && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace companion
