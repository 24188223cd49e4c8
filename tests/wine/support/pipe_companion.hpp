// A test fixture for the data source's logic over real anonymous pipes,
// with a thread of the test playing the companion.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "ds/entry.hpp"
#include "ds/session.hpp"
#include "protocol/messages.hpp"

namespace wine_test {

class PipeCompanionTest : public ::testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;

  void SetUp() override {
    ASSERT_TRUE(CreatePipe(&requestRead, &requestWrite, nullptr, protocol::kPipeBytes));
    ASSERT_TRUE(CreatePipe(&responseRead, &responseWrite, nullptr, protocol::kPipeBytes));
    ds::Module = {};
    ds::Module.session.requestWrite = requestWrite;
    ds::Module.session.responseRead = responseRead;
  }
  // The data source's ends close first, so a companion still waiting on a
  // pipe after a failed check sees it break instead of hanging the test.
  void TearDown() override {
    Close(requestWrite);
    Close(responseRead);
    Finish();
    Close(requestRead);
    Close(responseWrite);
    ds::Module = {};
  }
  static void Close(HANDLE& end) {
    if (end) CloseHandle(end);
    end = nullptr;
  }

  // The companion answers `calls` requests, each with one read and one
  // write, and keeps what it read in `requests`.
  void Serve(int calls, std::function<Bytes(const Bytes&)> answer) {
    companion = std::thread([this, calls, answer] {
      for (int i = 0; i < calls; ++i) {
        Bytes request(protocol::kMessageLimit);
        DWORD got = 0;
        if (!ReadFile(requestRead, request.data(), DWORD(request.size()), &got, nullptr)) return;
        request.resize(got);
        requests.push_back(request);
        const Bytes reply = answer(request);
        DWORD put = 0;
        if (!WriteFile(responseWrite, reply.data(), DWORD(reply.size()), &put, nullptr)) return;
      }
    });
  }
  void Finish() {
    if (companion.joinable()) companion.join();
  }

  HANDLE requestRead = nullptr, requestWrite = nullptr;
  HANDLE responseRead = nullptr, responseWrite = nullptr;
  std::thread companion;
  std::vector<Bytes> requests;
};

}  // namespace wine_test
