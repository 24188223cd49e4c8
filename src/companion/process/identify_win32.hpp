// Ferrox.exe --identify PATH.ds: the setup tool asks a driver of this
// program's bitness for its identity (a 64-bit tool cannot load a 32-bit
// driver). The answer, on standard output, is Ferrox.ini's own [identity]
// section, so that the tool reads it with the same code that reads the file:
//
//   [identity]
//   manufacturer=...            (the nine keys of ferrox_ini.hpp)
//
// exit status 0; otherwise one line "error=<reason>" and exit status 1.
// A driver that faults ends the program through the crash trace, whose
// "fault:" line goes to standard output too (exit status 3).
#pragma once

namespace companion {

// The .ds path when `commandLine` is "--identify PATH" (the path may be
// quoted; a program name may come first), else nullptr; `path` holds it.
const wchar_t* IdentifyRequest(const wchar_t* commandLine, wchar_t* path, unsigned capacity);

int RunIdentify(const wchar_t* path);

}  // namespace companion
