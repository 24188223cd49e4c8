// The companion's whole command line: four decimal numbers separated by
// blanks, with no program name in front (the first number stands where one
// usually stands): the relay thread's id, a handle of the application's
// process, the
// request pipe's read end and the response pipe's write end. Each is the
// low 32 bits of its value written as a signed number.
#pragma once

#include <cstdint>

namespace companion {

struct CommandLine {
  uint32_t relayThreadId;
  int32_t applicationProcess;
  int32_t requestRead;
  int32_t responseWrite;
};

// False for anything but exactly four such numbers.
bool ParseCommandLine(const wchar_t* text, CommandLine& out);

}  // namespace companion
