// The messages a source sends its application through DAT_NULL: the one
// set that the DSM stand-in, the companion's backends and the application
// core accept as notifications.
#pragma once

#include "twain/twain.hpp"

namespace twain {

constexpr bool IsNotification(TW_UINT16 msg) {
  return msg == MSG_XFERREADY || msg == MSG_CLOSEDSREQ || msg == MSG_CLOSEDSOK || msg == MSG_DEVICEEVENT;
}

}  // namespace twain
