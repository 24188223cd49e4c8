/*
 * Posts a notification at once or stores it until EndRequest, depending on a flag that
 * BeginRequest sets. The flag, the stored messages and the last number share one lock.
 */
#include "companion/server/notifications.hpp"

#include "protocol/header.hpp"
#include "twain/names.hpp"

namespace companion {

namespace {

const char* NameOf(TW_UINT16 message) {
  const char* name = twain::ShortName(twain::Kind::Msg, message);
  return name ? name : "?";
}

}  // namespace

void Notifications::Notify(TW_UINT16 message) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!inRequest_) {
    PostNow(message);
    return;
  }
  if (heldCount_ == kMaxHeld) {
    trace_.Line("notify %s dropped: %u already wait for the response", NameOf(message),
                unsigned(heldCount_));
    return;
  }
  held_[heldCount_++] = message;
}

void Notifications::BeginRequest() {
  std::lock_guard<std::mutex> hold(lock_);
  inRequest_ = true;
}

void Notifications::EndRequest(uint8_t* response) {
  std::lock_guard<std::mutex> hold(lock_);
  uint16_t through = 0;
  // Posts in the order raised. If three are held and get 5, a refusal and 6, through ends as 6; it
  // stays 0 when none was posted.
  for (uint32_t i = 0; i < heldCount_; ++i)
    if (const uint16_t number = PostNow(held_[i])) through = number;
  protocol::response::StoreNotes(response, through, nullptr);
  heldCount_ = 0;
  inRequest_ = false;
}

// The caller must hold lock_; taking it again here would deadlock.
uint16_t Notifications::PostNow(TW_UINT16 message) {
  // Wraps from 65535 to 1, because 0 means refused.
  const uint16_t number = lastNumber_ == 0xFFFF ? 1 : uint16_t(lastNumber_ + 1);
  if (!relay_.Post(message, number)) {
    trace_.Line("notify %s could not be posted to the relay thread", NameOf(message));
    return 0;
  }
  // Stored only after a successful post, so a refused message uses up no number.
  lastNumber_ = number;
  trace_.Line("notify %s", NameOf(message));
  return number;
}

}  // namespace companion
