// The test application's side of the session rig: a scratch folder holding the
// real data source, the scripted companion as Ferrox.exe and, when asked,
// the recording DSM as TWAINDSM.dll; the environment the companion and the
// DSM stand-in read; and counts of what the process owns, to show that a
// session leaves nothing behind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "twain/twain.hpp"
#include "version/file_names.h"

namespace rig {

struct Options {
  bool withCompanion = true;
  bool withDsm = false;  // TWAINDSM.dll copied into the folder (not loaded)
};

// A fresh folder per instance: <temp>\orvale-session-<pid>-<n>\, with
// "home" (the USERPROFILE the tests set) and "work" (a current directory
// apart from the module's) inside. Removed with everything in it at the end.
class Folder {
 public:
  explicit Folder(const Options& options = {});
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::wstring& Path() const { return path_; }  // with a trailing backslash
  std::wstring Module() const { return path_ + L"" ORVALE_NAME_DATA_SOURCE; }
  std::wstring Dsm() const { return path_ + L"TWAINDSM.dll"; }
  std::wstring Home() const { return path_ + L"home"; }
  std::wstring Work() const { return path_ + L"work"; }
  std::wstring Log() const { return Home() + L"\\" ORVALE_NAME_LOG; }
  std::wstring ReportFile() const { return path_ + L"report.txt"; }
  std::wstring DsmRecordFile() const { return path_ + L"dsm.txt"; }

  // Points ORVALE_SESSION_REPORT, ORVALE_DSM_RECORD and USERPROFILE here and
  // sets the companion's script.
  void Prepare(const std::string& script) const;

 private:
  std::wstring path_;
};

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
void SetVariable(const wchar_t* name, const std::wstring* value);  // nullptr: unset

// The whole file, or "" when it does not exist; Exists tells them apart.
std::string ReadFile(const std::wstring& path);
bool Exists(const std::wstring& path);
void WriteFile(const std::wstring& path, const std::string& content);

// Lines of a report file; WaitForLine polls until one starts with `prefix`
// or `milliseconds` pass, and returns it ("" on timeout).
std::vector<std::string> Lines(const std::wstring& path);
std::string WaitForLine(const std::wstring& path, const std::string& prefix, DWORD milliseconds = 10000);
std::string Value(const std::vector<std::string>& lines, const std::string& prefix);

// What this process owns.
int ThreadCount();
std::vector<DWORD> ThreadIds();
// Live companions (Ferrox.exe) whose parent is this process. Other children
// are not the session's: Wine starts its desktop process, explorer.exe, as
// a child of whichever process first needs it, and it outlives the test.
int ChildProcessCount();
int HandleCount();        // by probing the handle table
// Polls `count` until it reports `expected` or `milliseconds` pass; returns
// the last count.
int Settle(int (*count)(), int expected, DWORD milliseconds = 5000);

TW_IDENTITY MakeIdentity(TW_UINT32 id, const char* product);

using DsEntryProc = TW_UINT16(TW_CALLINGSTYLE*)(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                                                TW_UINT16 msg, TW_MEMREF data);

}  // namespace rig
