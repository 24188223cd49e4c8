/*
 * Writes image bytes through C stdio, to a named file or to standard output. For a file, Open
 * starts a temporary, Write appends to it, Patch rewrites bytes already written, and one Commit or
 * Discard ends it. A null file_ means that nothing is open, and size_ counts the bytes appended,
 * which bounds what Patch may touch. Failed writes leave their reason in error_ for Error() to
 * return.
 */
#include "twscan/output.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace twscan {
namespace {

// Plain fseek takes a long, which has 32 bits on Windows and stops at 2 GB, hence the 64-bit call
// of each platform.
int Seek(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

int SeekEnd(std::FILE* file) {
#ifdef _WIN32
  return _fseeki64(file, 0, SEEK_END);
#else
  return fseeko(file, 0, SEEK_END);
#endif
}

// Replaces `to` with `from`; the system's reason when it cannot.
bool Replace(const std::string& from, const std::string& to, std::string& reason) {
#ifdef _WIN32
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                 text, sizeof text, nullptr);
  reason = text;
  // System messages end in a full stop and a line break, which would split the one-line error this
  // reason is appended to.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
    reason.pop_back();
  return false;
#else
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  reason = std::strerror(errno);
  return false;
#endif
}

}  // namespace

bool OutputFile::Open(const std::string& name, std::string& error) {
  // Opening again drops a file that was not committed, along with its temporary.
  Discard();
  struct stat info{};
  // A folder of that name would otherwise stop only the rename in Commit, after the scan was done.
  if (stat(name.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
    error = "cannot write " + name + ": it is a folder";
    return false;
  }
  temporary_ = name + ".part";
  file_ = std::fopen(temporary_.c_str(), "w+b");
  if (!file_) {
    error = "cannot write " + name + ": " + std::strerror(errno);
    return false;
  }
  name_ = name;
  size_ = 0;
  error_.clear();
  return true;
}

bool OutputFile::Failed(const char* what) {
  error_ = std::string(what) + " " + name_ + ": " + std::strerror(errno);
  return false;
}

bool OutputFile::Write(const uint8_t* bytes, size_t size) {
  if (!file_) return false;
  // Cleared first, so that a failure which sets no errno does not report the reason of an older
  // one.
  errno = 0;
  if (size && std::fwrite(bytes, 1, size, file_) != size) return Failed("cannot write");
  size_ += size;
  return true;
}

bool OutputFile::Patch(uint64_t offset, const uint8_t* bytes, size_t size) {
  // Subtracting avoids a sum that could wrap: with 100 bytes written and a size of 4, the last
  // offset accepted is 96.
  if (!file_ || size > size_ || offset > size_ - size) return false;
  errno = 0;
  // The position must go back to the end, because Write appends wherever the file stands.
  if (Seek(file_, offset) != 0 || std::fwrite(bytes, 1, size, file_) != size || SeekEnd(file_) != 0)
    return Failed("cannot write");
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (!file_) return false;
  errno = 0;
  // Buffered bytes may meet a full disk only now, so this has to succeed before the old file is
  // replaced.
  bool ok = std::fflush(file_) == 0 || Failed("cannot write");
  if (std::fclose(file_) != 0 && ok) ok = Failed("cannot write");
  file_ = nullptr;
  std::string reason;
  // The rename comes after fclose because Windows does not move a file that stdio still holds
  // open.
  if (ok && !Replace(temporary_, name_, reason)) {
    error_ = "cannot put " + name_ + " in place: " + reason;
    ok = false;
  }
  if (!ok) {
    error = error_;
    std::remove(temporary_.c_str());
  }
  return ok;
}

void OutputFile::Discard() {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(temporary_.c_str());
}

StandardOutput::StandardOutput() {
#ifdef _WIN32
  // In text mode Windows would write every 0x0A byte of the image as 0x0D 0x0A.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool StandardOutput::Write(const uint8_t* bytes, size_t size) {
  errno = 0;
  if (size && std::fwrite(bytes, 1, size, stdout) != size) {
    error_ = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
  }
  size_ += size;
  return true;
}

bool StandardOutput::Flush() {
  errno = 0;
  if (std::fflush(stdout) == 0) return true;
  error_ = std::string("cannot write standard output: ") + std::strerror(errno);
  return false;
}

}  // namespace twscan
