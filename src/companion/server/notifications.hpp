// The companion's notify sink. A notification raised while no request is in
// flight goes to the relay thread at once, from the thread that raised it;
// one raised during a request waits until that request's response is
// ready, goes to the relay just before the response is written, and the
// response names it, so that the data source returns only once its relay
// has delivered it, as a source in process calls the application back
// before the call returns. Each post is numbered, in posting order.
#pragma once

#include <cstdint>
#include <mutex>

#include "companion/exchanges/backend.hpp"
#include "companion/trace/trace.hpp"
#include "protocol/messages.hpp"

namespace companion {

// The relay thread of the data source (a thread message on Win32).
class RelayLink {
 public:
  virtual bool Post(TW_UINT16 message, uint16_t number) = 0;

 protected:
  ~RelayLink() = default;
};

class Notifications final : public NotifySink {
 public:
  Notifications(RelayLink& relay, Trace& trace) : relay_(relay), trace_(trace) {}
  void Notify(TW_UINT16 message) override;
  // Around each request: from before it reaches the backend until its
  // response is ready and not yet written. EndRequest posts what the
  // request raised and names the last one posted in the response's header,
  // which is kHeaderSize bytes at least.
  void BeginRequest();
  void EndRequest(uint8_t* response);

  // More than a request ever raises; any beyond are dropped and traced.
  static constexpr uint32_t kMaxHeld = 8;

 private:
  // The post's number, 0 when the relay refused it.
  uint16_t PostNow(TW_UINT16 message);

  RelayLink& relay_;
  Trace& trace_;
  std::mutex lock_;  // held while posting, so that posts keep their order
  bool inRequest_ = false;
  TW_UINT16 held_[kMaxHeld] = {};
  uint32_t heldCount_ = 0;
  uint16_t lastNumber_ = 0;
};

}  // namespace companion
