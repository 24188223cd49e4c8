// Test helpers that play the data source's part: Ferrox.exe started with
// two pipes and the four numbers, requests built byte for byte, and the
// standalone scanner loaded like a DSM loads it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/messages.hpp"
#include "twain/twain.hpp"

namespace wine_peer {

using Bytes = std::vector<uint8_t>;

// The folder of this test program, where the build puts our binaries.
std::wstring BinaryFolder();

// A request: header, origin (zeros), DG / DAT / MSG and the body.
Bytes Request(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, const Bytes& body = {}, bool withBody = false);

struct Response {
  bool ok = false;  // one read, whose header holds
  uint32_t returnCode = 0;
  uint32_t raisedThrough = 0;  // the number of the last notification raised while served
  Bytes body;
  uint32_t bytesRead = 0;
};

// Ferrox.exe as the data source starts it: suspended, inheriting its pipe
// ends and a handle of this process, resumed once this thread has a queue.
class Companion {
 public:
  // `responseBuffer` sizes the response pipe (the data source's is kPipeBytes).
  bool Start(const std::wstring& folder, DWORD responseBuffer = protocol::kPipeBytes);
  ~Companion();
  Response Exchange(const Bytes& request);
  bool WriteRaw(const Bytes& bytes);
  Response ReadResponse();
  // Bytes of a response waiting in the pipe, without reading them.
  DWORD ResponseBytesWaiting() const;
  // Closes this side's pipe ends; true when the companion ends in time.
  bool StopWithin(DWORD milliseconds);
  HANDLE process() const { return process_; }

 private:
  HANDLE requestWrite_ = nullptr;
  HANDLE responseRead_ = nullptr;
  HANDLE process_ = nullptr;
};

// The thread messages the companion posted to this thread.
std::vector<MSG> TakeRelayMessages(DWORD waitMilliseconds);

}  // namespace wine_peer
