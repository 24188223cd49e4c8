/*
 * Puts a Fault into words, in a long form for the log and a short one for the application. Both
 * use only fixed buffers, and snprintf cuts the result to the caller's capacity.
 */
#include "companion/process/crash_trace.hpp"

#include <cinttypes>
#include <cstdio>

namespace companion {

namespace {

struct CodeName {
  uint32_t code;
  const char* name;
};
constexpr CodeName kCodeNames[] = {
    {0xC0000005, "access violation"},       {0xC000001D, "illegal instruction"},
    {0xC0000094, "integer division by zero"}, {0xC00000FD, "stack overflow"},
    {0xC0000096, "privileged instruction"}, {0xC0000006, "page fault in a mapped file"},
    {0x80000003, "breakpoint"},             {0xC0000409, "stack buffer overrun"},
    {0xC0000374, "heap corruption"},
};

}  // namespace

void DescribeFault(const Fault& f, char* out, size_t capacity) {
  const char* name = nullptr;
  for (const CodeName& c : kCodeNames)
    if (c.code == f.code) name = c.name;
  char what[64];
  // A code without an entry in the table keeps its number: 0xE06D7363 becomes "exception
  // 0xE06D7363".
  if (name) std::snprintf(what, sizeof what, "%s", name);
  else std::snprintf(what, sizeof what, "exception 0x%08" PRIX32, f.code);
  char access[48] = "";
  if (f.hasAccess)
    std::snprintf(access, sizeof access, " %s 0x%016" PRIX64, f.wrote ? "writing" : "reading",
                  f.accessed);
  // Room for a file name of 259 characters, "+0x", 16 hex digits and the terminator: 279 bytes.
  char where[320];
  if (f.module) std::snprintf(where, sizeof where, "%s+0x%" PRIx64, f.module, f.offset);
  else std::snprintf(where, sizeof where, "0x%016" PRIX64 " (in no module)", f.offset);
  std::snprintf(out, capacity, "%s%s at %s on thread %" PRIu32, what, access, where, f.thread);
}

// Gives the code as a number even when the table has a name for it, and leaves out the access and
// the thread.
void SummarizeFault(const Fault& f, char* out, size_t capacity) {
  if (f.module)
    std::snprintf(out, capacity, "exception 0x%08" PRIX32 " in %s+0x%" PRIx64, f.code, f.module, f.offset);
  else
    std::snprintf(out, capacity, "exception 0x%08" PRIX32 " at 0x%016" PRIX64 " in no module", f.code,
                  f.offset);
}

}  // namespace companion
