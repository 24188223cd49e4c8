// The files twscan writes. A file is opened before the scan that fills it,
// written into a temporary sibling (NAME.part) and put in place only once
// complete, so a failure leaves no partial file and keeps an older file of
// that name as it was. A failure to write says why in the system's words
// (on Windows its own messages, since the C runtime's errno loses the
// reason: a full disk came out as "Invalid argument").
#pragma once

#include <cstdio>
#include <string>

#include "twscan/document.hpp"

namespace twscan {

class OutputFile final : public Sink {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override { Discard(); }

  // Checks the name and creates the temporary file; error says why not.
  bool Open(const std::string& name, std::string& error);
  // Closes the temporary file and moves it onto the name.
  bool Commit(std::string& error);
  // Removes the temporary file; the name keeps what it had.
  void Discard();
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Name() const { return name_; }
  // Removes the temporary file open now, from any thread, for a process
  // that is about to end at once (a second Ctrl-C). Windows only.
  static void RemoveOpenTemporary();

  bool Write(const uint8_t* bytes, size_t size) override;
  bool Patch(uint64_t offset, const uint8_t* bytes, size_t size) override;
  uint64_t Size() const override { return size_; }
  std::string Error() const override { return error_; }

 private:
  bool Failed(const char* what);

  // The temporary file: a Windows handle (opened so that it can be removed
  // while open, for an interrupted scan; output_win32.cpp) or a C stream
  // natively (output_native.cpp).
  void* file_ = nullptr;
  std::string name_, temporary_, error_;
  uint64_t size_ = 0;
};

// Standard output, for a single page without -o.
class StandardOutput final : public Sink {
 public:
  StandardOutput();
  bool Write(const uint8_t* bytes, size_t size) override;
  bool Patch(uint64_t, const uint8_t*, size_t) override { return false; }
  uint64_t Size() const override { return size_; }
  std::string Error() const override { return error_; }
  bool Flush();

 private:
  uint64_t size_ = 0;
  std::string error_;
};

}  // namespace twscan
