/*
 * Posts a notification at once or queues it in a fixed array, depending on a flag that
 * BeginRequest sets and EndRequest clears under one mutex.
 */
#include "companion/notifications.hpp"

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
  if (!inRequest_) return PostNow(message);
  // With eight held, a ninth is lost and the earlier ones keep their places.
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

void Notifications::EndRequest() {
  std::lock_guard<std::mutex> hold(lock_);
  // The lock spans flush and reset, so one raised meanwhile on another thread is posted after
  // these.
  for (uint32_t i = 0; i < heldCount_; ++i) PostNow(held_[i]);
  heldCount_ = 0;
  inRequest_ = false;
}

// Callers must already hold lock_; a failed post is traced, not retried.
void Notifications::PostNow(TW_UINT16 message) {
  if (relay_.Post(message))
    trace_.Line("notify %s", NameOf(message));
  else
    trace_.Line("notify %s could not be posted to the relay thread", NameOf(message));
}

}  // namespace companion
