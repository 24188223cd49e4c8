// The condition code the application's next DAT_STATUS reads, on the
// companion's side: held here and nowhere else. A failure of the
// companion's own is held as it is; a failure of the backend's is asked of
// the backend once, as the failed request is served (HoldFailure,
// status.cpp), so that it is the condition of the application's call and
// no later call of the companion's changes it. The trace names what is held;
// it never asks.
#pragma once

#include "twain/twain.hpp"

namespace companion {

class HeldCondition {
 public:
  void Hold(TW_UINT16 condition) {
    held_ = true;
    condition_ = condition;
  }
  // The held condition, once: taking it clears it.
  bool Take(TW_UINT16& condition) {
    if (!held_) return false;
    held_ = false;
    condition = condition_;
    return true;
  }

 private:
  bool held_ = false;
  TW_UINT16 condition_ = TWCC_SUCCESS;
};

}  // namespace companion
