// The line the companion leaves when a fault no one handled ends it: a
// driver's access violation, named by the module it happened in and the
// offset there, so that a bug report points at the driver.
#pragma once

#include <cstddef>
#include <cstdint>

namespace companion {

struct Fault {
  uint32_t code;           // the exception code, e.g. 0xC0000005
  const char* module;      // the file name of the module at the address, or NULL
  uint64_t offset;         // in that module, or the address itself without one
  bool hasAccess;          // an access violation says what it touched
  bool wrote;
  uint64_t accessed;
  uint32_t thread;
};

// "access violation writing 0x0000000000000000 at VirtualScanner64.ds+0x1a2b
// on thread 84"
void DescribeFault(const Fault& fault, char* out, size_t capacity);

// The short form the application hears: "exception 0xC0000005 in
// VirtualScanner64.ds+0x1a2b" (or "at 0x... in no module").
void SummarizeFault(const Fault& fault, char* out, size_t capacity);

}  // namespace companion
