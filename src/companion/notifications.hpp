// The companion's notify sink. A notification raised while no request is in
// flight goes to the relay thread at once, from the thread that raised it;
// one raised during a request waits until that request's response has been
// written, so that the data source reads the answer first.
#pragma once

#include <cstdint>
#include <mutex>

#include "companion/backend.hpp"
#include "companion/trace.hpp"

namespace companion {

// The relay thread of the data source (a thread message on Win32).
class RelayLink {
 public:
  virtual bool Post(TW_UINT16 message) = 0;

 protected:
  ~RelayLink() = default;
};

class Notifications final : public NotifySink {
 public:
  Notifications(RelayLink& relay, Trace& trace) : relay_(relay), trace_(trace) {}
  void Notify(TW_UINT16 message) override;
  // Around each request: from before it reaches the backend until its
  // response is written; EndRequest posts what the request raised.
  void BeginRequest();
  void EndRequest();

  // More than a request ever raises; any beyond are dropped and traced.
  static constexpr uint32_t kMaxHeld = 8;

 private:
  void PostNow(TW_UINT16 message);

  RelayLink& relay_;
  Trace& trace_;
  std::mutex lock_;  // held while posting, so that posts keep their order
  bool inRequest_ = false;
  TW_UINT16 held_[kMaxHeld] = {};
  uint32_t heldCount_ = 0;
};

}  // namespace companion
