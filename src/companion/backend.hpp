// What the companion drives: anything with a DS_Entry. The virtual scanner
// is linked in and is the default; a 32-bit driver loaded through a 32-bit
// DSM fits the same seam later.
#pragma once

#include "twain/twain.hpp"

namespace companion {

struct Backend {
  const char* name;
  DSENTRYPROC entry;
  // Takes every block from the entry point's functions and never locks one
  // any other way, so large blocks may be sections (see entry_point.hpp).
  bool sectionBlocks;
};

// The built-in virtual scanner. Its notifications reach the companion's
// DSM entry point (CompanionEntryPoint) as soon as the triplet that raised
// them has returned.
Backend VirtualScannerBackend();

}  // namespace companion
