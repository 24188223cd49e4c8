// The companion's stand-in for the application's window (loop.hpp,
// ParentStandIn): a hidden top-level window of the TWAIN thread, moved over
// the application's window at each enable that shows a dialog. It also
// hands the foreground back: each notification lets the application's
// process take it (the companion's dialog holds it as the notification
// leaves), so that the application's window can be active again after it.
#pragma once

#include <windows.h>

#include "companion/exchanges/companion.hpp"

namespace companion {

class StandInParent final : public ParentStandIn {
 public:
  StandInParent() = default;
  StandInParent(const StandInParent&) = delete;
  StandInParent& operator=(const StandInParent&) = delete;
  ~StandInParent() { if (window_) DestroyWindow(window_); }

  // On the TWAIN thread; false when no window can be made (no display).
  bool Create();
  void* PlaceOver(void* applicationWindow) override;
  void DialogMayShow() override;
  // Any thread.
  void LetApplicationForward();

 private:
  HWND window_ = nullptr;
  volatile LONG applicationProcess_ = 0;
};

}  // namespace companion
