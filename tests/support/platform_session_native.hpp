// The native stand-in of the session's and the relay's platform calls:
// every kernel object they make is a record with a kind and a name, every
// call is written to a log in order, and any call can be made to fail.
// Closing an object of the wrong kind, one that is not open, or one that
// was never made is written to Errors(), so a test sees each close.
//
// Names: the first pipe's ends are "request.read" / "request.write", the
// second's "response.read" / "response.write"; "job" the companion's job;
// "relay" is the thread, "application" the process handle duplicated from "self",
// "companion" and "companion.main" what the process creation returns, "log" the
// opened log file, "dsm" the loaded library, "stdin" / "stderr" the
// standard handles.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ds/platform.hpp"
#include "twain/twain.hpp"

namespace native::session {

void Reset();

// ---- Faults ------------------------------------------------------------------
// The `occurrence`-th call of `operation` (a platform function's name)
// fails as that function reports failure; each call adds one failing call.
void Fail(const std::string& operation, int occurrence = 1);

// ---- What happened -------------------------------------------------------------
// One entry per call: "Operation" then the names of the objects it was
// given, e.g. "PipeClose request.read".
const std::vector<std::string>& Calls();
// Only the entries that start with one of `operations`.
std::vector<std::string> CallsOf(const std::vector<std::string>& operations);
const std::vector<std::string>& Errors();
std::vector<std::string> OpenObjects();  // names, not counting "self" and the std handles
int Closes(const std::string& name);
std::string NameOf(platform::Handle handle);

// ---- The system around the module ------------------------------------------------
constexpr uint32_t kRelayThreadId = 0x1d34;
constexpr uint32_t kCallerThreadId = 0x0777;
void SetModulePath(const std::u16string& path);
void SetCurrentDirectory(const std::u16string& directory);
void SetEnvironment(const std::u16string& name, std::optional<std::u16string> value);
void AddFile(const std::u16string& path, const std::string& content = {});
std::optional<std::string> FileContent(const std::u16string& path);  // nullopt: no such file
// The handle value the stand-in gives each object, as the command line
// carries it: low 32 bits of these are what the logic must print.
uintptr_t HandleValue(const std::string& name);

struct FileOpening {
  std::u16string path;
  uint32_t access, share;
  bool inherit;
  uint32_t disposition, flags;
};
const std::vector<FileOpening>& FileOpenings();

struct Launch {
  std::u16string application, commandLine, currentDirectory;
  bool inheritHandles;
  uint32_t creationFlags, startupFlags;
  std::string stdInput, stdOutput, stdError;  // names, "" for none
  std::vector<std::string> inheritable;       // open inheritable objects at the call
  std::vector<std::string> inherited;         // the launch's list of handles to inherit
};
const std::vector<Launch>& Launches();

// ---- Waits ------------------------------------------------------------------------
// What WaitObject reports for the companion process; whether the relay, once
// marked parked, is found outside the module, and whether a timed wait on
// its thread times out (a wait without limit always sees it end).
void SetProxyWait(uint32_t result);
void SetRelay(bool parks, bool running);
void SetLastError(uint32_t code);
void SetCurrentThread(uint32_t threadId);  // what CurrentThreadId returns
// The companion's process ends with `exitCode`: from now on a wait on it
// reports it signalled.
void EndProxy(uint32_t exitCode);

// ---- The relay's queue, the DSM and the windows ---------------------------------
// Messages posted to kRelayThreadId (by the tests or by the logic) are
// queued; MessageTake takes the first one in its range, or WM_QUIT, and
// MessageWaitOr reports a message only when one was posted since the last
// MessageTake. LocalTime is always 09:05:07.042. ModuleHold gives a library
// named "module".
void PostToRelay(uint32_t message, uintptr_t wParam, intptr_t lParam);
struct Post {
  uint32_t threadId, message;
  uintptr_t wParam;
  intptr_t lParam;
};
const std::vector<Post>& Posts();  // every ThreadPost, in order

// TWAINDSM.dll: whether it loads, and whether it exports DSM_Entry.
void SetDsm(bool loads, bool exportsEntry);
struct DsmCall {
  TW_IDENTITY origin, destination;
  TW_UINT32 dg;
  TW_UINT16 dat, msg;
  TW_MEMREF pData;
};
const std::vector<DsmCall>& DsmCalls();
const std::vector<void*>& Flashes();

}  // namespace native::session
