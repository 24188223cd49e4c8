// The files twscan writes, natively: the C library's streams.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "twscan/output.hpp"

namespace twscan {

namespace {

std::FILE* Stream(void* file) { return static_cast<std::FILE*>(file); }

int Seek(void* file, uint64_t offset, int from) { return fseeko(Stream(file), static_cast<off_t>(offset), from); }

}  // namespace

bool OutputFile::Open(const std::string& name, std::string& error) {
  // A file still open from an earlier Open is dropped with its temporary before the names are
  // reused.
  Discard();
  struct stat info{};
  // Found here, before the scan, rather than when the rename fails at Commit. A name that does not
  // exist yet makes stat fail and is accepted.
  if (stat(name.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
    error = "cannot write " + name + ": it is a folder";
    return false;
  }
  temporary_ = name + ".part";
  std::FILE* file = std::fopen(temporary_.c_str(), "w+b");
  if (!file) {
    error = "cannot write " + name + ": " + std::strerror(errno);
    temporary_.clear();
    return false;
  }
  file_ = file;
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
  errno = 0;
  if (size && std::fwrite(bytes, 1, size, Stream(file_)) != size) return Failed("cannot write");
  size_ += size;
  return true;
}

bool OutputFile::Patch(uint64_t offset, const uint8_t* bytes, size_t size) {
  // Only bytes already written can be replaced. Testing size first keeps size_ - size from
  // wrapping: with size_ 100 and size 4, 96 is the last offset accepted.
  if (!file_ || size > size_ || offset > size_ - size) return false;
  errno = 0;
  // The seek back to the end lets the next Write append; size_ stays as it is because nothing was
  // added.
  if (Seek(file_, offset, SEEK_SET) != 0 || std::fwrite(bytes, 1, size, Stream(file_)) != size ||
      Seek(file_, 0, SEEK_END) != 0)
    return Failed("cannot write");
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (!file_) return false;
  errno = 0;
  // Buffered bytes may meet a full disk only now. The stream is closed even so, and a failure to
  // close does not replace an earlier message.
  bool ok = std::fflush(Stream(file_)) == 0 || Failed("cannot write");
  if (std::fclose(Stream(file_)) != 0 && ok) ok = Failed("cannot write");
  file_ = nullptr;
  if (ok && std::rename(temporary_.c_str(), name_.c_str()) != 0) {
    error_ = "cannot put " + name_ + " in place: " + std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    error = error_;
    std::remove(temporary_.c_str());
  }
  temporary_.clear();
  return ok;
}

void OutputFile::Discard() {
  // After Commit file_ is null, so the destructor's call leaves the finished file alone.
  if (!file_) return;
  std::fclose(Stream(file_));
  file_ = nullptr;
  std::remove(temporary_.c_str());
  temporary_.clear();
}

StandardOutput::StandardOutput() = default;

}  // namespace twscan
