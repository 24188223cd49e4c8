// File names the application gives for a file transfer, as a 32-bit
// companion on 64-bit Windows must hand them to its driver. WOW64 redirects
// that process's %WINDIR%\System32 to SysWOW64, so a page the 64-bit
// application asked for in its System32 would land silently in another
// folder; %WINDIR%\Sysnative is the name under which a WOW64 process
// reaches the real System32. The companion moves names from the first to
// the second on the way to the driver and back on the way out, so the
// application sees its own names. A native-width companion has no
// redirection and changes nothing.
#pragma once

#include <cstddef>

namespace companion {

struct FileRedirection {
  const char* redirected;  // e.g. "C:\windows\system32"; NULL: no redirection
  const char* alias;       // e.g. "C:\windows\Sysnative"
};

// Rewrites `name` (NUL-terminated in `capacity` bytes) when it is `from`
// itself or lies inside it (compared without case, as Windows does) to the
// same place under `to`. False, with `name` untouched, when the result
// would not fit; true otherwise, also when there was nothing to rewrite.
bool MoveIntoFolder(char* name, size_t capacity, const char* from, const char* to);

}  // namespace companion
