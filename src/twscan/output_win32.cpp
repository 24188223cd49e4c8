// The files twscan writes, on Windows: its own calls, so that a temporary
// file can be removed while open and a failure says why in the system's
// words.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>

#include "twapp/system_error_win32.hpp"
#include "twscan/output.hpp"

namespace twscan {

namespace {

// A later system call may replace the code, so this is called before any clean-up.
std::string LastError() { return twapp::SystemErrorText(GetLastError()); }

// The temporary file open now (twscan writes one file at a time), for a
// process that ends at once; under its lock.
SRWLOCK OpenTemporaryLock = SRWLOCK_INIT;
// An empty string means that no temporary file is open. Being a fixed array, it can be read at the
// process's end without allocating.
char OpenTemporary[MAX_PATH + 8];

void NoteOpenTemporary(const std::string& name) {
  AcquireSRWLockExclusive(&OpenTemporaryLock);
  // A name that does not fit is noted as empty, since a shortened one could name another file.
  const size_t n = name.size() < sizeof OpenTemporary ? name.size() : 0;
  std::memcpy(OpenTemporary, name.data(), n);
  OpenTemporary[n] = '\0';
  ReleaseSRWLockExclusive(&OpenTemporaryLock);
}

// WriteFile counts in a DWORD, so a larger size goes out in parts of at most 1 GiB: 2.5 GiB takes
// parts of 1, 1 and 0.5 when each is written whole.
bool WriteAll(HANDLE file, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const DWORD part = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    // Success with nothing written counts as failure too, or the loop would never end.
    if (!WriteFile(file, bytes, part, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool SeekTo(HANDLE file, uint64_t offset, DWORD from) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, at, nullptr, from) != 0;
}

}  // namespace

bool OutputFile::Open(const std::string& name, std::string& error) {
  Discard();
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = "cannot write " + name + ": it is a folder";
    return false;
  }
  temporary_ = name + ".part";
  // CREATE_ALWAYS empties a .part file left by an earlier run. FILE_SHARE_DELETE is what lets
  // RemoveOpenTemporary delete the file while this handle is open.
  HANDLE file = CreateFileA(temporary_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot write " + name + ": " + LastError();
    temporary_.clear();
    return false;
  }
  file_ = file;
  NoteOpenTemporary(temporary_);
  name_ = name;
  size_ = 0;
  error_.clear();
  return true;
}

bool OutputFile::Failed(const char* what) {
  error_ = std::string(what) + " " + name_ + ": " + LastError();
  return false;
}

bool OutputFile::Write(const uint8_t* bytes, size_t size) {
  if (!file_) return false;
  if (!WriteAll(file_, bytes, size)) return Failed("cannot write");
  size_ += size;
  return true;
}

bool OutputFile::Patch(uint64_t offset, const uint8_t* bytes, size_t size) {
  // The size test comes first so that the subtraction cannot wrap; a patch never makes the file
  // longer.
  if (!file_ || size > size_ || offset > size_ - size) return false;
  if (!SeekTo(file_, offset, FILE_BEGIN) || !WriteAll(file_, bytes, size) || !SeekTo(file_, 0, FILE_END))
    return Failed("cannot write");
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (!file_) return false;
  // The data is forced out before the move, so that a write failing late is noticed while the
  // older file is still in place.
  bool ok = FlushFileBuffers(file_) || Failed("cannot write");
  if (!CloseHandle(file_) && ok) ok = Failed("cannot write");
  file_ = nullptr;
  // The name is withdrawn before the move, so a later RemoveOpenTemporary finds nothing to delete.
  NoteOpenTemporary("");
  if (ok && !MoveFileExA(temporary_.c_str(), name_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error_ = "cannot put " + name_ + " in place: " + LastError();
    ok = false;
  }
  if (!ok) {
    error = error_;
    DeleteFileA(temporary_.c_str());
  }
  temporary_.clear();
  return ok;
}

void OutputFile::Discard() {
  // Nothing is open after a Commit or an earlier Discard, and a committed file must not be
  // touched.
  if (!file_) return;
  CloseHandle(file_);
  file_ = nullptr;
  NoteOpenTemporary("");
  DeleteFileA(temporary_.c_str());
  temporary_.clear();
}

void OutputFile::RemoveOpenTemporary() {
  // Opened with FILE_SHARE_DELETE: it goes when the process's handle closes.
  AcquireSRWLockExclusive(&OpenTemporaryLock);
  // The lock is held through the deletion, so another thread cannot change the name halfway.
  if (OpenTemporary[0]) DeleteFileA(OpenTemporary);
  ReleaseSRWLockExclusive(&OpenTemporaryLock);
}

// In text mode the C runtime would write each 0x0A byte as 0x0D 0x0A and spoil the image data.
StandardOutput::StandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace twscan
