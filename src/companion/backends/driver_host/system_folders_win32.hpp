// What the driver host asks of Windows: text in the system's ANSI code
// page (TWAIN's) and wide (file names), the folders and files it looks
// for, and the version of a loaded module.
#pragma once

#include <windows.h>

#include <string>

namespace companion {

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

// This program's folder, with its trailing backslash; empty on failure.
std::wstring ProgramFolder();
// The system's DSM of this build's bitness, never one found along the
// search path: TWAINDSM.dll in the system folder (SysWOW64's for a 32-bit
// process on 64-bit Windows) and, for a 32-bit build where that is missing,
// the TWAIN 1.x twain_32.dll, which lives in the Windows folder itself.
// `fellBack` says the second was taken; empty when neither is there.
std::wstring SystemDsmPath(bool& fellBack);
// The DSM's source folder of this build's bitness (%WINDIR%\twain_64 or
// twain_32), with its trailing backslash.
std::wstring SourceFolder();
// `file` as given in Ferrox.ini: absolute, or relative to SourceFolder().
std::wstring DriverPath(const std::wstring& file);
bool FileExists(const std::wstring& path);
// Under WOW64 (a 32-bit companion on 64-bit Windows): the system folder,
// which the system redirects for this process, and %WINDIR%\Sysnative, the
// name that reaches it anyway, in the ANSI code page of TWAIN's file names.
// False for a native process.
bool RedirectedSystemFolder(std::string& folder, std::string& alias);
// `path` as a 64-bit program names the file, for the log: under WOW64 the
// system folder this process sees is SysWOW64, which a 64-bit reader of
// "system32" would take for another folder.
std::string NativeName(const std::wstring& path);
// "2.5.0.1" from a loaded module's version resource, or "no version".
std::string ModuleVersion(HMODULE module);

}  // namespace companion
