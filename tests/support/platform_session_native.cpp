/*
 * Answers the platform layer's process, pipe, thread, file, library, job and message calls from
 * records in memory, without starting a process or a thread. One State, reached through S(), holds
 * the objects, the answers chosen by the test and the records of what happened. A platform call
 * typically goes through Call, which logs and counts it and applies a chosen fault, then through
 * Find, Expect or Close, which check the handle against its record. Setters in native::session
 * shape later answers and getters read the records back. State lasts from one test to the next, so
 * Reset has to run between scenarios.
 */
#include "support/platform_session_native.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "version/file_names.h"

namespace {

using platform::Char16;
using platform::Handle;

// Close and Expect compare the kind exactly, so a job handed to ProcessClose is an error even
// though both are plain handles.
enum class Kind { Self, Std, Pipe, Process, Thread, File, Library, Job };

// Closing clears `open` but keeps the record, so a later use of the same handle can still be named
// and told from an unknown one.
struct Object {
  Kind kind;
  std::string name;
  uintptr_t value;
  bool open = true;
  bool inheritable = false;
  std::u16string path;  // files
};

struct State {
  // A record's index fixes its handle value, so entries are not removed before a reset; otherwise
  // two objects could share a value.
  std::vector<std::unique_ptr<Object>> objects;
  std::map<std::string, int> calls;  // per operation, for faults
  // Occurrence numbers count from 1 and are compared with the counter in `calls`.
  std::map<std::string, std::set<int>> failAt;
  std::vector<std::string> log, errors;
  std::map<std::string, int> closes;
  int pipesMade = 0;

  std::u16string modulePath = u"C:\\Program Files\\Orvale\\" ORVALE_NAME_DATA_SOURCE;
  std::u16string currentDirectory = u"C:\\Users\\scan\\Documents";
  std::map<std::u16string, std::u16string> environment;
  std::map<std::u16string, std::string> files;
  std::vector<native::session::FileOpening> fileOpenings;
  std::vector<native::session::Launch> launches;

  // WaitObject's answer for a process handle, given at once whatever the time limit.
  uint32_t proxyWait = platform::kWaitObject0;
  bool relayParks = true;    // found outside the module once marked parked
  bool relayRunning = true;  // a timed wait on the relay thread times out
  uint32_t lastError = 0;
  uint32_t currentThread = native::session::kCallerThreadId;

  std::deque<platform::ThreadMessage> relayQueue;
  bool relayPosted = false;  // a message posted since the queue was last looked at
  std::optional<uint32_t> proxyExitCode;  // set: the companion has ended
  std::vector<native::session::Post> posts;
  bool dsmLoads = true, dsmExports = true;
  std::vector<native::session::DsmCall> dsmCalls;
  std::vector<void*> flashes;

  State();
};

// Built on first use and not locked, so the calls here must come from one thread at a time.
State& S() {
  static State state;
  return state;
}

// Values with the top bit of their low half set, so that the command line
// shows them as negative numbers, and with a high half that must be dropped.
constexpr uintptr_t kFirstValue = uintptr_t(0x7FF0) << 32 | 0x80000010u;

// The value comes from the index: with the three starting objects in place, the next has index 3
// and gets kFirstValue + 12. The returned pointer stays good while the vector grows, because each
// Object has its own allocation; a reset ends it.
Object* Make(Kind kind, const std::string& name) {
  const uintptr_t value = kFirstValue + 4 * S().objects.size();
  S().objects.push_back(std::make_unique<Object>(Object{kind, name, value, true, false, {}}));
  return S().objects.back().get();
}

// Fills `objects` directly instead of calling Make, which would enter S() again while its static
// State is still being built. "self" must come first, since CurrentProcess takes the front record.
State::State() {
  const std::pair<Kind, const char*> always[] = {
      {Kind::Self, "self"}, {Kind::Std, "stdin"}, {Kind::Std, "stderr"}};
  for (const auto& [kind, name] : always)
    objects.push_back(std::make_unique<Object>(Object{kind, name, kFirstValue + 4 * objects.size(), true, false, {}}));
  environment[u"USERPROFILE"] = u"C:\\Users\\scan";
}

Handle ValueOf(const Object* object) { return reinterpret_cast<Handle>(object->value); }

// Finds closed records too, which lets Close tell a second close from a wrong handle. NULL matches
// nothing, as the values start at kFirstValue.
Object* Find(Handle handle) {
  for (auto& object : S().objects)
    if (object->value == reinterpret_cast<uintptr_t>(handle)) return object.get();
  return nullptr;
}

// Gives a printable name for whatever value the logic passes, so logging a bad handle cannot
// itself fail.
std::string Name(Handle handle) {
  if (!handle) return "null";
  if (reinterpret_cast<uintptr_t>(handle) == platform::kInvalidHandleValue) return "invalid";
  const Object* object = Find(handle);
  return object ? object->name : "unknown";
}

// Logs the call and tells whether it is the one chosen to fail.
bool Call(const std::string& operation, const std::string& names = {}) {
  State& s = S();
  s.log.push_back(names.empty() ? operation : operation + " " + names);
  // Counted before the lookup, so the first call is number 1. After Fail("PipeCreate", 2) the
  // first call finds no match and the second returns true; the third works again.
  const int count = ++s.calls[operation];
  const auto fail = s.failAt.find(operation);
  return fail != s.failAt.end() && fail->second.count(count) != 0;
}

// Logs before it checks, so a refused close shows in the log as well as in the errors. The count
// in `closes` rises only when an open object of the right kind was closed.
bool Close(Handle handle, Kind kind, const char* operation) {
  const std::string name = Name(handle);
  Call(operation, name);
  Object* object = Find(handle);
  if (!object || object->kind != kind || !object->open) {
    S().errors.push_back(std::string(operation) + " of " + name +
                         (object && !object->open ? " (already closed)" : " (wrong object)"));
    return false;
  }
  object->open = false;
  ++S().closes[name];
  return true;
}

// The check for calls that use an object without closing it: a wrong kind, a closed object or an
// unknown handle adds an error and gives nullptr.
Object* Expect(Handle handle, Kind kind, const char* operation) {
  Object* object = Find(handle);
  if (!object || object->kind != kind || !object->open) {
    S().errors.push_back(std::string(operation) + " given " + Name(handle));
    return nullptr;
  }
  return object;
}

std::u16string Text(const Char16* text) { return text ? std::u16string(text) : std::u16string(); }

// The system's convention: the length when it fits, else the size needed.
uint32_t CopyOut(const std::u16string& text, Char16* out, uint32_t capacity) {
  // For "abc", a capacity of 3 returns 4 and writes nothing; a capacity of 4 writes the text with
  // its terminator and returns 3. A result below the capacity therefore means success.
  if (text.size() + 1 > capacity) return uint32_t(text.size() + 1);
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return uint32_t(text.size());
}

// What LibraryProc hands out as DSM_Entry. Both identities must be non-null, as they are copied
// unchecked; the copies keep their content at the time of the call even if the caller changes them
// later.
TW_UINT16 TW_CALLINGSTYLE RecordingDsmEntry(TW_IDENTITY* origin, TW_IDENTITY* destination,
                                            TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                            TW_MEMREF pData) {
  native::session::DsmCall call{};
  std::memcpy(&call.origin, origin, sizeof call.origin);
  std::memcpy(&call.destination, destination, sizeof call.destination);
  call.dg = dg;
  call.dat = dat;
  call.msg = msg;
  // Only the pointer is kept, so a test may follow it only while the caller's data still exists.
  call.pData = pData;
  S().dsmCalls.push_back(call);
  S().log.push_back("DSM_Entry");
  return TWRC_SUCCESS;
}

}  // namespace

namespace native::session {

// Handle values start over as well, so a handle kept from before a reset may match a new object.
// Faults, counters and answers return to their defaults.
void Reset() { S() = State{}; }

// Occurrences count from the last reset, not from this call: once two PipeCreate calls have been
// made, asking for occurrence 1 has no effect.
void Fail(const std::string& operation, int occurrence) { S().failAt[operation].insert(occurrence); }

const std::vector<std::string>& Calls() { return S().log; }
// Keeps the log's order. The space after the operation makes the match a whole word, so "Thread"
// does not select "ThreadClose relay".
std::vector<std::string> CallsOf(const std::vector<std::string>& operations) {
  std::vector<std::string> chosen;
  for (const std::string& entry : S().log)
    for (const std::string& operation : operations)
      if (entry == operation || entry.rfind(operation + " ", 0) == 0) {
        chosen.push_back(entry);
        // Keeps an entry from being listed twice when `operations` names it twice.
        break;
      }
  return chosen;
}
const std::vector<std::string>& Errors() { return S().errors; }
// What the logic has yet to close. Filtering goes by kind, so a copy of a standard handle, which
// keeps the Std kind, is left out too.
std::vector<std::string> OpenObjects() {
  std::vector<std::string> names;
  for (auto& object : S().objects)
    if (object->open && object->kind != Kind::Self && object->kind != Kind::Std)
      names.push_back(object->name);
  return names;
}
// Counted by name, so a handle and its duplicate, which share a name, add to the same number.
int Closes(const std::string& name) {
  const auto it = S().closes.find(name);
  return it == S().closes.end() ? 0 : it->second;
}
std::string NameOf(Handle handle) { return Name(handle); }

void SetModulePath(const std::u16string& path) { S().modulePath = path; }
void SetCurrentDirectory(const std::u16string& directory) { S().currentDirectory = directory; }
void SetEnvironment(const std::u16string& name, std::optional<std::u16string> value) {
  if (value)
    S().environment[name] = *value;
  else
    S().environment.erase(name);
}
// FileOpen succeeds only for a path added here, whatever disposition it is given. Adding the path
// again replaces the content.
void AddFile(const std::u16string& path, const std::string& content) { S().files[path] = content; }
std::optional<std::string> FileContent(const std::u16string& path) {
  const auto it = S().files.find(path);
  if (it == S().files.end()) return std::nullopt;
  return it->second;
}
// The last match wins: after a pipe end is duplicated, two records carry its name and the copy's
// value is returned. 0 means no such object.
uintptr_t HandleValue(const std::string& name) {
  uintptr_t value = 0;  // the latest object of that name
  for (auto& object : S().objects)
    if (object->name == name) value = object->value;
  return value;
}
const std::vector<FileOpening>& FileOpenings() { return S().fileOpenings; }
const std::vector<Launch>& Launches() { return S().launches; }

void SetProxyWait(uint32_t result) { S().proxyWait = result; }
void SetRelay(bool parks, bool running) {
  S().relayParks = parks;
  S().relayRunning = running;
}
void SetLastError(uint32_t code) { S().lastError = code; }
void SetCurrentThread(uint32_t threadId) { S().currentThread = threadId; }

// Does not add to Posts(), so that list holds just what the logic sent through ThreadPost.
void PostToRelay(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  S().relayQueue.push_back({message, wParam, lParam});
  S().relayPosted = true;
}
// Read by MessageWaitOr and ProcessExitCode; WaitObject answers from proxyWait instead.
void EndProxy(uint32_t exitCode) { S().proxyExitCode = exitCode; }
const std::vector<Post>& Posts() { return S().posts; }
void SetDsm(bool loads, bool exportsEntry) {
  S().dsmLoads = loads;
  S().dsmExports = exportsEntry;
}
const std::vector<DsmCall>& DsmCalls() { return S().dsmCalls; }
const std::vector<void*>& Flashes() { return S().flashes; }

}  // namespace native::session

namespace platform {

Handle CurrentProcess() { return ValueOf(S().objects.front().get()); }

// On failure `*target` is left untouched. A successful copy is a new record with its own value,
// which needs its own close.
bool HandleDuplicate(Handle sourceProcess, Handle source, Handle targetProcess, Handle* target,
                     uint32_t access, bool inherit, uint32_t options) {
  const std::string name = Name(source);
  if (Call("HandleDuplicate", name + " access=" + std::to_string(access) +
                                  " inherit=" + std::to_string(inherit) +
                                  " options=" + std::to_string(options))) {
    // As the system does: the source is closed even when the copy fails.
    if (Object* object = Find(source); object && (options & kDuplicateCloseSource)) object->open = false;
    return false;
  }
  // Noted as an error, but the copy still goes ahead, so the test can follow the logic further.
  if (Name(sourceProcess) != "self" || Name(targetProcess) != "self")
    S().errors.push_back("HandleDuplicate across processes");
  Object* object = Find(source);
  if (!object || !object->open) {
    S().errors.push_back("HandleDuplicate of " + name);
    return false;
  }
  Object* copy;
  // Duplicating the current process gives a real process handle, which has to be closed, so it
  // becomes a Process record that OpenObjects reports.
  if (object->kind == Kind::Self) {
    copy = Make(Kind::Process, "application");
  } else {
    // A new value for the same object, as the system gives; the source value
    // is closed with DUPLICATE_CLOSE_SOURCE and must not be used again.
    copy = Make(object->kind, object->name);
    if (options & kDuplicateCloseSource) object->open = false;
  }
  copy->inheritable = inherit;
  *target = ValueOf(copy);
  return true;
}

bool ProcessCreate(const ProcessLaunch& launch, Handle* process, Handle* mainThread) {
  // Filled by position, so the order must follow the fields of Launch. The two empty lists at the
  // end are filled by the loops below.
  native::session::Launch record{Text(launch.application),
                               Text(launch.commandLine),
                               Text(launch.currentDirectory),
                               launch.inheritHandles,
                               launch.creationFlags,
                               launch.startupFlags,
                               launch.stdInput ? Name(launch.stdInput) : "",
                               launch.stdOutput ? Name(launch.stdOutput) : "",
                               launch.stdError ? Name(launch.stdError) : "",
                               {},
                               {}};
  for (uint32_t i = 0; i < launch.inheritedCount; ++i) record.inherited.push_back(Name(launch.inherited[i]));
  // A snapshot of what a child could inherit at this moment, taken whatever inheritHandles says;
  // handles closed or made later do not change it.
  for (auto& object : S().objects)
    if (object->open && object->inheritable) record.inheritable.push_back(object->name);
  S().launches.push_back(record);
  // Checked after the launch is recorded, so a creation that fails still appears in Launches().
  if (Call("ProcessCreate")) return false;
  *process = ValueOf(Make(Kind::Process, "companion"));
  *mainThread = ValueOf(Make(Kind::Thread, "companion.main"));
  return true;
}
// Ends nothing in the records: the handle stays open and still needs ProcessClose, and the exit
// code is only logged.
bool ProcessTerminate(Handle process, uint32_t exitCode) {
  Call("ProcessTerminate", Name(process) + " " + std::to_string(exitCode));
  return Expect(process, Kind::Process, "ProcessTerminate") != nullptr;
}
bool ProcessClose(Handle process) { return Close(process, Kind::Process, "ProcessClose"); }

uint32_t WaitObject(Handle object, uint32_t milliseconds) {
  const std::string name = Name(object);
  Call("WaitObject", name + " " + std::to_string(milliseconds));
  const Object* record = Find(object);
  if (!record || !record->open) {
    S().errors.push_back("WaitObject given " + name);
    // WAIT_FAILED, as the system returns for a bad handle.
    return 0xFFFFFFFF;
  }
  if (record->kind == Kind::Process) return S().proxyWait;
  // Nothing really waits. With relayRunning set, a limit of 5000 returns kWaitTimeout at once,
  // while an unlimited wait (0xFFFFFFFF) falls through and reports the thread ended.
  if (milliseconds != 0xFFFFFFFF && S().relayRunning) return kWaitTimeout;
  return kWaitObject0;  // a thread that has ended
}

bool PipeCreate(Handle* readEnd, Handle* writeEnd, uint32_t bufferBytes) {
  if (Call("PipeCreate", std::to_string(bufferBytes))) return false;
  // The first successful creation is "request" and later ones are "response". A creation chosen to
  // fail has already returned, so it does not use up a name.
  const std::string pipe = S().pipesMade++ == 0 ? "request" : "response";
  *readEnd = ValueOf(Make(Kind::Pipe, pipe + ".read"));
  *writeEnd = ValueOf(Make(Kind::Pipe, pipe + ".write"));
  return true;
}
bool PipeClose(Handle pipeEnd) { return Close(pipeEnd, Kind::Pipe, "PipeClose"); }

// The thread procedure is not run; a test that wants the relay's work done must call it itself.
Handle ThreadCreate(ThreadProc, uint32_t flags, uint32_t* threadId) {
  if (Call("ThreadCreate", "flags=" + std::to_string(flags))) return nullptr;
  *threadId = native::session::kRelayThreadId;
  return ValueOf(Make(Kind::Thread, "relay"));
}
// 1 is the earlier suspend count, as for a thread created suspended. No count is kept, so a second
// resume returns 1 as well.
uint32_t ThreadResume(Handle thread) {
  Call("ThreadResume", Name(thread));
  return Expect(thread, Kind::Thread, "ThreadResume") ? 1 : 0xFFFFFFFF;
}
bool ThreadTerminate(Handle thread, uint32_t exitCode) {
  Call("ThreadTerminate", Name(thread) + " " + std::to_string(exitCode));
  return Expect(thread, Kind::Thread, "ThreadTerminate") != nullptr;
}
bool ThreadClose(Handle thread) { return Close(thread, Kind::Thread, "ThreadClose"); }
// This and LastError return what the test set and leave no log entry. A failing call here does not
// change the last error.
uint32_t CurrentThreadId() { return S().currentThread; }
uint32_t LastError() { return S().lastError; }
bool ThreadQueueExit(Handle thread, uint32_t exitCode) {
  // A chosen fault returns false without an error entry; Errors() is for misuse of handles.
  if (Call("ThreadQueueExit", Name(thread) + " " + std::to_string(exitCode))) return false;
  return Expect(thread, Kind::Thread, "ThreadQueueExit") != nullptr;
}
void ThreadPark() { Call("ThreadPark"); }
// Makes a separate record from "relay", with its own close: opening kRelayThreadId gives "thread
// 7476".
Handle ThreadOpen(uint32_t threadId) {
  if (Call("ThreadOpen", std::to_string(threadId))) return nullptr;
  return ValueOf(Make(Kind::Thread, "thread " + std::to_string(threadId)));
}
bool ThreadOutsideModule(Handle thread, Handle) {
  Call("ThreadOutsideModule", Name(thread));
  return Expect(thread, Kind::Thread, "ThreadOutsideModule") && S().relayParks;
}


Handle FileOpen(const Char16* path, uint32_t access, uint32_t share, bool inherit,
                uint32_t disposition, uint32_t flags) {
  // Failure is the invalid handle value and not NULL, as with CreateFileW, so a caller's NULL test
  // would miss it.
  const Handle none = reinterpret_cast<Handle>(kInvalidHandleValue);
  S().fileOpenings.push_back({Text(path), access, share, inherit, disposition, flags});
  if (Call("FileOpen") || !S().files.count(Text(path))) return none;
  Object* file = Make(Kind::File, "log");
  file->inheritable = inherit;
  // FileSeek and FileWrite reach the content through this path, so what is written remains
  // readable after the handle is closed.
  file->path = Text(path);
  return ValueOf(file);
}
// Returns the file's size as the new position, whatever distance and method are given; both are
// only logged.
uint32_t FileSeek(Handle file, int32_t distance, uint32_t method) {
  Call("FileSeek", Name(file) + " " + std::to_string(distance) + " " + std::to_string(method));
  const Object* record = Expect(file, Kind::File, "FileSeek");
  return record ? uint32_t(S().files[record->path].size()) : 0xFFFFFFFF;
}
bool FileWrite(Handle file, const void* bytes, uint32_t count, uint32_t* written) {
  Call("FileWrite", Name(file) + " " + std::to_string(count));
  *written = 0;
  const Object* record = Expect(file, Kind::File, "FileWrite");
  if (!record) return false;
  // Writes go to the end of the content, with no file position kept.
  S().files[record->path].append(static_cast<const char*>(bytes), count);
  *written = count;
  return true;
}
bool FileClose(Handle file) { return Close(file, Kind::File, "FileClose"); }

uint32_t EnvironmentVariable(const Char16* name, Char16* out, uint32_t capacity) {
  if (Call("EnvironmentVariable")) return 0;
  const auto it = S().environment.find(Text(name));
  // An empty value looks the same as a missing one: both return 0.
  if (it == S().environment.end() || it->second.empty()) return 0;
  return CopyOut(it->second, out, capacity);
}
// Capacity comes before the buffer here, the reverse of EnvironmentVariable, as in the Windows
// calls.
uint32_t CurrentDirectory(uint32_t capacity, Char16* out) {
  if (Call("CurrentDirectory")) return 0;
  return CopyOut(S().currentDirectory, out, capacity);
}
uint32_t ModuleFileName(Handle, Char16* out, uint32_t capacity) {
  if (Call("ModuleFileName") || capacity == 0) return 0;
  const std::u16string& path = S().modulePath;
  // With a capacity of 5 and a longer path, four characters and a terminator are written and 5 is
  // returned. A result equal to the capacity thus means truncation, as a path that fits returns
  // less.
  if (path.size() + 1 > capacity) {  // truncated, as GetModuleFileNameW does
    std::copy(path.begin(), path.begin() + (capacity - 1), out);
    out[capacity - 1] = 0;
    return capacity;
  }
  return CopyOut(path, out, capacity);
}
uint32_t FullPath(const Char16* path, uint32_t capacity, Char16* out, Char16** filePart) {
  if (Call("FullPath")) return 0;
  std::u16string full = Text(path);
  // Only a drive letter, colon and backslash count as absolute; other text is joined to the
  // current directory. Parts such as ".." are not resolved.
  const bool absolute = full.size() >= 3 && full[1] == u':' && full[2] == u'\\';
  if (!absolute) full = S().currentDirectory + u"\\" + full;
  const uint32_t result = CopyOut(full, out, capacity);
  // The file part points into `out`, so it is set only when the text was written there. For
  // "C:\Users\scan" the last backslash is at 8 and the part starts at out + 9; a path ending in a
  // backslash gives nullptr.
  if (result < capacity) {
    const size_t slash = full.rfind(u'\\');
    *filePart = slash == std::u16string::npos || slash + 1 == full.size() ? nullptr : out + slash + 1;
  }
  return result;
}

// Reports no message even when relayQueue holds some, and removes none.
bool MessagePeek(uint32_t first, uint32_t last, uint32_t removeFlags) {
  Call("MessagePeek", std::to_string(first) + " " + std::to_string(last) + " " +
                          std::to_string(removeFlags));
  return false;
}
bool ThreadPost(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Call("ThreadPost", std::to_string(threadId) + " " + std::to_string(message));
  S().posts.push_back({threadId, message, wParam, lParam});
  // Posts to the relay also enter its queue, where MessageTake finds them; posts to other threads
  // are only recorded.
  if (threadId == native::session::kRelayThreadId) native::session::PostToRelay(message, wParam, lParam);
  return true;
}

Handle LibraryLoad(const char* name) {
  if (Call("LibraryLoad", name) || !S().dsmLoads || std::string(name) != "TWAINDSM.dll")
    return nullptr;
  return ValueOf(Make(Kind::Library, "dsm"));
}
void* LibraryProc(Handle library, const char* name) {
  Call("LibraryProc", Name(library) + " " + name);
  if (!Expect(library, Kind::Library, "LibraryProc") || !S().dsmExports ||
      std::string(name) != "DSM_Entry")
    return nullptr;
  return reinterpret_cast<void*>(&RecordingDsmEntry);
}
bool LibraryFree(Handle library) { return Close(library, Kind::Library, "LibraryFree"); }
bool WindowFlash(void* window, bool invert) {
  Call("WindowFlash", std::to_string(invert));
  // The window goes to Flashes() and not to the log, whose entry holds just the invert flag.
  S().flashes.push_back(window);
  return true;
}

// ---- Reliability ----------------------------------------------------------------

Handle JobCreateKillOnClose() {
  if (Call("JobCreateKillOnClose")) return nullptr;
  return ValueOf(Make(Kind::Job, "job"));
}
// Checks both handles but stores no link, so closing the job leaves the process record as it is. A
// bad job stops the check before the process is looked at.
bool JobAssign(Handle job, Handle process) {
  if (Call("JobAssign", Name(job) + " " + Name(process))) return false;
  return Expect(job, Kind::Job, "JobAssign") && Expect(process, Kind::Process, "JobAssign");
}
bool JobClose(Handle job) { return Close(job, Kind::Job, "JobClose"); }
// `*code` is written even when the handle is refused, so callers must look at the result first.
bool ProcessExitCode(Handle process, uint32_t* code) {
  Call("ProcessExitCode", Name(process));
  *code = S().proxyExitCode.value_or(259);  // STILL_ACTIVE
  return Expect(process, Kind::Process, "ProcessExitCode") != nullptr;
}

uint32_t MessageWaitOr(Handle object, uint32_t milliseconds) {
  Call("MessageWaitOr", Name(object) + " " + std::to_string(milliseconds));
  // The process is tested before the messages, so when both are ready its end is what the caller
  // learns. With a bad handle, Expect notes the error and the messages are still considered.
  if (object && Expect(object, Kind::Process, "MessageWaitOr") && S().proxyExitCode) return kWaitObject0;
  // Messages come after the handles in the numbering: kWaitObject0 + 1 with an object,
  // kWaitObject0 without one.
  if (S().relayPosted) return kWaitObject0 + (object ? 1 : 0);
  // Nothing could wake the caller here, so the case becomes an error and a failed wait instead of
  // a test that hangs.
  S().errors.push_back("MessageWaitOr would wait for good");
  return 0xFFFFFFFF;
}
void MessageWaitSent(uint32_t milliseconds) { Call("MessageWaitSent", std::to_string(milliseconds)); }
bool MessageTake(ThreadMessage* message, uint32_t first, uint32_t last) {
  Call("MessageTake", std::to_string(first) + " " + std::to_string(last));
  // Cleared even if nothing matches or more messages remain, so the caller must take until false
  // before it waits again. After two posts and one take, MessageWaitOr does not report the message
  // still queued.
  S().relayPosted = false;
  auto& queue = S().relayQueue;
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    // WM_QUIT is taken whatever the range, as Windows does.
    if (it->message == kWmQuit || (it->message >= first && it->message <= last)) {
      *message = *it;
      // The message is copied out first, and the return follows at once because erasing
      // invalidates the loop's iterator.
      queue.erase(it);
      return true;
    }
  }
  return false;
}

// The hold is a Library record, so it stays in OpenObjects() until one of the two release calls
// below ends it.
Handle ModuleHold(const void*) {
  if (Call("ModuleHold")) return nullptr;
  return ValueOf(Make(Kind::Library, "module"));
}
bool ModuleReleaseOnNewThread(Handle module) {
  // A chosen fault leaves the module held, so the caller still owes a release.
  if (Call("ModuleReleaseOnNewThread", Name(module))) return false;
  Object* object = Expect(module, Kind::Library, "ModuleReleaseOnNewThread");
  if (!object) return false;
  object->open = false;
  ++S().closes[object->name];
  return true;
}
// Returns to its caller, unlike the system's call, which ends the thread; code placed after it
// does run under test.
void ModuleReleaseAndExitThread(Handle module, uint32_t exitCode) {
  Close(module, Kind::Library, "ModuleReleaseAndExitThread");
  // Relies on Close having just logged its entry, to which the exit code is added:
  // "ModuleReleaseAndExitThread module 0".
  S().log.back() += " " + std::to_string(exitCode);
}

// A fixed time makes any text built from it the same on every run.
TimeOfDay LocalTime() { return {9, 5, 7, 42}; }

}  // namespace platform
